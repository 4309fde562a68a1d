// The markers of one JPEG picture (SOI .. EOI): where it begins, the frame
// header (SOF) the decoder will find, what its pictures take, and how many
// scans the decoder would work through.
#pragma once

#include "codecs/codec_ops.h"

struct DecodeContext;

// Offset of the first SOI marker (FF D8), or -1. Null data is not read.
long FindJpegStart(const unsigned char *data, unsigned long length);

// A progressive picture's scans each go over all of its coefficients; real
// encoders write at most a few dozen (libjpeg's default scripts 6 to 10).
constexpr int kMaxJpegScans = 100;

// What a picture's frame headers ask of the decoder: the picture of each one
// and, for a progressive one, a buffer of coefficients per component that
// the decoder keeps for the picture's life. The decoder keeps them past the
// picture, so the bound is H.264's (kMaxPictureMemory).
struct JpegPictureSize {
    bool found;     // a frame header before the first scan
    bool oversized; // a frame header asks for a picture the decoder does not take
    int width, height; // of the first frame header
    int scans;      // scans (SOS) in the data
    long long memory; // bytes the largest frame header asks for
};

// Walks data from the SOI at data[0] as FFmpeg's decoder walks it: from
// marker to marker, skipping bytes between them that are not a marker (FF
// followed by C0-FE) and the segments and scan data the decoder skips or
// reads, to the end of the data (a second field may follow the first EOI).
// Every frame header counts, with the scans. Never reads past length.
JpegPictureSize ReadJpegPictureSize(const unsigned char *data, unsigned long length);

// -1 when the picture's frame headers ask for a picture the decoder does not
// take, for more than the memory bound, or the data holds more than
// kMaxJpegScans scans (refused before the decoder allocates anything for
// it), else 1.
int CheckJpegHeader(DecodeContext *ctx, const unsigned char *data, unsigned long length);

// Every JPEG picture is a key picture that nothing is predicted from; one
// that does not end with its EOI marker was cut short.
UnitFacts ReadJpegUnitFacts(UnitReader *, const uint8_t *data, unsigned long length);
