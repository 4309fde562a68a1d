// A value from outside the process, made safe to print in one line.
#pragma once

#include <cstddef>

// The longest part of a value that is printed; the rest is cut off.
constexpr size_t kPrintedValueChars = 64;
// Room for the printed form: every byte escaped, "..." and the terminator.
constexpr size_t kPrintableValueSize = kPrintedValueChars * 4 + 4;

// Writes into out (kPrintableValueSize bytes) the first kPrintedValueChars
// bytes of value, with control characters, DEL, bytes past ASCII, the
// backslash and the double quote written as \xHH, and "..." when value was
// longer. A terminal shows it as it stands, whatever the value held.
void PrintableValue(const char *value, char out[kPrintableValueSize]);
