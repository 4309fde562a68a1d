// Where the deinterlacing filter meets the pipeline and the decoder object.
#pragma once

#include "pipeline/decode_context.h"

struct DeinterlaceFilter;

constexpr unsigned char kFlagDeinterlace = 0x01;

// Runs the filter in place on the plane copy when flags ask for it, making
// the filter on first use.
void RunFilterHook(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot);

// Releases the filter in the slot, if any, and clears the slot.
void ReleaseFilter(DeinterlaceFilter **filterSlot);
