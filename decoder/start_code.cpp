/*
 * Scans byte by byte for 00 00 01, never reading past length; returns length if absent.
 */
#include "decoder/start_code.h"

unsigned long NextStartCodePrefix(const unsigned char *data, unsigned long length, unsigned long from) {
    for (unsigned long i = from; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return length;
}
