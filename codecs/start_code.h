// The start-code splitter every codec's syntax reads access units with.
#pragma once

// Offset of the first 00 00 01 at or after from, or length if there is none.
unsigned long NextStartCodePrefix(const unsigned char *data, unsigned long length, unsigned long from);

// One NAL unit of an access unit: the offset of its header byte and its
// length up to the next start code (or the end of the data).
struct NalUnitSpan {
    unsigned long offset;
    unsigned long size;
};
