// When an H.264 decoder may let a picture out: as soon as no later access
// unit can come before it in display order, judged from what the stream has
// shown so far. The tracker reads the parameter sets and the first slice
// header of every access unit before the decoder sees it, keeps the order
// counts of the pictures the decoder still holds, and tells the pipeline the
// reorder delay the decoder should have for the unit. Codecs without such a
// tracker keep their decoder's own delay.
#pragma once

#include "codecs/codec_ops.h"

#include <cstdint>

// A tracker with no stream seen; null when it cannot be allocated.
ReorderTracker *CreateReorderTracker();
void FreeReorderTracker(ReorderTracker **tracker);

// Forgets the pictures and order counts of the stream so far (the decoder was
// drained or flushed); the parameter sets stay known, as they do to the
// decoder.
void ResetReorderTracker(ReorderTracker *tracker);

ReorderPlan PlanAccessUnit(ReorderTracker *tracker, const uint8_t *data, unsigned long length);

// After the unit of the last plan went to the decoder: whether the decoder
// took it, and then the delay it ended up with (it may raise the delay
// itself) and the serial of the frame it let out, or -1 for none.
void AccessUnitDecoded(ReorderTracker *tracker, bool accepted, int delayAfter, int64_t frameSerial);

// Whether the last unit planned was a first field whose second field has
// not come yet.
bool AwaitsSecondField(const ReorderTracker *tracker);

// Least delay for a stream whose SPS says nothing about reordering: its
// pictures are planned with the reorder depth the stream has shown so far
// (none until an order count comes below an earlier one), rather than held
// until no later picture can come before them.
void SetLeastDelay(ReorderTracker *tracker, bool on);

// The unit as the decoder is to get it so that it holds pictures back by at
// least depth, where it takes its delay from the stream (frame threads) or
// must not raise it on its own (least delay): every SPS of the unit that
// says nothing about reordering states depth, and where depth is above what
// the decoder was last told, the SPS and PPS of the last slice read come
// first again. Call after PlanAccessUnit on the same unit. *out points at
// data itself or into the tracker's buffer, valid until the next call. true
// when the decoder has now been told at least depth (or the stream itself
// states as much); false when it could not be (a stream that states less,
// parameter sets not known, no memory), and then *out is data unchanged.
bool StateReorderDepth(ReorderTracker *tracker, const uint8_t *data, unsigned long length, int depth,
                       const uint8_t **out, unsigned long *outLength);
