// The output picture that pictures are converted into at the host's size and
// format before their rows go to the host's buffer, on the roads that cannot
// convert straight into the host's rows.
#pragma once

#include "pipeline/decode_context.h"

// Bytes libswscale may write past the last row of a packed destination.
constexpr int kOutputTailPadding = 256;

// Checks what every writing call needs and records the requested size and
// format if they changed (a size no buffer can hold is refused). Allocates
// nothing. 1 or -1.
int PrepareOutput(DecodeContext *ctx, int format, int width, int height, const uint8_t *output);

// Makes the output picture hold at least `rows` (1 to outputHeight) rows of
// the output size and format, padded for libswscale's groups, allocating it
// on first use or when it is too short: a band road needs a band's rows, the
// whole-picture roads all of them. False when it cannot be allocated.
bool EnsureOutputRows(DecodeContext *ctx, int rows);

// Bytes from one row of the output picture to the next, for its size and
// format as recorded; 0 when they cannot be described.
int OutputRowStep(const DecodeContext *ctx);
