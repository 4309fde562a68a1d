// Reading an H.265 sequence parameter set's picture size on its own, so that
// the size can be reported and bounded before the decoder sees the unit.
#pragma once

struct H265PictureSize {
    bool valid;
    // The coded picture is larger than H.265's largest level allows (then
    // not valid).
    bool oversized;
    int codedWidth, codedHeight; // pic_width/height_in_luma_samples
    int width, height;           // with the conformance window applied
};

// Level 6.2's MaxLumaPs, and the longest side it allows (Sqrt(MaxLumaPs x 8)).
constexpr long long kH265MaxLumaPs = 35651584;
constexpr int kH265MaxSide = 16888;

// Reads the SPS unit nal[0 .. size) (its two-byte header first). Returns
// size->valid: false for another unit type, data that ends before the
// conformance window, a value out of range, an oversized picture or a window
// that leaves nothing.
bool ReadH265PictureSize(const unsigned char *nal, unsigned long size, H265PictureSize *out);

struct DecodeContext;

// Looks at every SPS in data: -1 when one asks for an oversized picture (the
// unit is refused before the decoder allocates anything for it), else 1.
int CheckH265ParameterSets(DecodeContext *ctx, const unsigned char *data, unsigned long length);

// The SPS that would open decoding in data, read on its own: from the first
// start code, with only units without picture data in front of it. *start
// gets that start code's offset. False when there is none or it cannot be
// read (or asks for an oversized picture).
bool ReadOpeningH265Sps(const unsigned char *data, unsigned long length, long *start,
                        H265PictureSize *size);
