// The parameter sets an H.264 stream has sent so far, and the walk over an
// access unit up to its first slice that learns them and reads that slice's
// header: how the reorder tracker and the unit reader both read a unit.
#pragma once

#include "codecs/h264/h264_slice_header.h"
#include "codecs/h264/h264_sps.h"

#include <cstdint>

constexpr int kH264MaxSps = 32;
constexpr int kH264MaxPps = kMaxPpsId + 1;

struct H264ParameterSets {
    SequenceParameterSet sps[kH264MaxSps];
    bool spsKnown[kH264MaxSps];
    PictureParameterSet pps[kH264MaxPps];
};

// What the walk found in front of the first slice and at it.
struct H264FirstSlice {
    int nalType = 0;             // the first slice's (1 or 5), 0 if none came
    bool partitions = false;     // data partitions (2-4) in front of it
    bool recoveryPoint = false;  // an SEI in front of it with a recovery point
    int ppsId = -1;              // its PPS, when that PPS and its SPS are known
    const SequenceParameterSet *sps = nullptr;
    const PictureParameterSet *pps = nullptr;
};

// Told of every SPS (nalType 7) and PPS (8) the walk takes into the table,
// with its id and the unit from its header byte to the next start code.
typedef void (*H264SetTaken)(void *owner, int nalType, int id, const uint8_t *nal, unsigned long size);

// Takes the SPS and PPS units in front of data's first slice into sets (a
// PPS only once its SPS is known) and reads that slice's header from at most
// its first 4096 bytes: its end is not looked for through the picture's
// data. False when there is no slice, it names parameter sets not known, or
// its header cannot be read; first says what was found either way.
bool ReadToFirstSlice(H264ParameterSets *sets, const uint8_t *data, unsigned long length, SliceHeader *slice,
                      H264FirstSlice *first, H264SetTaken taken = nullptr, void *owner = nullptr);
