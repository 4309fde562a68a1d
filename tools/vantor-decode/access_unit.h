// Access units as the library's start-code scan and SPS gate want them.
#ifndef VANTOR_DECODE_ACCESS_UNIT_H
#define VANTOR_DECODE_ACCESS_UNIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum NalType {
    kNalSliceFirst = 1,
    kNalSliceLast = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalAud = 9,
    kNalSpsExtension = 13,
    kNalSubsetSps = 15,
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
    bool beginsWithSps;
};

// Makes data that begins with 00 00 00 01. An access unit carrying a
// sequence parameter set before its first slice is rebuilt so that it begins
// with its parameter sets: a leading access unit delimiter is dropped and SEI
// or other units that stood before the parameter sets follow them; the slices
// and everything after them stay as they came. Other access units are left
// alone, apart from a leading three-byte start code, which gets its fourth
// byte. *scratch holds the rebuilt bytes.
PreparedAccessUnit PrepareAccessUnit(uint8_t *data, size_t size, std::vector<uint8_t> *scratch);

#endif
