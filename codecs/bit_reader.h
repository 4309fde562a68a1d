// A most-significant-bit-first reader over a header's bytes, for the codec
// rooms that read a picture size before the decoder sees the data. It never
// reads past its end: a read beyond it sets `overrun` and yields zeros.
#pragma once

#include <cstdint>

struct BitReader {
    const unsigned char *data;
    unsigned long size;
    unsigned long bit;
    bool overrun;
};

inline BitReader MakeBitReader(const unsigned char *data, unsigned long size) {
    return BitReader{data, size, 0, false};
}

inline uint32_t ReadBits(BitReader *r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned long byte = r->bit >> 3;
        int b = 0;
        if (byte < r->size) b = (r->data[byte] >> (7 - (r->bit & 7))) & 1;
        else r->overrun = true;
        ++r->bit;
        v = (v << 1) | uint32_t(b);
    }
    return v;
}

inline void SkipBits(BitReader *r, unsigned long n) {
    r->bit += n;
    if (r->bit > r->size * 8) r->overrun = true;
}

// An unsigned exp-Golomb code; values that do not fit 32 bits (over 31
// leading zeros) mark the reader as overrun.
inline uint32_t ReadUe(BitReader *r) {
    int zeros = 0;
    while (ReadBits(r, 1) == 0) {
        if (r->overrun || ++zeros > 31) {
            r->overrun = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    return uint32_t((uint64_t(1) << zeros) - 1 + ReadBits(r, zeros));
}
