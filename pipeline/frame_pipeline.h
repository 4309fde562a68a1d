// One access unit in, one converted picture in the host's buffer out.
#pragma once

#include "pipeline/decode_context.h"

struct DeinterlaceFilter;

// Decodes data (which starts at an accepted start code) and, when a picture
// comes out, reports its size, copies its planes, lets the filter hook run on
// the copy, converts it to W x H in format and writes the rows into output in
// the layout that flags select. 1 when the data was decoded (picture or not),
// -1 otherwise.
int DecodeAndConvert(DecodeContext *ctx, int format, const uint8_t *data, unsigned long length,
                     int width, int height, unsigned char flags, DeinterlaceFilter **filterSlot,
                     unsigned short *widthOut, unsigned short *heightOut, uint8_t *output);

// Hands data to the context's decoder as one packet (FFmpeg wants zeroed
// padding behind the bytes, which the caller's buffer need not have). The
// result of avcodec_send_packet, or a negative AVERROR.
int SendAccessUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length);

// Bytes libswscale may write past the last row of a packed destination.
constexpr int kOutputTailPadding = 256;
