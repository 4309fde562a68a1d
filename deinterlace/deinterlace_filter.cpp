#include "deinterlace/deinterlace_filter.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <hwy/aligned_allocator.h>

namespace {

// The operations one ProcessFrame runs on: the processor's code path, or the
// plain per-sample definitions.
struct FilterOps {
    decltype(&planeops::CopyPlane) copy;
    decltype(&planeops::AddScaled) addScaled;
    decltype(&planeops::MotionAdaptiveLuma) motionAdaptiveLuma;
    decltype(&planeops::ReconstructChroma) reconstructChroma;
    decltype(&planeops::PassThroughHistory) passThroughHistory;
};

constexpr FilterOps kFastOps = {
    planeops::CopyPlane,          planeops::AddScaled,         planeops::MotionAdaptiveLuma,
    planeops::ReconstructChroma,  planeops::PassThroughHistory,
};

constexpr FilterOps kReferenceOps = {
    planeops::reference::CopyPlane,         planeops::reference::AddScaled,
    planeops::reference::MotionAdaptiveLuma, planeops::reference::ReconstructChroma,
    planeops::reference::PassThroughHistory,
};

// A plane of its own, or one shared with the plane before it: diff and
// prevDiff, and avgDiff and prevAvgDiff, hold the same bytes after every
// completed call (the history is a copy of what the call computed), so each
// pair is one plane.
struct PlaneSlot {
    unsigned char *DeinterlaceFilter::*plane;
    bool quarter;
    unsigned char *DeinterlaceFilter::*sameAs;
};

constexpr PlaneSlot kPlanes[] = {
    {&DeinterlaceFilter::prevLuma, false, nullptr},
    {&DeinterlaceFilter::prevCb, true, nullptr},
    {&DeinterlaceFilter::prevCr, true, nullptr},
    {&DeinterlaceFilter::prevDiff, false, nullptr},
    {&DeinterlaceFilter::diff, false, &DeinterlaceFilter::prevDiff},
    {&DeinterlaceFilter::prevAvgDiff, false, nullptr},
    {&DeinterlaceFilter::avgDiff, false, &DeinterlaceFilter::prevAvgDiff},
    {&DeinterlaceFilter::outLuma, false, nullptr},
    {&DeinterlaceFilter::outCb, true, nullptr},
    {&DeinterlaceFilter::outCr, true, nullptr},
    {&DeinterlaceFilter::motionMask, false, nullptr},
};

void FreePlanes(DeinterlaceFilter *f) {
    for (const PlaneSlot &slot : kPlanes)
        if (!slot.sameAs) hwy::FreeAlignedBytes(f->*slot.plane, nullptr, nullptr);
    for (const PlaneSlot &slot : kPlanes) f->*slot.plane = nullptr;
}

bool HasPlanes(const DeinterlaceFilter *f) {
    for (const PlaneSlot &slot : kPlanes)
        if (!(f->*slot.plane)) return false;
    return true;
}

// A size whose plane would not fit the 32-bit size fields gets sizes of zero and
// no planes, like a failed allocation.
void StoreSize(DeinterlaceFilter *f, int width, int height) {
    f->width = width;
    f->height = height;
    const long long luma = static_cast<long long>(width) * height;
    f->lumaSize = luma <= INT_MAX ? static_cast<int32_t>(luma) : 0;
    f->chromaSize = f->lumaSize >> 2;
}

// Zero-filled planes, all or none: history never written reads as zero. A
// filter left without planes processes nothing until its size changes again.
bool AllocatePlanes(DeinterlaceFilter *f) {
    FreePlanes(f);
    if (f->lumaSize == 0) return false;
    for (const PlaneSlot &slot : kPlanes) {
        if (slot.sameAs) {
            f->*slot.plane = f->*slot.sameAs;
            continue;
        }
        const int32_t size = slot.quarter ? f->chromaSize : f->lumaSize;
        // A 1-sample-wide picture has empty quarter planes; one byte keeps
        // "no plane" distinct from "empty plane". Rows of planes whose width is
        // a multiple of 64 start on a 64-byte boundary, where the plane
        // operations can store whole vectors past the cache. Highway's
        // allocator aligns to 64 on every platform (the Windows C runtime has
        // no aligned_alloc).
        const size_t bytes = (size_t(size > 0 ? size : 1) + 63) & ~size_t(63);
        f->*slot.plane = static_cast<unsigned char *>(hwy::AllocateAlignedBytes(bytes, nullptr, nullptr));
        if (!(f->*slot.plane)) {
            FreePlanes(f);
            return false;
        }
        std::memset(f->*slot.plane, 0, bytes);
    }
    return true;
}

// The parameter checks of every call; a value stored here stays stored even
// when a later check refuses the call.
bool AcceptParameters(DeinterlaceFilter *f, int chromaMode, int mode, int width, int height,
                      const unsigned char *luma, const unsigned char *cb, const unsigned char *cr,
                      int threshold) {
    if (!luma || !cb || !cr) return false;
    if (chromaMode != f->chromaMode) {
        if (chromaMode != ChromaKeep && chromaMode != ChromaAdaptive) return false;
        f->chromaMode = chromaMode;
    }
    if (mode != f->mode) {
        if (mode < FieldCopy || mode > MotionAdaptive) return false;
        f->mode = mode;
    }
    if (threshold != f->threshold) {
        if (threshold <= 0) return false;
        f->threshold = threshold;
    }
    if (width != f->width || height != f->height) {
        if (width < 1 || height < 2) return false;
        // A new size starts the history afresh.
        StoreSize(f, width, height);
        f->firstFrame = 1;
        if (!AllocatePlanes(f)) return false;
    }
    if (f->layout != planeops::kFieldsStacked && f->height % 4) return false;
    return HasPlanes(f);
}

planeops::FieldLayout LayoutOf(const DeinterlaceFilter *f) {
    return static_cast<planeops::FieldLayout>(f->layout);
}

// Offset of field row y of the caller's luma.
ptrdiff_t LumaRow(const DeinterlaceFilter *f, int y) {
    return planeops::FieldRowOffset(LayoutOf(f), y, f->height, f->width);
}

bool FieldCopyFrame(DeinterlaceFilter *f, const FilterOps &ops, unsigned char *luma) {
    const int w = f->width, h = f->height >> 1;
    if (f->layout == planeops::kFieldsStacked)
        return ops.copy(luma, w, luma + (f->lumaSize >> 1), w, w, h) == planeops::kPlaneOk;
    // Field rows one at a time; the copies cannot fail once the first has passed.
    for (int n = 0; n < h; ++n)
        if (ops.copy(luma + LumaRow(f, n), w, luma + LumaRow(f, h + n), w, w, 1)) return false;
    return true;
}

// The caller's plane is written only by the last copy, so a failure leaves it
// as it came.
bool LineAverageFrame(DeinterlaceFilter *f, const FilterOps &ops, unsigned char *luma) {
    const int w = f->width, h = f->height >> 1;
    const int half = f->lumaSize >> 1;
    if (f->layout != planeops::kFieldsStacked) {
        // The stacked steps on field rows, one row at a time: the average
        // that takes the rebuilt field's first row (n = h - 1) is replaced by
        // the kept field's last row.
        for (int n = 0; n + 1 < h; ++n)
            if (ops.addScaled(luma + LumaRow(f, n), w, luma + LumaRow(f, n + 1), w,
                              f->outLuma + size_t(n) * w, w, w, 1, 1))
                return false;
        if (ops.copy(luma + LumaRow(f, h - 1), w, f->outLuma + size_t(h - 1) * w, w, w, 1))
            return false;
        for (int n = 0; n < h; ++n)
            if (ops.copy(f->outLuma + size_t(n) * w, w, luma + LumaRow(f, h + n), w, w, 1))
                return false;
        return true;
    }
    if (ops.addScaled(luma, w, luma + w, w, f->outLuma, w, w, h, 1)) return false;
    // The average that took the lower field's first row is replaced by the
    // upper field's last row.
    if (ops.copy(luma + half - w, w, f->outLuma + half - w, w, w, 1)) return false;
    return ops.copy(f->outLuma, w, luma + half, w, w, h) == planeops::kPlaneOk;
}

// The picture's planes as the filter reads them, and where its result goes:
// into them (the in-place call), or only into the filter's own planes.
struct FrameIo {
    const unsigned char *luma, *cb, *cr;
    unsigned char *lumaBack, *cbBack, *crBack;  // all null without a write-back
};

// The luma step leaves the output in prevLuma's plane and the copy of this
// picture in outLuma's, so the two are exchanged: the history becomes this
// picture without a copy of its own.
bool MotionAdaptiveFrame(DeinterlaceFilter *f, const FilterOps &ops, const FrameIo &io) {
    const int w = f->width, h = f->height;
    // Fewer than 10 rows leave the mask's interior under 6 rows and the lower
    // chroma field under 3, which the chroma rule needs; such pictures are
    // refused before anything is written.
    if (h < 10) return false;
    const bool writeBack = io.lumaBack && !f->firstFrame;
    const planeops::MotionLumaPlanes planes = {io.luma,    f->prevLuma,  f->outLuma,
                                               f->diff,    f->avgDiff,   f->motionMask,
                                               writeBack ? io.lumaBack : nullptr, LayoutOf(f)};
    // The luma step checks everything (width, scratch) before it writes, and it
    // is the only step that can fail: once it has passed, every region below is
    // at least 1 x 1 with valid steps.
    if (ops.motionAdaptiveLuma(planes, w, w, h, f->threshold, &f->scratch)) return false;
    std::swap(f->prevLuma, f->outLuma);
    const int cw = w >> 1, ch = h >> 1;
    // Without a write-back the chroma steps only read the picture's planes.
    unsigned char *cb = writeBack ? io.cbBack : const_cast<unsigned char *>(io.cb);
    unsigned char *cr = writeBack ? io.crBack : const_cast<unsigned char *>(io.cr);
    if (f->chromaMode == ChromaKeep) {
        ops.passThroughHistory(f->prevCb, cb, f->outCb, cw, cw, ch, writeBack);
        ops.passThroughHistory(f->prevCr, cr, f->outCr, cw, cw, ch, writeBack);
    } else {
        ops.reconstructChroma(f->motionMask, w, f->prevCb, f->prevCr, cb, cr, f->outCb, f->outCr,
                              cw, w, h, writeBack, LayoutOf(f));
    }
    f->firstFrame = 0;
    return true;
}

bool RunFrame(DeinterlaceFilter *f, const FilterOps &ops, int chromaMode, int mode, int width,
              int height, const FrameIo &io, int threshold) {
    if (!AcceptParameters(f, chromaMode, mode, width, height, io.luma, io.cb, io.cr, threshold))
        return false;
    switch (f->mode) {
    case FieldCopy: return FieldCopyFrame(f, ops, io.lumaBack);
    case LineAverage: return LineAverageFrame(f, ops, io.lumaBack);
    default: return MotionAdaptiveFrame(f, ops, io);
    }
}

FrameIo InPlace(unsigned char *luma, unsigned char *cb, unsigned char *cr) {
    return {luma, cb, cr, luma, cb, cr};
}

// The picture as it came, for the pictures the filter passes on unchanged.
FilteredPicture Unchanged(int width, const unsigned char *luma, const unsigned char *cb,
                          const unsigned char *cr) {
    return {luma, cb, cr, width, width >> 1};
}

}  // namespace

DeinterlaceFilter *DeinterlaceFilter::Initialize(int chromaMode, int mode, int width, int height,
                                                 int threshold) {
    this->chromaMode =
        (chromaMode == ChromaKeep || chromaMode == ChromaAdaptive) ? chromaMode : ChromaAdaptive;
    this->mode = (mode >= FieldCopy && mode <= MotionAdaptive) ? mode : MotionAdaptive;
    // One bad dimension replaces both.
    if (width >= 1 && height >= 2)
        StoreSize(this, width, height);
    else
        StoreSize(this, 1, 2);
    this->threshold = threshold;
    AllocatePlanes(this);
    firstFrame = 1;
    planeops::SelectPlaneOpsCodePath();
    return this;
}

bool DeinterlaceFilter::ProcessFrame(int chromaMode, int mode, int width, int height,
                                     unsigned char *luma, unsigned char *cb, unsigned char *cr,
                                     int threshold) {
    return RunFrame(this, kFastOps, chromaMode, mode, width, height, InPlace(luma, cb, cr),
                    threshold);
}

bool DeinterlaceFilter::ProcessFrameToOwnPlanes(int chromaMode, int mode, int width, int height,
                                                const unsigned char *luma, const unsigned char *cb,
                                                const unsigned char *cr, int threshold,
                                                FilteredPicture *result) {
    if (!result) return false;
    *result = Unchanged(width, luma, cb, cr);
    if (!AcceptParameters(this, chromaMode, mode, width, height, luma, cb, cr, threshold))
        return false;
    if (this->mode == MotionAdaptive) {
        // The first picture after Initialize or a new size comes back as it is.
        const bool first = firstFrame != 0;
        if (!MotionAdaptiveFrame(this, kFastOps, {luma, cb, cr, nullptr, nullptr, nullptr}))
            return false;
        if (!first) *result = {outLuma, outCb, outCr, width, width >> 1};
        return true;
    }
    // FieldCopy and LineAverage work in place: here on a copy in the mask
    // plane, which the next MotionAdaptive call rewrites before it reads it.
    if (kFastOps.copy(luma, width, motionMask, width, width, height)) return false;
    const bool done = this->mode == FieldCopy ? FieldCopyFrame(this, kFastOps, motionMask)
                                              : LineAverageFrame(this, kFastOps, motionMask);
    if (done) *result = {motionMask, cb, cr, width, width >> 1};
    return done;
}

bool DeinterlaceFilter::SetFieldLayout(int newLayout) {
    if (newLayout != planeops::kFieldsStacked && newLayout != planeops::kFieldsWovenTopFirst &&
        newLayout != planeops::kFieldsWovenBottomFirst)
        return false;
    if (newLayout == layout) return true;
    layout = newLayout;
    // The pictures kept are as they came; only the differences are listed in
    // the old field order. Cleared, the next mask sees this picture's motion
    // and none of the one before.
    if (diff) std::memset(diff, 0, size_t(lumaSize));
    if (avgDiff) std::memset(avgDiff, 0, size_t(lumaSize));
    return true;
}

void DeinterlaceFilter::ReleaseBuffers() {
    FreePlanes(this);
    planeops::ReleasePlaneScratch(&scratch);
}

bool ProcessFrameReference(DeinterlaceFilter *filter, int chromaMode, int mode, int width,
                           int height, unsigned char *luma, unsigned char *cb, unsigned char *cr,
                           int threshold) {
    return RunFrame(filter, kReferenceOps, chromaMode, mode, width, height, InPlace(luma, cb, cr),
                    threshold);
}
