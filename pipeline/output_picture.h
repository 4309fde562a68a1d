// The output picture that pictures are converted into at the host's size and
// format before their rows go to the host's buffer.
#pragma once

#include "pipeline/decode_context.h"

// Bytes libswscale may write past the last row of a packed destination.
constexpr int kOutputTailPadding = 256;

// Checks what every writing call needs and makes the output picture for the
// requested size and format if it changed. 1 or -1.
int PrepareOutput(DecodeContext *ctx, int format, int width, int height, const uint8_t *output);
