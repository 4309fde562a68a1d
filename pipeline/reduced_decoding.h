// Reduced-size decoding: a JPEG or MPEG-4 Part 2 picture asked for at half
// its coded size or less is decoded at 1/2, 1/4 or 1/8 of it (FFmpeg's
// lowres) and then scaled, for a fraction of the decoding work.
#pragma once

#include "pipeline/decode_context.h"

// The lowres level (0 whole) a picture of the context's coded size is decoded
// at for a request of width x height: the smallest reduced size, down to
// 1/8 or the decoder's own limit, that is still at least the requested size
// in both directions, when reduced decoding is on, the decoder can reduce and
// the request is at most half the coded size both ways; else 0.
int ReducedLevelFor(const DecodeContext *ctx, int width, int height);

// Before data goes to the decoder: learns the coded size from its header and
// moves the decoder to the level the request asks for, where a new decoder
// can begin (a JPEG picture, an MPEG-4 unit with a VOL header) without a
// picture being lost: before the decoder's first picture data, or when it
// holds no picture back. 0, or -1 when the new decoder cannot be opened (the
// old one is kept).
int MoveToReducedLevel(DecodeContext *ctx, const uint8_t *data, unsigned long length, int width,
                       int height);

// The size the host is told for the frame just taken from the decoder at the
// lowres level: its coded size, whatever size it was decoded at.
void NoteHostSize(DecodeContext *ctx, const AVFrame *frame, int level);
