#include "host_console.h"

#include <csignal>

#include <unistd.h>

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool SetStandardOutputBinary() { return true; } // POSIX streams never translate

void LetBrokenPipeFailWrites() { std::signal(SIGPIPE, SIG_IGN); }

bool CanWriteInFolder(const char *folder) { return access(folder, W_OK | X_OK) == 0; }
