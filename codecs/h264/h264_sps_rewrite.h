// An SPS that says how much its stream reorders, made from one that does
// not: the same fields, with a VUI whose bitstream restriction states a
// reorder depth. A decoder keeps to a stated depth and never raises its
// delay on its own judgement, which is what lets the library choose the
// delay for streams that say nothing, also where it cannot set the delay
// unit by unit (frame threads take it from the stream).
#pragma once

#include <cstddef>

// Writes into out (capacity bytes) the SPS NAL unit nal[0 .. size) (from its
// header byte, without a start code) with max_num_reorder_frames = depth
// (0..16) stated, and returns its size; 0 when the SPS cannot be read, its
// VUI ends early, it already states its reordering, or out is too small.
size_t RewriteSpsReorderDepth(const unsigned char *nal, size_t size, int depth, unsigned char *out,
                              size_t capacity);
