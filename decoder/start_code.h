// Where the decodable data of an access unit begins.
#pragma once

// Offset of the first four-byte start code (00 00 00 01) whose NAL unit type
// is neither 30 nor 31, or -1. Data under five bytes, or null, is not read.
long FindAcceptedStartCode(const unsigned char *data, unsigned long length);

constexpr int kNalTypeSps = 7;

inline int NalTypeAt(const unsigned char *data, long startCode) { return data[startCode + 4] & 0x1F; }
