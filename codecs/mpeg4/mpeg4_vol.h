// MPEG-4 Part 2 (Visual) start codes: the video object layer (VOL) header
// that lets decoding begin, its picture size, and where a VOP begins.
#pragma once

#include "codecs/codec_ops.h"

struct DecodeContext;

// Offset of the first start code (00 00 01), or -1. Null data is not read.
long FindMpeg4Start(const unsigned char *data, unsigned long length);

// True when data holds a VOL header (start codes 00 00 01 20 .. 2F).
bool HasMpeg4VolHeader(const unsigned char *data, unsigned long length);

// Where the first VOP (00 00 01 B6) begins; length when there is none.
unsigned long FirstMpeg4VopAt(const unsigned char *data, unsigned long length);

// 1 when skip mode (1: reference pictures only, 2: key pictures only) skips
// the unit, judged by its first VOP's coding type: mode 1 skips a B-VOP,
// mode 2 all but an I-VOP. A unit without a VOP is never skipped. (A packed
// P- and B-VOP goes by its P-VOP; the decoder skips the B-VOP itself.)
int Mpeg4UnitSkipped(const unsigned char *data, unsigned long length, int mode);

struct Mpeg4PictureSize {
    bool valid;     // a rectangular VOL whose size could be read
    bool oversized; // it asks for a size the decoder does not take: larger
                    // than any picture may be, or no size at all
    int width, height;
};

// Reads the VOL header whose payload (behind its four-byte start code) is
// vol[0 .. size). Never reads past size.
Mpeg4PictureSize ReadMpeg4VolSize(const unsigned char *vol, unsigned long size);

// The size of the first VOL header in data; not valid when there is none.
Mpeg4PictureSize FindMpeg4VolSize(const unsigned char *data, unsigned long length);

// Whether the decoder may be given this VOL with `threads` decoder threads
// (frameThreads: as frame threads): a size it takes, and the pictures it
// keeps for it (two references, the one being decoded, one being converted,
// a picture and a quarter per frame thread) within H.264's memory budget.
// A VOL whose size could not be read (not rectangular, say) passes.
bool Mpeg4WithinBounds(const Mpeg4PictureSize &vol, int threads, bool frameThreads);

// -1 when a VOL header in data is not within the bounds for ctx's decoder
// threads (refused before the decoder allocates anything for it), else 1.
int CheckMpeg4Headers(DecodeContext *ctx, const unsigned char *data, unsigned long length);

// The first VOP's coding type: an I-VOP is a key picture, B-VOPs are not
// referenced. A lost VOP leaves no trace the headers show.
UnitFacts ReadMpeg4UnitFacts(UnitReader *, const uint8_t *data, unsigned long length);
