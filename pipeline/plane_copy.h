// The rows of the decoder's planes, and the private copy of them that the
// filter works on in place.
#pragma once

#include "pipeline/decode_context.h"

#include <cstddef>

struct PlaneGeometry {
    int count;
    int lines[4];
    size_t bytes[4];
    size_t total;
};

// The rows each plane of the frame really has, from its pixel format.
bool MeasurePlanes(const AVFrame *frame, PlaneGeometry *g);

// Lays out the plane copy for the frame's planes, growing its buffer when
// they no longer fit. False when it cannot be allocated.
bool EnsureCopyBuffer(DecodeContext *ctx, const AVFrame *frame, const PlaneGeometry &g);

// Copies one plane as a block, padding bytes at the row ends included. Where
// the frame's buffer does not reach to the end of the last row's line size
// (a cropped picture), that row is copied only as far as it is visible.
void CopyPlane(const AVFrame *frame, int p, const PlaneGeometry &g, uint8_t *dst);
