// Reading an H.264 sequence parameter set on its own, without a decoder.
//
// GetInfo reports the picture size from the SPS in the caller's data, and the
// decoder's reorder delay is set from what the SPS says about reordering; both
// need the SPS's fields before any slice has been decoded.
#pragma once

#include <cstdint>

// Every field a caller of this library needs from one SPS, in the units the
// stream means (sizes in luma samples, depths in bits). Present-flags tell
// which optional parts the stream carried; the values of an absent part are
// the ones H.264 infers (8-bit 4:2:0, no VUI information).
struct SequenceParameterSet {
    bool valid;
    // The SPS asks for a frame larger than any level allows (then not valid).
    bool oversized;

    int profileIdc;
    // constraint_set0_flag .. constraint_set5_flag in bits 7 .. 2, as the byte
    // of the stream holds them (set0 is 0x80).
    int constraintFlags;
    int levelIdc;
    int spsId;

    int chromaFormatIdc;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool separateColourPlane;
    int bitDepthLuma;
    int bitDepthChroma;
    bool scalingMatrixPresent;

    int log2MaxFrameNum;
    int pocType;  // pic_order_cnt_type 0, 1 or 2
    // What the slice headers' picture order counts are made of.
    int log2MaxPocLsb;  // type 0
    bool deltaPicOrderAlwaysZero;  // type 1, and its offsets
    int offsetForNonRefPic;
    int offsetForTopToBottomField;
    int numRefFramesInPocCycle;
    int offsetForRefFrame[255];
    int maxNumRefFrames;
    bool gapsInFrameNumAllowed;

    // The coded frame in macroblocks (frame height: both fields together).
    int widthInMbs;
    int frameHeightInMbs;
    bool frameMbsOnly;
    bool mbAdaptiveFrameField;
    bool direct8x8Inference;

    // The cropping window in luma samples, and the size it leaves.
    bool frameCropping;
    int cropLeft, cropRight, cropTop, cropBottom;
    int width;
    int height;

    bool vuiPresent;
    // The VUI ran past the end of the NAL unit. The parts read before that
    // point are kept; the rest count as absent. Decoders accept such streams
    // (some encoders cut the VUI short), so the SPS stays valid.
    bool vuiTruncated;

    bool aspectRatioPresent;
    int aspectRatioIdc;
    int sarWidth, sarHeight;  // from the table or, for idc 255, the stream

    bool videoSignalTypePresent;
    int videoFormat;
    bool videoFullRange;
    bool colourDescriptionPresent;
    int colourPrimaries;
    int transferCharacteristics;
    int matrixCoefficients;

    bool chromaLocationPresent;
    int chromaSampleLocTop, chromaSampleLocBottom;

    bool timingInfoPresent;
    uint32_t numUnitsInTick;
    uint32_t timeScale;
    bool fixedFrameRate;

    bool nalHrdPresent;
    bool vclHrdPresent;
    bool lowDelayHrd;
    bool picStructPresent;

    bool bitstreamRestrictionPresent;
    int maxNumReorderFrames;
    int maxDecFrameBuffering;

    // Bit offsets, in the payload behind the NAL header with its emulation
    // prevention taken out, of vui_parameters_present_flag and (with a VUI
    // read to its end) of bitstream_restriction_flag; 0 when not read.
    unsigned long vuiFlagBit;
    unsigned long restrictionFlagBit;
};

// The largest frame any H.264 level allows (level 6.2's MaxFS); no level
// allows either side past Sqrt(MaxFS * 8) = 1055 macroblocks either.
constexpr int kMaxFrameMbs = 139264;

// Reads the SPS NAL unit nalUnit[0 .. size) (its header byte first, start code
// not included, ending where the next start code begins). Fills *sps and
// returns sps->valid: false for another NAL unit type, data that ends before
// the VUI, a malformed exp-Golomb code, any value outside its range, a frame
// larger than the largest level allows (kMaxFrameMbs, or a side past 1055
// macroblocks), or a cropping window that leaves nothing. Never reads outside the NAL unit.
bool ReadSequenceParameterSet(const unsigned char *nalUnit, unsigned long size,
                              SequenceParameterSet *sps);

// How many decoded pictures a decoder must be able to hold back before it
// outputs one, so that no picture of this sequence comes out of order:
//  - 0 for intra-only profiles (44, and 86/100/110/122/244 with
//    constraint_set3_flag) and for pic_order_cnt_type 2: output order is
//    decoding order there;
//  - the VUI's max_num_reorder_frames when the SPS carries it;
//  - 0 for Baseline (profile 66, or constraint_set0_flag, which says the
//    stream obeys Baseline's constraints): without B slices, no encoder codes
//    pictures ahead of their display order, and a Baseline host expects no
//    delay;
//  - otherwise the DPB size in frames that the level allows for this frame
//    size (MaxDpbMbs / frame macroblocks, at most 16). A level the table does
//    not know, or one too small for the frame, says nothing true: the
//    largest level's buffer is used instead.
// 0 for an SPS that is not valid.
int ReorderDepth(const SequenceParameterSet &sps);

// The most frames the decoded picture buffer may hold for this SPS's frame
// size: MaxDpbMbs / frame macroblocks (at most 16) at the SPS's level, or at
// the smallest level whose largest frame holds this one where that allows
// more (streams often signal a level below their size's). 0 for an SPS that
// is not valid.
int MaxDpbFrames(const SequenceParameterSet &sps);
// The DPB size in frames that the SPS's level allows for its frame size (at
// most 16; the largest level's for a level the table does not know or one
// too small for the frame): no decoder holds a picture back longer. 0 for
// an SPS that is not valid.
int LevelDpbFrames(const SequenceParameterSet &sps);
