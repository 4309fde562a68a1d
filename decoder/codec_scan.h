// A fast search for the next start code (00 00 01), for the codec rooms'
// scans over whole access units: memchr finds the 01 bytes, which are rare in
// coded data, so a scan of a 1080p picture costs next to nothing.
#pragma once

#include <cstring>

// Offset of the first 00 00 01 at or after from, or length if there is none.
inline unsigned long NextStartCodeFast(const unsigned char *data, unsigned long length,
                                       unsigned long from) {
    unsigned long i = from + 2;
    while (i < length) {
        const void *one = std::memchr(data + i, 1, length - i);
        if (!one) return length;
        i = static_cast<unsigned long>(static_cast<const unsigned char *>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
        ++i;
    }
    return length;
}
