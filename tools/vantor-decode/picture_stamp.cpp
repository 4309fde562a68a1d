/*
 * Fills the start of a buffer's first and last rows with bytes derived from the seed and later
 * computes them again to compare, so seed, buffer and dimensions must stay the same between
 * PutStamp and TakeStamp.
 */
#include "picture_stamp.h"

#include <cstring>

namespace {

const int kStampBytes = 32;

int StampLength(const PictureStamp *s) {
    // Keeps the stamp inside one row: 4 pixels of 3 bytes give 12, while 1920 pixels give the full
    // 32.
    const int row = s->width * s->bytesPerPixel;
    return row < kStampBytes ? row : kStampBytes;
}

void MakePattern(uint32_t seed, uint8_t *pattern, int length) {
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (int i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pattern[i] = uint8_t(x >> 24);
    }
}

uint8_t *LastRow(const PictureStamp *s) {
    return s->buffer + size_t(s->height - 1) * size_t(s->width) * size_t(s->bytesPerPixel);
}

} // namespace

void PutStamp(PictureStamp *s) {
    uint8_t pattern[kStampBytes];
    const int length = StampLength(s);
    MakePattern(s->seed, pattern, length);
    std::memcpy(s->buffer, pattern, size_t(length));
    std::memcpy(LastRow(s), pattern, size_t(length));
}

bool TakeStamp(const PictureStamp *s) {
    uint8_t pattern[kStampBytes];
    const int length = StampLength(s);
    MakePattern(s->seed, pattern, length);
    uint8_t *rows[2] = {s->buffer, LastRow(s)};
    // With a height of 1 both pointers name the same row, so the results agree.
    const bool intact[2] = {std::memcmp(rows[0], pattern, size_t(length)) == 0,
                            std::memcmp(rows[1], pattern, size_t(length)) == 0};
    if (intact[0] && intact[1]) return false;
    for (int i = 0; i < 2; ++i)
        if (intact[i]) std::memset(rows[i], 0, size_t(length));
    return true;
}
