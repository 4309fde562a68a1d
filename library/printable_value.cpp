/*
 * Escapes and shortens a string of unknown content into a fixed buffer that fits on one printed
 * line.
 */
#include "library/printable_value.h"

namespace {

bool PrintsAsItIs(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '\\' && c != '"'; }

} // namespace

void PrintableValue(const char *value, char out[kPrintableValueSize]) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t at = 0, i = 0;
    for (; value && value[i] && i < kPrintedValueChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (PrintsAsItIs(c)) {
            out[at++] = char(c);
            continue;
        }
        out[at++] = '\\';
        out[at++] = 'x';
        out[at++] = kHex[c >> 4];
        out[at++] = kHex[c & 15];
    }
    // A byte left here means the limit ended the loop: 65 characters get the dots, exactly 64 do
    // not.
    if (value && value[i]) {
        for (int k = 0; k < 3; ++k) out[at++] = '.';
    }
    out[at] = '\0';
}
