// Where the deinterlacing filter meets the pipeline and the decoder object.
#pragma once

#include "pipeline/decode_context.h"

struct DeinterlaceFilter;
struct FilteredPicture;

constexpr unsigned char kFlagDeinterlace = 0x01;

// Whether the filter can read the decoder's frame: 8-bit 4:2:0 planes whose
// chroma rows are half the luma line size apart.
bool FilterTakes(const AVFrame *frame);

// Whether the filter in the slot, given a picture of width (luma line size)
// x height, gives back the picture it holds, rebuilt, rather than passing
// the new one on unchanged (as a new filter, or one after a change of size,
// does).
bool FilterRebuildsHeld(const DeinterlaceFilter *filter, int width, int height);

// Runs the filter in place on the plane copy when flags ask for it, making
// the filter on first use. True when the filter took the picture (it then
// holds it until the next filtered picture gives it back rebuilt).
bool RunFilterHook(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot);

// Runs the filter on the decoder's frame, which it only reads, making the
// filter on first use; *picture says where the picture to convert is (the
// filter's own planes, or the frame's when the filter passes it on or cannot
// be made). True when the filter took the picture, as RunFilterHook.
bool RunFilterHookOnFrame(DecodeContext *ctx, const AVFrame *frame, DeinterlaceFilter **filterSlot,
                          FilteredPicture *picture);

// End of stream: puts the picture the filter holds, rebuilt, into the plane
// copy. False when the filter holds nothing that fits the copy.
bool FlushFilterHook(DecodeContext *ctx, DeinterlaceFilter **filterSlot);

// End of stream: the filter in the slot, if any, forgets its history, so the
// next stream is filtered as by a new filter. The filter itself and its planes
// stay: objects copied with operator= share it.
void RestartFilter(DeinterlaceFilter *filter);

// Releases the filter in the slot, if any, and clears the slot.
void ReleaseFilter(DeinterlaceFilter **filterSlot);
