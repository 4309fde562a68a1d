#include "deinterlace/deinterlace_filter.h"

#include <climits>
#include <cstdlib>

namespace {

// The operations one ProcessFrame runs on: the processor's code path, or the
// plain per-sample definitions.
struct FilterOps {
    decltype(&planeops::CopyPlane) copy;
    decltype(&planeops::AddScaled) addScaled;
    decltype(&planeops::UpdateMotionMask) updateMotionMask;
    decltype(&planeops::ReconstructChroma) reconstructChroma;
    decltype(&planeops::ReconstructLuma) reconstructLuma;
    decltype(&planeops::PassThroughHistory) passThroughHistory;
};

constexpr FilterOps kFastOps = {
    planeops::CopyPlane,         planeops::AddScaled,       planeops::UpdateMotionMask,
    planeops::ReconstructChroma, planeops::ReconstructLuma, planeops::PassThroughHistory,
};

constexpr FilterOps kReferenceOps = {
    planeops::reference::CopyPlane,        planeops::reference::AddScaled,
    planeops::reference::UpdateMotionMask, planeops::reference::ReconstructChroma,
    planeops::reference::ReconstructLuma,  planeops::reference::PassThroughHistory,
};

struct PlaneSlot {
    unsigned char *DeinterlaceFilter::*plane;
    bool quarter;
};

constexpr PlaneSlot kPlanes[] = {
    {&DeinterlaceFilter::prevLuma, false},    {&DeinterlaceFilter::prevCb, true},
    {&DeinterlaceFilter::prevCr, true},       {&DeinterlaceFilter::diff, false},
    {&DeinterlaceFilter::prevDiff, false},    {&DeinterlaceFilter::avgDiff, false},
    {&DeinterlaceFilter::prevAvgDiff, false}, {&DeinterlaceFilter::outLuma, false},
    {&DeinterlaceFilter::outCb, true},        {&DeinterlaceFilter::outCr, true},
    {&DeinterlaceFilter::motionMask, false},
};

void FreePlanes(DeinterlaceFilter *f) {
    for (const PlaneSlot &slot : kPlanes) {
        std::free(f->*slot.plane);
        f->*slot.plane = nullptr;
    }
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
        const int32_t size = slot.quarter ? f->chromaSize : f->lumaSize;
        // A 1-sample-wide picture has empty quarter planes; one byte keeps
        // "no plane" distinct from "empty plane".
        f->*slot.plane = static_cast<unsigned char *>(std::calloc(size > 0 ? size : 1, 1));
        if (!(f->*slot.plane)) {
            FreePlanes(f);
            return false;
        }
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
    return HasPlanes(f);
}

bool FieldCopyFrame(DeinterlaceFilter *f, const FilterOps &ops, unsigned char *luma) {
    const int w = f->width, h = f->height >> 1;
    return ops.copy(luma, w, luma + (f->lumaSize >> 1), w, w, h) == planeops::kPlaneOk;
}

// The caller's plane is written only by the last copy, so a failure leaves it
// as it came.
bool LineAverageFrame(DeinterlaceFilter *f, const FilterOps &ops, unsigned char *luma) {
    const int w = f->width, h = f->height >> 1;
    const int half = f->lumaSize >> 1;
    if (ops.addScaled(luma, w, luma + w, w, f->outLuma, w, w, h, 1)) return false;
    // The average that took the lower field's first row is replaced by the
    // upper field's last row.
    if (ops.copy(luma + half - w, w, f->outLuma + half - w, w, w, 1)) return false;
    return ops.copy(f->outLuma, w, luma + half, w, w, h) == planeops::kPlaneOk;
}

bool MotionAdaptiveFrame(DeinterlaceFilter *f, const FilterOps &ops, unsigned char *luma,
                         unsigned char *cb, unsigned char *cr) {
    const int w = f->width, h = f->height;
    // Fewer than 10 rows leave the mask's interior under 6 rows and the lower
    // chroma field under 3, which the chroma rule needs; such pictures are
    // refused before anything is written.
    if (h < 10) return false;
    const bool writeBack = !f->firstFrame;
    const planeops::MotionPlanes planes = {luma,        f->prevLuma,    f->diff,      f->avgDiff,
                                           f->prevDiff, f->prevAvgDiff, f->motionMask};
    // The mask update checks everything (width, scratch) before it writes, and
    // it is the only step that can fail: once it has passed, every region below
    // is at least 1 x 1 with valid steps.
    if (ops.updateMotionMask(planes, w, w, h, f->threshold, &f->scratch)) return false;
    const int cw = w >> 1, ch = h >> 1;
    if (f->chromaMode == ChromaKeep) {
        if (ops.passThroughHistory(f->prevCb, cb, f->outCb, cw, cw, ch, writeBack)) return false;
        if (ops.passThroughHistory(f->prevCr, cr, f->outCr, cw, cw, ch, writeBack)) return false;
    } else {
        if (ops.reconstructChroma(f->motionMask, w, f->prevCb, f->prevCr, cb, cr, f->outCb,
                                  f->outCr, cw, w, h, writeBack))
            return false;
    }
    if (ops.reconstructLuma(f->motionMask, f->prevLuma, luma, f->outLuma, w, w, h, writeBack))
        return false;
    f->firstFrame = 0;
    return true;
}

bool RunFrame(DeinterlaceFilter *f, const FilterOps &ops, int chromaMode, int mode, int width,
              int height, unsigned char *luma, unsigned char *cb, unsigned char *cr,
              int threshold) {
    if (!AcceptParameters(f, chromaMode, mode, width, height, luma, cb, cr, threshold))
        return false;
    switch (f->mode) {
    case FieldCopy: return FieldCopyFrame(f, ops, luma);
    case LineAverage: return LineAverageFrame(f, ops, luma);
    default: return MotionAdaptiveFrame(f, ops, luma, cb, cr);
    }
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
    return RunFrame(this, kFastOps, chromaMode, mode, width, height, luma, cb, cr, threshold);
}

void DeinterlaceFilter::ReleaseBuffers() {
    FreePlanes(this);
    planeops::ReleasePlaneScratch(&scratch);
}

bool ProcessFrameReference(DeinterlaceFilter *filter, int chromaMode, int mode, int width,
                           int height, unsigned char *luma, unsigned char *cb, unsigned char *cr,
                           int threshold) {
    return RunFrame(filter, kReferenceOps, chromaMode, mode, width, height, luma, cb, cr,
                    threshold);
}
