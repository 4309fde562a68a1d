// Planes with margins for the plane-operation tests, and the two sets of
// operations (processor code path and reference) behind one table.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "deinterlace/plane_ops.h"

// A width x height region inside a buffer that holds `left`, `right`, `top` and
// `bottom` samples of other content around it, plus `extra` bytes at the end of
// each row. The buffer ends exactly at the last row, so a read past the reach
// the margins allow shows up under AddressSanitizer.
struct TestPlane {
    int width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
    int step = 0;
    std::vector<uint8_t> bytes;

    uint8_t *Region() { return bytes.data() + size_t(top) * step + left; }
    uint8_t &At(int x, int y) { return Region()[ptrdiff_t(y) * step + x]; }
    bool InRegion(size_t i) const {
        const int row = int(i / size_t(step)) - top, col = int(i % size_t(step)) - left;
        return row >= 0 && row < height && col >= 0 && col < width;
    }
};

struct Margins {
    int left = 0, right = 0, top = 0, bottom = 0;
};

using Rng = std::mt19937;

// Mostly uniform bytes, with the values where carries and comparisons turn
// over mixed in.
inline uint8_t RandomSample(Rng &rng) {
    static const uint8_t kEdges[] = {0, 1, 2, 23, 24, 127, 128, 254, 255};
    return (rng() % 4 == 0) ? kEdges[rng() % sizeof kEdges] : uint8_t(rng());
}

inline TestPlane MakePlane(int width, int height, Margins m, int extra, Rng &rng) {
    TestPlane p;
    p.width = width;
    p.height = height;
    p.left = m.left;
    p.right = m.right;
    p.top = m.top;
    p.bottom = m.bottom;
    p.step = m.left + width + m.right + extra;
    p.bytes.resize(size_t(m.top + height + m.bottom) * size_t(p.step));
    for (uint8_t &b : p.bytes) b = RandomSample(rng);
    return p;
}

// Bytes outside the region that differ from `before` (should be none).
inline int ChangedOutsideRegion(const TestPlane &after, const TestPlane &before) {
    int changed = 0;
    for (size_t i = 0; i < after.bytes.size(); ++i)
        if (!after.InRegion(i) && after.bytes[i] != before.bytes[i]) ++changed;
    return changed;
}

struct PlaneOps {
    const char *name;
    decltype(&planeops::AbsDiff) absDiff;
    decltype(&planeops::AddScaled) addScaled;
    decltype(&planeops::BitOr) bitOr;
    decltype(&planeops::BitOrInPlace) bitOrInPlace;
    decltype(&planeops::BoxMean5x5InPlace) boxMean;
    decltype(&planeops::DilateInPlace) dilate;
    decltype(&planeops::ThresholdGreaterInPlace) threshold;
    decltype(&planeops::CopyPlane) copy;
    decltype(&planeops::FillPlane) fill;
    decltype(&planeops::MotionAdaptiveLuma) motionAdaptiveLuma;
    decltype(&planeops::ReconstructChroma) reconstructChroma;
    decltype(&planeops::AdvanceHistory) advanceHistory;
    decltype(&planeops::PassThroughHistory) passThroughHistory;
};

inline const PlaneOps kFastOps = {
    "code path",
    planeops::AbsDiff,
    planeops::AddScaled,
    planeops::BitOr,
    planeops::BitOrInPlace,
    planeops::BoxMean5x5InPlace,
    planeops::DilateInPlace,
    planeops::ThresholdGreaterInPlace,
    planeops::CopyPlane,
    planeops::FillPlane,
    planeops::MotionAdaptiveLuma,
    planeops::ReconstructChroma,
    planeops::AdvanceHistory,
    planeops::PassThroughHistory,
};

inline const PlaneOps kReferenceOps = {
    "reference",
    planeops::reference::AbsDiff,
    planeops::reference::AddScaled,
    planeops::reference::BitOr,
    planeops::reference::BitOrInPlace,
    planeops::reference::BoxMean5x5InPlace,
    planeops::reference::DilateInPlace,
    planeops::reference::ThresholdGreaterInPlace,
    planeops::reference::CopyPlane,
    planeops::reference::FillPlane,
    planeops::reference::MotionAdaptiveLuma,
    planeops::reference::ReconstructChroma,
    planeops::reference::AdvanceHistory,
    planeops::reference::PassThroughHistory,
};

// A growable scratch that frees itself.
struct OwnedScratch {
    planeops::PlaneScratch s{};
    OwnedScratch() = default;
    OwnedScratch(const OwnedScratch &) = delete;
    OwnedScratch &operator=(const OwnedScratch &) = delete;
    ~OwnedScratch() { planeops::ReleasePlaneScratch(&s); }
    planeops::PlaneScratch *get() { return &s; }
};
