// The NAL units of an H.265 access unit: where its data begins, whether it
// may open decoding, and where its picture data starts.
#pragma once

#include "codecs/codec_ops.h"

constexpr int kH265NalVps = 32;
constexpr int kH265NalSps = 33;

// The NAL unit type of the unit whose two-byte header begins at header.
inline int H265NalType(const unsigned char *header) { return (header[0] >> 1) & 0x3F; }

// Types 0-31 carry slice data (VCL units, the reserved ones included).
inline bool H265CarriesPictureData(int type) { return type <= 31; }

// Offset of the first start code (four-byte one's leading zero included, or
// a three-byte one) with a whole NAL unit header behind it, or -1. Null data
// is not read.
long FindH265Start(const unsigned char *data, unsigned long length);

// True when data (from its first start code) carries a VPS or SPS with only
// units without picture data in front of it: access unit delimiters, SEI,
// PPS and other non-VCL units.
bool FindOpeningH265ParameterSet(const unsigned char *data, unsigned long length);

// Offset of the first SPS unit's header byte with only non-VCL units in
// front, and its size up to the next start code; false when there is none.
bool FindOpeningH265Sps(const unsigned char *data, unsigned long length, unsigned long *offset,
                        unsigned long *size);

// Where the first unit with picture data begins, at its start code (a
// four-byte one's leading zero included); length when there is none.
unsigned long FirstH265PictureAt(const unsigned char *data, unsigned long length);

// The first slice segment's unit type and header: IRAP pictures (IDR, CRA,
// BLA) are key pictures, RASL ones may be predicted from pictures before
// their CRA, the sub-layer non-reference types (even types below 16) are
// taken as not referenced, and a first segment that is not the picture's
// first means the picture lost its beginning.
UnitFacts ReadH265UnitFacts(UnitReader *, const uint8_t *data, unsigned long length);
