// What vantor-decode needs from the system beyond standard C++: its standard
// streams and a check of its output folder.
#pragma once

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
