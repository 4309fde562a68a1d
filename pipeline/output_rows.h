// The eight row layouts of the host's buffer.
#pragma once

#include "pipeline/decode_context.h"

constexpr unsigned char kFlagFields = 0x04;
constexpr unsigned char kFlagTopDownMirror = 0x08;
constexpr unsigned char kFlagTopDown = 0x10;
constexpr unsigned char kFlagMirror = 0x20;

struct RowOrder {
    bool topDown;
    bool mirrored;
};

// The flags the rows of the context's current picture are written with. A
// picture coded interlaced already has its two fields woven line by line, so
// the fields bit, which interleaves the halves of a field-stacked picture,
// is dropped for it: its rows stay as they are.
unsigned char RowLayoutFlags(const DecodeContext *ctx, unsigned char flags);

// Row order and mirroring from the 0x10/0x20/0x08 bits, in that precedence.
RowOrder RowOrderOf(unsigned char flags);

// The row of the host's buffer, counted from its top, that row r of a
// picture of `height` rows goes to in the layout of flags. With the fields
// bit and an odd height, the picture's last row goes to the last row in the
// layout's order, which neither half reaches otherwise.
int DestinationRow(int r, int height, unsigned char flags);

// One row of `width` pixels of bytesPerPixel bytes, as it is or mirrored.
// Writes exactly width x bytesPerPixel bytes at dst and reads none of them.
void WriteRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel, bool mirrored);

// Copies the converted picture (outputPicture, outputWidth x outputHeight,
// bytesPerPixel) into output, W x B bytes per row with no gap, in the layout
// that the 0x04/0x08/0x10/0x20 bits of flags select. Writes nothing outside
// W x H x B bytes.
void WriteOutputRows(const DecodeContext *ctx, unsigned char flags, uint8_t *output);
