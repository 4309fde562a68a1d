// The program's messages on standard error, from any thread, and the
// progress line it keeps on a terminal.
#ifndef VANTOR_DECODE_CONSOLE_H
#define VANTOR_DECODE_CONSOLE_H

#include <string>

// "vantor-decode: [label: ]message" on a line of its own; label is empty
// when the program decodes one input.
void Report(const std::string &label, const std::string &message);

// Whether standard error is a terminal, where a progress line can be kept.
bool ProgressLineFits();

// Replaces the progress line with text (no line end).
void ShowProgressLine(const std::string &text);

// Takes the progress line off the terminal.
void ClearProgressLine();

#endif
