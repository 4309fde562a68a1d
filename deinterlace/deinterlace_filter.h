// The deinterlacing filter of one decoder: rebuilds one field of 4:2:0
// pictures from the other, everywhere or only where it sees motion. By default
// the pictures are field-stacked (upper half of each plane: even display
// lines, lower half: odd ones) and the lower field is rebuilt. Pictures coded
// interlaced carry their fields woven line by line; with SetFieldLayout the
// same filter runs on them field by field through row offsets, keeping the
// field that comes first in time and rebuilding the other one (see
// FieldLayout in plane_ops.h). Filtering a woven picture gives, byte for byte,
// the woven result of filtering its fields stacked in that order.
//
// Made with `new DeinterlaceFilter()` (all fields zero), set up with
// Initialize, fed with ProcessFrame, and freed with `delete` after
// ReleaseBuffers.
#pragma once

#include <cstdint>

#include "deinterlace/plane_ops.h"

enum DeinterlaceMode : int32_t {
    FieldCopy = 1,       // lower field = copy of the upper one
    LineAverage = 2,     // lower row n = average of upper rows n and n + 1
    MotionAdaptive = 3,  // lower rows rebuilt where the picture moves; one picture late
};

enum ChromaMode : int32_t {
    ChromaKeep = 1,      // the previous picture's chroma passes unchanged
    ChromaAdaptive = 2,  // the lower chroma field is rebuilt where the mask is set
};

// Where ProcessFrameToOwnPlanes left a picture: three planes with their row
// steps (chroma rows lumaStep >> 1 apart).
struct FilteredPicture {
    const unsigned char *luma, *cb, *cr;
    int lumaStep, chromaStep;
};

struct DeinterlaceFilter {
    int32_t lumaSize;    // width * height
    int32_t chromaSize;  // lumaSize >> 2
    int32_t mode;        // a DeinterlaceMode
    int32_t chromaMode;  // a ChromaMode; read by MotionAdaptive only
    int32_t threshold;   // motion threshold; its low 8 bits count
    int32_t width;       // luma row length, the row step of every full plane
    int32_t height;      // luma rows, both fields
    int32_t firstFrame;  // set until the first completed MotionAdaptive call
    int32_t layout;      // a planeops::FieldLayout: how the pictures hold their fields

    // Full planes have lumaSize bytes (height rows of width), quarter planes
    // chromaSize bytes (height >> 1 rows of width >> 1). All are null while the
    // filter has no planes (an allocation failed); it then processes nothing.
    // diff and prevDiff are one plane, and so are avgDiff and prevAvgDiff: after
    // every completed MotionAdaptive call each pair holds the same bytes.
    // prevLuma and outLuma exchange their planes on every such call.
    unsigned char *prevLuma;     // full: the luma the last call received
    unsigned char *prevCb;       // quarter
    unsigned char *prevCr;       // quarter
    unsigned char *diff;         // full: |luma - previous luma| of the last call
    unsigned char *prevDiff;     // full: diff as the next mask reads it
    unsigned char *avgDiff;      // full: pair average of diff rows
    unsigned char *prevAvgDiff;  // full: avgDiff as the next mask reads it
    unsigned char *outLuma;      // full: the reconstructed luma
    unsigned char *outCb;        // quarter
    unsigned char *outCr;        // quarter
    unsigned char *motionMask;   // full: 255 where the picture moves

    // Scratch rows of the windowed mask steps, kept from call to call.
    planeops::PlaneScratch scratch;

    DeinterlaceFilter *Initialize(int chromaMode, int mode, int width, int height, int threshold);
    bool ProcessFrame(int chromaMode, int mode, int width, int height, unsigned char *luma,
                      unsigned char *cb, unsigned char *cr, int threshold);
    // ProcessFrame for a picture the filter may not write: the same checks,
    // state changes and result, but the picture's planes are only read (luma
    // rows `width` bytes apart, chroma rows width >> 1, as for ProcessFrame) and
    // *result says where the picture that ProcessFrame would have left in them
    // is, so nothing is copied in or written back. What a caller may rely on:
    // - On true, *result points into the filter's own planes, with row steps
    //   width and width >> 1; they hold the picture until the next call of either
    //   entry or ReleaseBuffers, and the caller must not write them.
    // - MotionAdaptive runs one picture behind: the result is the previous
    //   call's picture, rebuilt. The first MotionAdaptive call after Initialize
    //   or after a new size passes its own picture on unchanged, and *result
    //   then points at the caller's planes themselves (true is returned).
    // - A null result refuses the call before anything is checked or stored.
    // - On false (a refused call) *result points at the caller's planes too,
    //   which are the picture to use unfiltered, as ProcessFrame leaves them.
    // - The caller's planes are not kept: once the call has returned they may
    //   be reused, unless *result points at them.
    // The two entries share the history, so a caller may switch between them.
    bool ProcessFrameToOwnPlanes(int chromaMode, int mode, int width, int height,
                                 const unsigned char *luma, const unsigned char *cb,
                                 const unsigned char *cr, int threshold,
                                 FilteredPicture *result);
    void ReleaseBuffers();
    // How the pictures of the next calls hold their fields; kFieldsStacked
    // until set. The planes that keep earlier pictures hold them as they came,
    // so they stay valid; the difference history, which is in field order, is
    // cleared when the layout changes. A woven layout needs a height that is
    // a multiple of 4 (both chroma fields whole): other pictures are refused
    // while it is set (false, the picture left as it came). False for an unknown layout,
    // which is not stored.
    bool SetFieldLayout(int layout);
};

// ProcessFrame computed with the plain per-sample plane operations, in the order
// of the steps they stand for: the definition the fast path is measured and
// checked against. Same checks, same state changes, same results.
bool ProcessFrameReference(DeinterlaceFilter *filter, int chromaMode, int mode, int width,
                           int height, unsigned char *luma, unsigned char *cb, unsigned char *cr,
                           int threshold);
