// Reading an H.265 sequence parameter set's picture size and format on its
// own, so that they can be reported and bounded before the decoder sees the
// unit.
#pragma once

struct H265PictureSize {
    bool valid;
    // The coded picture is larger than H.265's largest level allows, or than
    // the decoder takes (then not valid).
    bool oversized;
    int codedWidth, codedHeight; // pic_width/height_in_luma_samples
    int width, height;           // with the conformance window applied
    int chromaFormat;            // chroma_format_idc (0 grey .. 3 4:4:4)
    bool separateColourPlanes;
    int bitDepthLuma, bitDepthChroma;
    // The highest sub-layer's sps_max_dec_pic_buffering_minus1 + 1 and
    // sps_max_num_reorder_pics: the pictures the decoder keeps.
    int dpbPictures, reorderPictures;
};

// Level 6.2's MaxLumaPs, and the longest side it allows (Sqrt(MaxLumaPs x 8)).
constexpr long long kH265MaxLumaPs = 35651584;
constexpr int kH265MaxSide = 16888;

// Reads the SPS unit nal[0 .. size) (its two-byte header first) up to its
// sub-layer ordering information. Returns size->valid: false for another
// unit type, data that ends before the end of that information, a value out
// of range, an oversized picture or a window that leaves nothing.
bool ReadH265PictureSize(const unsigned char *nal, unsigned long size, H265PictureSize *out);

// The SPS that would open decoding in data, read on its own: from the first
// start code, with only units without picture data in front of it. *start
// gets that start code's offset. False when there is none or it cannot be
// read (or asks for an oversized picture).
bool ReadOpeningH265Sps(const unsigned char *data, unsigned long length, long *start,
                        H265PictureSize *size);
