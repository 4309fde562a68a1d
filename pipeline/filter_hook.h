// Where the deinterlacing filter meets the pipeline and the decoder object.
#pragma once

#include "pipeline/decode_context.h"

struct DeinterlaceFilter;

constexpr unsigned char kFlagDeinterlace = 0x01;

// Runs the filter in place on the plane copy when flags ask for it, making
// the filter on first use. True when the filter took the picture (it then
// holds it until the next filtered picture gives it back rebuilt).
bool RunFilterHook(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot);

// End of stream: puts the picture the filter holds, rebuilt, into the plane
// copy. False when the filter holds nothing that fits the copy.
bool FlushFilterHook(DecodeContext *ctx, DeinterlaceFilter **filterSlot);

// Releases the filter in the slot, if any, and clears the slot.
void ReleaseFilter(DeinterlaceFilter **filterSlot);
