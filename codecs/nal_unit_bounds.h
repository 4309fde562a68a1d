// The part of H.264's and H.265's unit bounds that is the same for both: one
// pass over an access unit's NAL units, counting them and their parameter
// sets and reading every SPS, and the admission of the unit by those counts.
// Each codec brings its NAL unit types, its SPS check and its limits.
#pragma once

#include <cstddef>

struct DecodeContext;

// What a NAL unit type counts as.
enum class NalUnitRole { kOther, kPictureData, kVps, kSps, kPps };

struct NalUnitBounds {
    // A unit shorter than its header still costs the decoder a record and
    // counts, but its type is not read.
    unsigned long headerBytes;
    NalUnitRole (*role)(const unsigned char *header);
    // Whether the SPS unit (from its header, size bytes) may go to a decoder
    // with `threads` threads (frameThreads: as frame threads).
    bool (*spsAdmitted)(const unsigned char *unit, unsigned long size, int threads, bool frameThreads);
    std::size_t maxNalUnits;
    int maxVps, maxSps, maxPps;
};

struct NalUnitCounts {
    std::size_t nalUnits = 0;
    int vps = 0, sps = 0, pps = 0;
    bool pictureData = false;
    bool spsRefused = false;
};

// One pass over the NAL units of data (from its first start code, three- or
// four-byte start codes) with ctx's decoder threads; stops at the first SPS
// that may not go.
NalUnitCounts CountNalUnits(const NalUnitBounds &bounds, const DecodeContext *ctx, const unsigned char *data,
                            unsigned long length);

// Checks data before it goes to ctx's decoder: the NAL units, with those of
// earlier calls still held for the next picture data; the VPS, SPS and PPS
// units; every SPS admitted. 1 when it may go (a unit without picture data
// is then counted as held), -1 when not, with nothing counted. Too many
// units with picture data among them also drop what is held.
int AdmitNalUnits(const NalUnitBounds &bounds, DecodeContext *ctx, const unsigned char *data,
                  unsigned long length);
