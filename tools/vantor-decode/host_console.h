// What vantor-decode needs from the system beyond standard C++: its standard
// streams and a check of its output folder.
#pragma once

#include <thread>

// True when standard error is a terminal (progress is shown there).
bool StandardErrorIsTerminal();

// Raw bytes on standard output: no translation of line ends. False if the
// stream could not be switched.
bool SetStandardOutputBinary();

// A write to a pipe whose reader has gone fails with an error instead of
// ending the program.
void LetBrokenPipeFailWrites();

// True when files can be made in the folder; errno tells why not.
bool CanWriteInFolder(const char *folder);

// handler runs on Ctrl-C and on the signals that ask a program to end
// (SIGTERM from systemd or docker stop, SIGHUP when the terminal goes), each
// with its number. A read that waits for input returns early, so the
// program can notice.
void CatchStopSignals(void (*handler)(int));

// Cuts short a read that thread is waiting in, by handing it signal (one
// CatchStopSignals caught): a stop signal the system gave another thread
// leaves a thread waiting on an idle pipe where it was.
void InterruptThreadWait(std::thread &thread, int signal);
