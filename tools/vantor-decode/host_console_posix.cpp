/*
 * Implements the console helpers with POSIX calls, arranging signals so that a blocked read can be
 * interrupted.
 */
#include "host_console.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

#include <pthread.h>
#include <unistd.h>

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool SetStandardOutputBinary() { return true; } // POSIX streams never translate

void LetBrokenPipeFailWrites() { std::signal(SIGPIPE, SIG_IGN); }

// Making a file needs search permission (X_OK) on the folder too.
bool CanWriteInFolder(const char *folder) { return access(folder, W_OK | X_OK) == 0; }

void CatchStopSignals(void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a read waiting on a pipe is cut short
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Without a handler installed first, the signal's default action would end the whole process.
void InterruptThreadWait(std::thread &thread, int signal) { pthread_kill(thread.native_handle(), signal); }
