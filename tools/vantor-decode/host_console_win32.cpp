#include "host_console.h"

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <io.h>

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// The C runtime opens standard output in text mode, where every 0x0A byte
// of a picture would be written as 0D 0A.
bool SetStandardOutputBinary() { return _setmode(_fileno(stdout), _O_BINARY) != -1; }

// Windows has no SIGPIPE: a write to a closed pipe already fails.
void LetBrokenPipeFailWrites() {}

// Folders have no execute bit here; 2 asks for write permission.
bool CanWriteInFolder(const char *folder) { return _access(folder, 2) == 0; }

// The C runtime raises SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break and for a
// console window being closed.
void CatchStopSignals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGBREAK, handler);
}

// A console read ends with the console's Ctrl-C on its own.
void InterruptThreadWait(std::thread &, int) {}
