// Access units as the library's start-code scan and SPS gate want them.
#ifndef VANTOR_DECODE_ACCESS_UNIT_H
#define VANTOR_DECODE_ACCESS_UNIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum NalType {
    kNalSliceFirst = 1,
    kNalSliceLast = 5,
    kNalSps = 7,
};

struct NalUnit {
    size_t startCode; // offset of the start code's first byte
    size_t payload;   // offset of the NAL header byte
    size_t size;      // payload bytes, trailing zero bytes dropped
    int type;
};

// The NAL units of Annex B data, found at three- and four-byte start codes.
// Bytes before the first start code belong to no unit.
std::vector<NalUnit> SplitNalUnits(const uint8_t *data, size_t size);

struct PreparedAccessUnit {
    uint8_t *data;   // the input itself when it needed no change, else the scratch buffer
    size_t size;     // 0: no NAL unit in the input
    bool carriesSps; // an SPS before the first slice: where the library's gate opens
};

// Makes data that begins with 00 00 00 01, as the library's start-code scan
// wants it: a leading three-byte start code gets its fourth byte (and bytes
// before the first start code, which belong to no unit, are dropped), in
// *scratch. The units themselves stay as they came, in their order: the
// library's gate takes an SPS behind a delimiter or SEI.
PreparedAccessUnit PrepareAccessUnit(uint8_t *data, size_t size, std::vector<uint8_t> *scratch);

#endif
