// One access unit in, one converted picture in the host's buffer out.
#pragma once

#include "pipeline/decode_context.h"

struct DeinterlaceFilter;

// Decodes data (which starts at an accepted start code) and, when a picture
// comes out, reports its size, lets the filter hook run on it when flags ask
// for it, converts it to W x H in format and writes the rows into output in
// the layout that flags select. 1 when the data was decoded (picture or not),
// -1 otherwise.
int DecodeAndConvert(DecodeContext *ctx, int format, const uint8_t *data, unsigned long length,
                     int width, int height, unsigned char flags, DeinterlaceFilter **filterSlot,
                     unsigned short *widthOut, unsigned short *heightOut, uint8_t *output);

// Takes out one picture the decoder (or then the filter) still holds at the
// end of a stream and writes it like DecodeAndConvert. 1 when a picture was
// written; 0 when none is left, and the decoder is then ready for a new
// stream; -1 for bad arguments or a failure.
int FlushAndConvert(DecodeContext *ctx, int format, int width, int height, unsigned char flags,
                    DeinterlaceFilter **filterSlot, unsigned short *widthOut,
                    unsigned short *heightOut, uint8_t *output);
