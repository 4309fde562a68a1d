// Where the decodable data of an H.264 access unit begins, and whether it may
// open decoding.
#pragma once

#include "codecs/start_code.h"

// Offset of the first four-byte start code (00 00 00 01) whose NAL unit type
// is neither 30 nor 31, or -1. Data under five bytes, or null, is not read.
long FindAcceptedStartCode(const unsigned char *data, unsigned long length);

constexpr int kNalTypeSps = 7;

// True when a NAL unit of this type holds coded picture data: the slices and
// partitions (1-5), the auxiliary slice (19), the SVC/MVC and depth slice
// extensions (20, 21), and the SVC/MVC prefix (14), which is the head of the
// slice behind it. Nothing of a picture can be decoded before an SPS is known.
bool CarriesPictureData(int nalType);

// Finds the sequence parameter set that lets decoding begin in data (which
// starts at an accepted start code): the first SPS, with only NAL units in
// front of it that hold no picture data (access unit delimiters, SEI, PPS,
// end of sequence or stream, filler, types 30/31, reserved and unspecified
// types). Three- and four-byte start codes both count here. False, with
// *sps untouched, when a unit with picture data comes first or no SPS is
// there.
bool FindOpeningSps(const unsigned char *data, unsigned long length, NalUnitSpan *sps);
