// The eight row layouts of the host's buffer.
#pragma once

#include "pipeline/decode_context.h"

// Copies the converted picture (outputPicture, outputWidth x outputHeight,
// bytesPerPixel) into output, W x B bytes per row with no gap, in the layout
// that the 0x04/0x08/0x10/0x20 bits of flags select. Writes nothing outside
// W x H x B bytes.
void WriteOutputRows(const DecodeContext *ctx, unsigned char flags, uint8_t *output);
