// Pieces shared by the reference and the SIMD plane operations: the per-sample
// formulas, the argument checks (so both report the same status) and the
// layout of the scratch rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deinterlace/plane_ops.h"

namespace planeops {

// ---- Per-sample results ------------------------------------------------------

inline uint8_t AbsDiffSample(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(a > b ? a - b : b - a);
}

// The scaled add with factor 1: s = a + b, rounded half to even (1 -> 0, 3 -> 2).
inline uint8_t AverageHalfEvenSample(uint8_t a, uint8_t b) {
    const unsigned s = unsigned(a) + b;
    return static_cast<uint8_t>((s + ((s >> 1) & 1u)) >> 1);
}

// The reconstruction's average: the floor of the mean.
inline uint8_t AverageFloorSample(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((unsigned(a) + b) >> 1);
}

// The 5 x 5 mean divides by multiplying with 2622 / 65536, which is floor(sum / 25)
// for all but 68 sums (those one below a multiple of 25 from 4699 on), where it is
// one more. The filter's masks depend on exactly this, so it is not a division.
constexpr unsigned kMean25Factor = 2622;
inline uint8_t Mean25Sample(unsigned sum) {
    return static_cast<uint8_t>((sum * kMean25Factor) >> 16);
}

inline uint8_t ThresholdSample(uint8_t s, uint8_t threshold, uint8_t value) {
    return s > threshold ? value : s;
}

// ---- Argument checks ---------------------------------------------------------

inline int CheckSize(int width, int height) {
    return (width < 1 || height < 1) ? kPlaneBadSize : kPlaneOk;
}

inline int CheckSteps(int width, int s0, int s1 = 1 << 30, int s2 = 1 << 30) {
    return (s0 < width || s1 < width || s2 < width) ? kPlaneBadStep : kPlaneOk;
}

inline int CheckBinary(const void *a, int aStep, const void *b, int bStep, const void *d, int dStep,
                       int width, int height) {
    if (!a || !b || !d) return kPlaneNullPtr;
    if (int st = CheckSize(width, height)) return st;
    return CheckSteps(width, aStep, bStep, dStep);
}

inline int CheckUnary(const void *s, int sStep, const void *d, int dStep, int width, int height) {
    if (!s || !d) return kPlaneNullPtr;
    if (int st = CheckSize(width, height)) return st;
    return CheckSteps(width, sStep, dStep);
}

inline int CheckInPlace(const void *p, int step, int width, int height) {
    if (!p) return kPlaneNullPtr;
    if (int st = CheckSize(width, height)) return st;
    return CheckSteps(width, step);
}

inline int CheckWindow(int windowWidth, int windowHeight, int anchorX, int anchorY) {
    if (windowWidth < 1 || windowHeight < 1) return kPlaneBadWindow;
    if (anchorX < 0 || anchorX >= windowWidth || anchorY < 0 || anchorY >= windowHeight)
        return kPlaneBadAnchor;
    return kPlaneOk;
}

inline int CheckMean(const void *p, int step, int width, int height, int windowWidth,
                     int windowHeight, int anchorX, int anchorY, const PlaneScratch *scratch) {
    if (!p || !scratch) return kPlaneNullPtr;
    if (int st = CheckSize(width, height)) return st;
    if (int st = CheckSteps(width, step)) return st;
    if (int st = CheckWindow(windowWidth, windowHeight, anchorX, anchorY)) return st;
    return (windowWidth == 5 && windowHeight == 5) ? kPlaneOk : kPlaneUnsupported;
}

inline int CheckDilate(const void *p, int step, int width, int height, const uint8_t *mask,
                       int maskWidth, int maskHeight, int anchorX, int anchorY,
                       const PlaneScratch *scratch) {
    if (!p || !mask || !scratch) return kPlaneNullPtr;
    if (int st = CheckSize(width, height)) return st;
    if (int st = CheckSteps(width, step)) return st;
    if (int st = CheckWindow(maskWidth, maskHeight, anchorX, anchorY)) return st;
    const size_t n = size_t(maskWidth) * size_t(maskHeight);
    for (size_t i = 0; i < n; ++i)
        if (mask[i]) return kPlaneOk;
    return kPlaneEmptyMask;
}

inline int CheckMotionMask(const reference::MotionPlanes &m, int step, int width, int height,
                           const PlaneScratch *scratch) {
    if (!m.luma || !m.prevLuma || !m.diff || !m.avgDiff || !m.prevDiff || !m.prevAvgDiff ||
        !m.mask || !scratch)
        return kPlaneNullPtr;
    // The windowed steps need an interior of at least one sample.
    if (width < 5 || height < 5) return kPlaneBadSize;
    return CheckSteps(width, step);
}

// A woven layout pairs each row with one of the other field: an even number
// of rows.
inline int CheckLayout(FieldLayout layout, int rows) {
    if (layout == kFieldsStacked) return kPlaneOk;
    if (layout != kFieldsWovenTopFirst && layout != kFieldsWovenBottomFirst) return kPlaneUnsupported;
    return rows % 2 ? kPlaneBadSize : kPlaneOk;
}

inline int CheckMotionLuma(const MotionLumaPlanes &m, int step, int width, int height,
                           const PlaneScratch *scratch) {
    if (!m.luma || !m.prevLuma || !m.outLuma || !m.diff || !m.avgDiff || !m.mask || !scratch)
        return kPlaneNullPtr;
    if (width < 5 || height < 5) return kPlaneBadSize;
    if (int st = CheckLayout(m.layout, height)) return st;
    return CheckSteps(width, step);
}

inline int CheckChroma(const void *mask, int maskStep, const void *prevCb, const void *prevCr,
                       const void *cb, const void *cr, const void *outCb, const void *outCr,
                       int step, int lumaWidth, int lumaHeight, FieldLayout layout) {
    if (!mask || !prevCb || !prevCr || !cb || !cr || !outCb || !outCr) return kPlaneNullPtr;
    if ((lumaWidth >> 1) < 1 || (lumaHeight >> 2) < 1) return kPlaneBadSize;
    // Woven chroma fields have ch >> 1 rows each, the number the rules take.
    if (int st = CheckLayout(layout, lumaHeight >> 1)) return st;
    if (layout != kFieldsStacked && lumaHeight % 4) return kPlaneBadSize;
    if (int st = CheckSteps(lumaWidth, maskStep)) return st;
    return CheckSteps(lumaWidth >> 1, step);
}

inline int CheckHistory(const void *prev, const void *cur, const void *out, int step, int width,
                        int height) {
    if (!prev || !cur || !out) return kPlaneNullPtr;
    if (int st = CheckSize(width, height)) return st;
    return CheckSteps(width, step);
}

// ---- Scratch rows ------------------------------------------------------------

// Scratch rows carry a margin on both sides, so vector loops may read and write
// a few lanes past a row's ends (up to one 64-byte vector beyond, plus a window's
// reach) without leaving the scratch.
constexpr size_t kRowMargin = 128;
inline size_t ScratchRowPitch(size_t samples) {
    return ((samples + 63) & ~size_t(63)) + 2 * kRowMargin;
}
// Rows of the one-pass motion mask kept in each of its rings: rows k - 7 .. k of
// which k - 6 .. k are still read.
constexpr size_t kMotionRing = 8;
// Scratch of the one-pass motion mask: both rings, the mean row, the two rows
// of column sums and one spare; the one-pass luma adds two rows of this
// call's differences and two of final mask rows.
inline size_t MotionMaskScratchBytes(size_t width) {
    return ScratchRowPitch(width) * (2 * kMotionRing + 4);
}
inline size_t MotionLumaScratchBytes(size_t width) {
    return ScratchRowPitch(width) * (2 * kMotionRing + 8);
}
// A row of the one-pass luma's upper mask rows kept as bits (one per sample),
// whole 64-byte lines; the luma reserves h = H >> 1 of them past its rows.
inline size_t MaskBitsRowPitch(size_t width) {
    return (width / 8 + 63) & ~size_t(63);
}

// Start of row `i` of rows of `pitch` bytes in `base`, past the row's front margin.
inline uint8_t *ScratchRow(uint8_t *base, size_t pitch, size_t i) {
    return base + i * pitch + kRowMargin;
}

// Regions whose rows all follow each other without a gap are one long row.
struct Extent {
    size_t width, height;
};
inline Extent Flatten(int width, int height, bool contiguous) {
    if (contiguous) return {size_t(width) * size_t(height), 1};
    return {size_t(width), size_t(height)};
}

// Rows as pointers with a row step, without int overflow.
template <typename T>
inline T *RowAt(T *p, int step, ptrdiff_t row) {
    return p + row * ptrdiff_t(step);
}

}  // namespace planeops
