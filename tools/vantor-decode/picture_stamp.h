// Tells whether an AVC_Decoder call that returned 1 wrote a picture.
//
// The library reports a written picture only by putting the decoded size into
// the size variables, which cannot be told from the request when the stream's
// own size was requested; a decoder that holds pictures back for reordering
// returns 1 without writing anything. So before each call a pattern is put
// into the first bytes of the buffer's first and last rows, which a written
// picture overwrites: every layout writes at least one of those two rows.
#ifndef VANTOR_DECODE_PICTURE_STAMP_H
#define VANTOR_DECODE_PICTURE_STAMP_H

#include <cstdint>

struct PictureStamp {
    uint8_t *buffer;
    int width;
    int height;
    int bytesPerPixel;
    uint32_t seed; // a fresh pattern for every call
};

void PutStamp(PictureStamp *stamp);

// True when a stamp was overwritten. A stamp that a written picture left
// intact lies in a row that layout does not write: it is cleared to zero, so
// such a row reads as it did before any stamp.
bool TakeStamp(const PictureStamp *stamp);

#endif
