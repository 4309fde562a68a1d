// The program's messages on standard error, from any thread, and the
// progress line it keeps on a terminal.
#ifndef VANTOR_DECODE_CONSOLE_H
#define VANTOR_DECODE_CONSOLE_H

#include <string>
#include <vector>

// "vantor-decode: [label: ]message" on a line of its own; label is empty
// when the program decodes one input.
void Report(const std::string &label, const std::string &message);

// Whether standard error is a terminal, where a progress line can be kept.
bool ProgressLineFits();

// Replaces the progress lines with these, one per line (the cursor stays at
// the end of the last).
void ShowProgressLines(const std::vector<std::string> &lines);

// Takes the progress lines off the terminal.
void ClearProgressLine();

#endif
