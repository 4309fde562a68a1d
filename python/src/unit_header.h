// What a unit's header says before the decoder sees it: the picture size a
// Python decoder without a fixed size writes at, and the reason a refused
// unit is given.
#pragma once

#include <string>

enum PyCodec { PyCodecH264 = 0, PyCodecH265 = 1, PyCodecMjpeg = 2, PyCodecMpeg4 = 3 };

struct UnitHeader {
    bool present = false;  // the unit carries a header that gives the size (SPS, VOL, SOF)
    bool readable = false; // and it could be read
    bool oversized = false;
    int width = 0, height = 0;
};

// Reads the header of one unit of codec from data[0 .. length) as the
// library's own readers do; never reads past length.
UnitHeader ReadUnitHeader(int codec, const unsigned char *data, unsigned long length);

// Why the decoder refused a unit (its decode call returned -1), said as far as
// the unit shows it: a header asking for a picture past the codec's largest,
// a header that cannot be read, data of another codec. Empty when the unit
// itself shows nothing.
std::string RefusalReason(int codec, const unsigned char *data, unsigned long length);

// Data that is plainly of another codec than codec (a JPEG picture given to an
// H.264 decoder, Annex B given to a Motion JPEG one): the codec it looks like,
// else null.
const char *ForeignCodec(int codec, const unsigned char *data, unsigned long length);

const char *PyCodecName(int codec);
