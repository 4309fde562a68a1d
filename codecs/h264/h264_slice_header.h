// Reading H.264 picture parameter sets and the head of slice headers, and
// deriving each picture's order count from them, without a decoder: when a
// picture is written depends on where it stands in display order, which the
// library has to know before the decoder sees the picture.
#pragma once

#include "codecs/h264/h264_sps.h"

#include <cstdint>

// The fields of a PPS that the slice header's syntax depends on, up to its
// reference picture marking.
struct PictureParameterSet {
    bool valid;
    int ppsId;
    int spsId;
    bool bottomFieldPicOrderInFramePresent;
    int numRefIdxL0Default;
    int numRefIdxL1Default;
    bool weightedPred;
    int weightedBipredIdc;
    bool redundantPicCntPresent;
};

constexpr int kMaxPpsId = 255;

// Reads the PPS NAL unit nalUnit[0 .. size) (header byte first). False for
// another NAL unit type or malformed data. Never reads outside the unit.
bool ReadPictureParameterSet(const unsigned char *nalUnit, unsigned long size, PictureParameterSet *pps);

// The head of one slice header, as far as its memory management operations.
struct SliceHeader {
    int firstMb;  // first_mb_in_slice
    int nalRefIdc;
    bool idr;
    int sliceType;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
    int ppsId;
    int frameNum;
    bool fieldPic;
    bool bottomField;
    int pocLsb;
    int deltaPocBottom;
    int deltaPoc[2];
    // memory_management_control_operation 5: every earlier picture comes out
    // before this one, and the order counts start again after it.
    bool mmco5;
};

// Reads the slice NAL unit (types 1 and 5) over the parameter sets it names,
// which the caller looks up by id: sps and pps must be the ones of the
// slice's PPS id (the caller reads that id first with SlicePpsId). False for
// malformed data or a header that does not fit the parameter sets.
bool ReadSliceHeader(const unsigned char *nalUnit, unsigned long size, const SequenceParameterSet &sps,
                     const PictureParameterSet &pps, SliceHeader *slice);

// Whether an SEI NAL unit (header byte first) carries a recovery point.
bool SeiHasRecoveryPoint(const unsigned char *nal, unsigned long size);

// The PPS id a slice NAL unit names, or -1.
int SlicePpsId(const unsigned char *nalUnit, unsigned long size);

// What order counts of later pictures are derived from.
struct PocState {
    int prevPocMsb;
    int prevPocLsb;
    int prevFrameNumOffset;
    int prevFrameNum;
    bool prevRefMmco5;        // the previous reference picture had operation 5
    bool prevRefBottomField;  // ... and was a bottom field
    int prevRefTopPoc;        // ... its top field order count after the reset
    bool prevMmco5;           // the previous picture had operation 5
};

// The top and bottom field order counts of the slice's picture (only the one
// of its field for a field), and the state advanced past it. The value that
// places a frame or field pair in display order is the smaller of the two.
struct PictureOrder {
    int top;
    int bottom;
};

PictureOrder DerivePictureOrder(const SequenceParameterSet &sps, const SliceHeader &slice, PocState *state);
