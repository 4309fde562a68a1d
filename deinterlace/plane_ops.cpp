// The vector versions of the plane operations, compiled once per processor
// target with Highway, and the entry points that check the arguments and call
// the target that SelectPlaneOpsCodePath() picked.
//
// Rows are processed a full vector at a time and the last partial vector of a
// row sample by sample, so no operation reads or writes plane bytes outside the
// extent it is allowed (the region, plus the windowed operations' reach). Only
// scratch rows, which carry margins, are run over by whole vectors.

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "deinterlace/plane_internal.h"
#include "deinterlace/plane_ops.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "deinterlace/plane_ops.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "hwy/cache_control.h"

HWY_BEFORE_NAMESPACE();
namespace planeops {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<uint8_t>;
using D16 = hn::ScalableTag<uint16_t>;
using D8H = hn::Rebind<uint8_t, D16>;  // as many bytes as D16 has lanes
using DI16 = hn::RebindToSigned<D16>;
using V8 = hn::Vec<D8>;
using V16 = hn::Vec<D16>;

// ---- Per-vector results (match the per-sample ones of plane_internal.h) --------

HWY_INLINE V8 AbsDiffV(V8 a, V8 b) {
    return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
}

// Rounded average minus the carry bit gives the floor; adding back the floor's
// own low bit where the sum was odd rounds half to even.
HWY_INLINE V8 AverageHalfEvenV(V8 a, V8 b) {
    const D8 d;
    const V8 odd = hn::And(hn::Xor(a, b), hn::Set(d, 1));
    const V8 floor = hn::Sub(hn::AverageRound(a, b), odd);
    return hn::Add(floor, hn::And(odd, floor));
}

HWY_INLINE V8 AverageFloorV(V8 a, V8 b) {
    const D8 d;
    return hn::Sub(hn::AverageRound(a, b), hn::And(hn::Xor(a, b), hn::Set(d, 1)));
}

HWY_INLINE V8 ThresholdV(V8 s, V8 threshold, V8 value) {
    return hn::IfThenElse(hn::Gt(s, threshold), value, s);
}

// ---- Point operations ----------------------------------------------------------

// Two source regions into a destination, a vector at a time and the row's
// tail sample by sample; Op gives the result for a vector and for a sample.
// The destination may be the second source (both are read before the store).
template <class Op>
HWY_INLINE void CombineRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep,
                            uint8_t *d, ptrdiff_t dStep, size_t width, size_t height, Op op) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    for (size_t y = 0; y < height; ++y, a += aStep, b += bStep, d += dStep) {
        size_t x = 0;
        for (; x + N <= width; x += N)
            hn::StoreU(op(hn::LoadU(d8, a + x), hn::LoadU(d8, b + x)), d8, d + x);
        for (; x < width; ++x) d[x] = op(a[x], b[x]);
    }
}

struct AbsDiffOp {
    HWY_INLINE V8 operator()(V8 a, V8 b) const { return AbsDiffV(a, b); }
    HWY_INLINE uint8_t operator()(uint8_t a, uint8_t b) const { return AbsDiffSample(a, b); }
};
struct AverageHalfEvenOp {
    HWY_INLINE V8 operator()(V8 a, V8 b) const { return AverageHalfEvenV(a, b); }
    HWY_INLINE uint8_t operator()(uint8_t a, uint8_t b) const { return AverageHalfEvenSample(a, b); }
};
struct OrOp {
    HWY_INLINE V8 operator()(V8 a, V8 b) const { return hn::Or(a, b); }
    HWY_INLINE uint8_t operator()(uint8_t a, uint8_t b) const { return uint8_t(a | b); }
};

void AbsDiffRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep, uint8_t *d,
                 ptrdiff_t dStep, size_t width, size_t height) {
    CombineRows(a, aStep, b, bStep, d, dStep, width, height, AbsDiffOp());
}

void AverageRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep, uint8_t *d,
                 ptrdiff_t dStep, size_t width, size_t height) {
    CombineRows(a, aStep, b, bStep, d, dStep, width, height, AverageHalfEvenOp());
}

void OrRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep, uint8_t *d,
            ptrdiff_t dStep, size_t width, size_t height) {
    CombineRows(a, aStep, b, bStep, d, dStep, width, height, OrOp());
}

void OrInPlaceRows(const uint8_t *s, ptrdiff_t sStep, uint8_t *d, ptrdiff_t dStep, size_t width,
                   size_t height) {
    CombineRows(s, sStep, d, dStep, d, dStep, width, height, OrOp());
}

void ThresholdRows(uint8_t *p, ptrdiff_t step, size_t width, size_t height, uint8_t threshold,
                   uint8_t value) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 t = hn::Set(d8, threshold), v = hn::Set(d8, value);
    for (size_t y = 0; y < height; ++y, p += step) {
        size_t x = 0;
        for (; x + N <= width; x += N)
            hn::StoreU(ThresholdV(hn::LoadU(d8, p + x), t, v), d8, p + x);
        for (; x < width; ++x) p[x] = ThresholdSample(p[x], threshold, value);
    }
}

void CopyRows(const uint8_t *s, ptrdiff_t sStep, uint8_t *d, ptrdiff_t dStep, size_t width,
              size_t height) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    for (size_t y = 0; y < height; ++y, s += sStep, d += dStep) {
        size_t x = 0;
        for (; x + N <= width; x += N) hn::StoreU(hn::LoadU(d8, s + x), d8, d + x);
        for (; x < width; ++x) d[x] = s[x];
    }
}

void FillRows(uint8_t value, uint8_t *d, ptrdiff_t dStep, size_t width, size_t height) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 v = hn::Set(d8, value);
    for (size_t y = 0; y < height; ++y, d += dStep) {
        size_t x = 0;
        for (; x + N <= width; x += N) hn::StoreU(v, d8, d + x);
        for (; x < width; ++x) d[x] = value;
    }
}

// ---- Row kernels of the windowed operations ------------------------------------

// sums[x] = rows[0][x] + ... + rows[4][x] for x < n.
HWY_INLINE void VerticalSum5(const uint8_t *const *rows, uint16_t *sums, size_t n) {
    const D16 d16;
    const D8H d8h;
    const size_t N = hn::Lanes(d16);
    size_t x = 0;
    for (; x + N <= n; x += N) {
        V16 s = hn::Add(hn::PromoteTo(d16, hn::LoadU(d8h, rows[0] + x)),
                        hn::PromoteTo(d16, hn::LoadU(d8h, rows[1] + x)));
        s = hn::Add(s, hn::Add(hn::PromoteTo(d16, hn::LoadU(d8h, rows[2] + x)),
                               hn::PromoteTo(d16, hn::LoadU(d8h, rows[3] + x))));
        s = hn::Add(s, hn::PromoteTo(d16, hn::LoadU(d8h, rows[4] + x)));
        hn::StoreU(s, d16, sums + x);
    }
    for (; x < n; ++x)
        sums[x] = uint16_t(rows[0][x] + rows[1][x] + rows[2][x] + rows[3][x] + rows[4][x]);
}

// out[x] = mean of the window whose column sums are sums[x .. x + 4], x < n.
HWY_INLINE void HorizontalMean5(const uint16_t *sums, uint8_t *out, size_t n) {
    const D16 d16;
    const D8H d8h;
    const DI16 di16;
    const size_t N = hn::Lanes(d16);
    const V16 factor = hn::Set(d16, uint16_t(kMean25Factor));
    size_t x = 0;
    for (; x + N <= n; x += N) {
        const V16 s01 = hn::Add(hn::LoadU(d16, sums + x), hn::LoadU(d16, sums + x + 1));
        const V16 s23 = hn::Add(hn::LoadU(d16, sums + x + 2), hn::LoadU(d16, sums + x + 3));
        const V16 s = hn::Add(hn::Add(s01, s23), hn::LoadU(d16, sums + x + 4));
        // At most 255 after the multiply, so the narrowing never saturates.
        hn::StoreU(hn::DemoteTo(d8h, hn::BitCast(di16, hn::MulHigh(s, factor))), d8h, out + x);
    }
    for (; x < n; ++x)
        out[x] =
            Mean25Sample(unsigned(sums[x]) + sums[x + 1] + sums[x + 2] + sums[x + 3] + sums[x + 4]);
}

// out[x] = max of rows[i][x] over the k rows, x < n.
HWY_INLINE void VerticalMax(const uint8_t *const *rows, size_t k, uint8_t *out, size_t n) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= n; x += N) {
        V8 m = hn::LoadU(d8, rows[0] + x);
        for (size_t i = 1; i < k; ++i) m = hn::Max(m, hn::LoadU(d8, rows[i] + x));
        hn::StoreU(m, d8, out + x);
    }
    for (; x < n; ++x) {
        uint8_t m = rows[0][x];
        for (size_t i = 1; i < k; ++i) m = std::max(m, rows[i][x]);
        out[x] = m;
    }
}

// out[x] = max of in[x .. x + k - 1], x < n.
HWY_INLINE void HorizontalMax(const uint8_t *in, size_t k, uint8_t *out, size_t n) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= n; x += N) {
        V8 m = hn::LoadU(d8, in + x);
        for (size_t j = 1; j < k; ++j) m = hn::Max(m, hn::LoadU(d8, in + x + j));
        hn::StoreU(m, d8, out + x);
    }
    for (; x < n; ++x) out[x] = *std::max_element(in + x, in + x + k);
}

// out[x] = max(out[x], in[x]) for x < n.
HWY_INLINE void MaxInto(const uint8_t *in, uint8_t *out, size_t n) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= n; x += N)
        hn::StoreU(hn::Max(hn::LoadU(d8, in + x), hn::LoadU(d8, out + x)), d8, out + x);
    for (; x < n; ++x) out[x] = std::max(out[x], in[x]);
}

// Runs `at(x)` for whole vectors over [0, n) and covers a last partial vector
// with one more whole vector ending at n, so some outputs are computed twice:
// only for outputs that do not overlap their inputs. Below one vector, runs
// `sample(x)` per sample.
template <class D, class At, class Sample>
HWY_INLINE void OverlappingVectors(D d, size_t n, At at, Sample sample) {
    const size_t N = hn::Lanes(d);
    if (n < N) {
        for (size_t x = 0; x < n; ++x) sample(x);
        return;
    }
    size_t x = 0;
    for (; x + N <= n; x += N) at(x);
    if (x < n) at(n - N);
}

// out[x] = max of in[x .. x + 4], x < n.
HWY_INLINE void HorizontalMax5(const uint8_t *in, uint8_t *out, size_t n) {
    const D8 d8;
    OverlappingVectors(
        d8, n,
        [&](size_t x) {
            const V8 m01 = hn::Max(hn::LoadU(d8, in + x), hn::LoadU(d8, in + x + 1));
            const V8 m23 = hn::Max(hn::LoadU(d8, in + x + 2), hn::LoadU(d8, in + x + 3));
            hn::StoreU(hn::Max(hn::Max(m01, m23), hn::LoadU(d8, in + x + 4)), d8, out + x);
        },
        [&](size_t x) { out[x] = *std::max_element(in + x, in + x + 5); });
}

// out[x] = threshold of the max of rows[0..4][x], x < n.
HWY_INLINE void VerticalMax5Threshold(const uint8_t *const *rows, uint8_t *out, size_t n,
                                      uint8_t threshold) {
    const D8 d8;
    const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
    const V8 t = hn::Set(d8, threshold), v255 = hn::Set(d8, 255);
    OverlappingVectors(
        d8, n,
        [&](size_t x) {
            const V8 m01 = hn::Max(hn::LoadU(d8, r0 + x), hn::LoadU(d8, r1 + x));
            const V8 m23 = hn::Max(hn::LoadU(d8, r2 + x), hn::LoadU(d8, r3 + x));
            const V8 m = hn::Max(hn::Max(m01, m23), hn::LoadU(d8, r4 + x));
            hn::StoreU(ThresholdV(m, t, v255), d8, out + x);
        },
        [&](size_t x) {
            const uint8_t m = std::max({r0[x], r1[x], r2[x], r3[x], r4[x]});
            out[x] = ThresholdSample(m, threshold, 255);
        });
}

// Two rows at once: out0[x] / out1[x] = threshold of the max of rows[0..4][x] /
// rows[1..5][x], sharing the max of the four rows in common.
HWY_INLINE void VerticalMax5PairThreshold(const uint8_t *const *rows, uint8_t *out0, uint8_t *out1,
                                          size_t n, uint8_t threshold) {
    const D8 d8;
    const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4],
                  *r5 = rows[5];
    const V8 t = hn::Set(d8, threshold), v255 = hn::Set(d8, 255);
    OverlappingVectors(
        d8, n,
        [&](size_t x) {
            const V8 shared = hn::Max(hn::Max(hn::LoadU(d8, r1 + x), hn::LoadU(d8, r2 + x)),
                                      hn::Max(hn::LoadU(d8, r3 + x), hn::LoadU(d8, r4 + x)));
            hn::StoreU(ThresholdV(hn::Max(shared, hn::LoadU(d8, r0 + x)), t, v255), d8, out0 + x);
            hn::StoreU(ThresholdV(hn::Max(shared, hn::LoadU(d8, r5 + x)), t, v255), d8, out1 + x);
        },
        [&](size_t x) {
            const uint8_t shared = std::max({r1[x], r2[x], r3[x], r4[x]});
            out0[x] = ThresholdSample(std::max(shared, r0[x]), threshold, 255);
            out1[x] = ThresholdSample(std::max(shared, r5[x]), threshold, 255);
        });
}

// Puts the results of the rows that no later window reads back into the plane:
// with the anchor in window row ay, source row r is last read by output row r + ay.
struct RowRing {
    uint8_t *base;
    size_t pitch;
    size_t rows;
    uint8_t *Row(size_t y) const { return ScratchRow(base, pitch, y % rows); }
};

template <typename ComputeRow>
HWY_INLINE void WindowedInPlace(uint8_t *p, ptrdiff_t step, size_t width, size_t height,
                                size_t anchorY, const RowRing &ring, ComputeRow computeRow) {
    for (size_t y = 0; y < height; ++y) {
        computeRow(y, ring.Row(y));
        if (y >= anchorY)
            std::memcpy(p + ptrdiff_t(y - anchorY) * step, ring.Row(y - anchorY), width);
    }
    for (size_t y = height > anchorY ? height - anchorY : 0; y < height; ++y)
        std::memcpy(p + ptrdiff_t(y) * step, ring.Row(y), width);
}

void BoxMeanRows(uint8_t *p, ptrdiff_t step, size_t width, size_t height, size_t anchorX,
                 size_t anchorY, uint8_t *scratch) {
    const size_t pitch = ScratchRowPitch(width + 4);
    const RowRing ring{scratch, pitch, anchorY + 1};
    auto *sums = reinterpret_cast<uint16_t *>(ScratchRow(scratch, pitch, anchorY + 1));
    WindowedInPlace(p, step, width, height, anchorY, ring, [&](size_t y, uint8_t *out) {
        const uint8_t *rows[5];
        for (size_t i = 0; i < 5; ++i)
            rows[i] = p + (ptrdiff_t(y + i) - ptrdiff_t(anchorY)) * step - ptrdiff_t(anchorX);
        VerticalSum5(rows, sums, width + 4);
        HorizontalMean5(sums, out, width);
    });
}

void DilateRows(uint8_t *p, ptrdiff_t step, size_t width, size_t height, const uint8_t *mask,
                size_t maskWidth, size_t maskHeight, size_t anchorX, size_t anchorY,
                uint8_t *scratch) {
    const size_t pitch = ScratchRowPitch(width + maskWidth);
    const RowRing ring{scratch, pitch, anchorY + 1};
    uint8_t *columnMax = ScratchRow(scratch, pitch, anchorY + 1);
    const size_t maskSize = maskWidth * maskHeight;
    const bool square = std::all_of(mask, mask + maskSize, [](uint8_t m) { return m != 0; });
    const uint8_t *rows[256];
    WindowedInPlace(p, step, width, height, anchorY, ring, [&](size_t y, uint8_t *out) {
        auto sourceRow = [&](size_t i) {
            return p + (ptrdiff_t(y + i) - ptrdiff_t(anchorY)) * step - ptrdiff_t(anchorX);
        };
        if (square && maskHeight <= 256) {
            // A full rectangle separates into column maxima, then row maxima.
            for (size_t i = 0; i < maskHeight; ++i) rows[i] = sourceRow(i);
            VerticalMax(rows, maskHeight, columnMax, width + maskWidth - 1);
            HorizontalMax(columnMax, maskWidth, out, width);
            return;
        }
        std::memset(out, 0, width);
        for (size_t i = 0; i < maskHeight; ++i)
            for (size_t j = 0; j < maskWidth; ++j)
                if (mask[i * maskWidth + j]) MaxInto(sourceRow(i) + j, out, width);
    });
}

// ---- The motion mask in one pass -------------------------------------------------
//
// Rows stream from top to bottom. For each row k the point steps give the OR of
// the differences (kept in a ring, never in the mask plane); the mean of row
// k - 2 follows from sliding column sums, and right away its 5-wide row maxima,
// the first half of the dilation. Mask rows are then finished two at a time as
// soon as the five rows of maxima around them exist, each written once, when
// it is final. The differences go to diff, avgDiff and (as the next call's
// history) to prevDiff and prevAvgDiff while they are in registers.

struct MotionScratch {
    uint8_t *orRows[kMotionRing];
    // The dilation's row maxima (5 wide) of each mean row, columns 2 .. W - 3.
    uint8_t *rowMax[kMotionRing];
    uint8_t *meanRow;
    // Column sums of the five OR rows around the current mean row, for the even
    // and the odd columns: lane k holds column 2k, or 2k + 1.
    uint16_t *sumsEven;
    uint16_t *sumsOdd;
};

HWY_INLINE MotionScratch MotionScratchRows(uint8_t *scratch, size_t width) {
    const size_t pitch = ScratchRowPitch(width);
    MotionScratch s;
    for (size_t i = 0; i < kMotionRing; ++i) {
        s.orRows[i] = ScratchRow(scratch, pitch, i);
        s.rowMax[i] = ScratchRow(scratch, pitch, kMotionRing + i);
    }
    s.meanRow = ScratchRow(scratch, pitch, 2 * kMotionRing);
    s.sumsEven = reinterpret_cast<uint16_t *>(ScratchRow(scratch, pitch, 2 * kMotionRing + 1));
    s.sumsOdd = reinterpret_cast<uint16_t *>(ScratchRow(scratch, pitch, 2 * kMotionRing + 2));
    return s;
}

// diff row k + 1, avgDiff row k and the OR row k, with the history rows k replaced.
HWY_INLINE void OrRowFromPair(const uint8_t *luma1, const uint8_t *prevLuma1, const uint8_t *diff0,
                              uint8_t *diff1, uint8_t *avgDiff0, uint8_t *prevDiff0,
                              uint8_t *prevAvgDiff0, uint8_t *orRow, size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        const V8 d0 = hn::LoadU(d8, diff0 + x);
        const V8 d1 = AbsDiffV(hn::LoadU(d8, luma1 + x), hn::LoadU(d8, prevLuma1 + x));
        const V8 a = AverageHalfEvenV(d0, d1);
        const V8 o =
            hn::Or(hn::Or(hn::LoadU(d8, prevDiff0 + x), a), hn::LoadU(d8, prevAvgDiff0 + x));
        hn::StoreU(d1, d8, diff1 + x);
        hn::StoreU(a, d8, avgDiff0 + x);
        hn::StoreU(d0, d8, prevDiff0 + x);
        hn::StoreU(a, d8, prevAvgDiff0 + x);
        hn::StoreU(o, d8, orRow + x);
    }
    for (; x < width; ++x) {
        const uint8_t d0 = diff0[x];
        const uint8_t d1 = AbsDiffSample(luma1[x], prevLuma1[x]);
        const uint8_t a = AverageHalfEvenSample(d0, d1);
        orRow[x] = uint8_t(prevDiff0[x] | a | prevAvgDiff0[x]);
        diff1[x] = d1;
        avgDiff0[x] = a;
        prevDiff0[x] = d0;
        prevAvgDiff0[x] = a;
    }
}

// The last row: avgDiff's last row is never written, so it is read as it stands.
HWY_INLINE void OrRowLast(const uint8_t *diff, const uint8_t *avgDiff, uint8_t *prevDiff,
                          uint8_t *prevAvgDiff, uint8_t *orRow, size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        const V8 d = hn::LoadU(d8, diff + x);
        const V8 a = hn::LoadU(d8, avgDiff + x);
        const V8 o = hn::Or(hn::Or(hn::LoadU(d8, prevDiff + x), a), hn::LoadU(d8, prevAvgDiff + x));
        hn::StoreU(d, d8, prevDiff + x);
        hn::StoreU(a, d8, prevAvgDiff + x);
        hn::StoreU(o, d8, orRow + x);
    }
    for (; x < width; ++x) {
        orRow[x] = uint8_t(prevDiff[x] | avgDiff[x] | prevAvgDiff[x]);
        prevDiff[x] = diff[x];
        prevAvgDiff[x] = avgDiff[x];
    }
}

// Two neighbouring samples read as one 16-bit lane put the even column in the
// low byte: the column sums split into even and odd lanes without any widening
// shuffle, and the means go back the same way.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the motion mask takes even columns from the low byte of a 16-bit lane"
#endif

HWY_INLINE const uint16_t *AsLanes(const uint8_t *p) {
    return reinterpret_cast<const uint16_t *>(p);
}
HWY_INLINE uint16_t *AsLanes(uint8_t *p) {
    return reinterpret_cast<uint16_t *>(p);
}

// The column sums for mean row m, made afresh for the first interior row and
// slid down by one row after that. Scratch rows are processed in whole vectors,
// past the row's end.
HWY_INLINE void UpdateColumnSums(const MotionScratch &s, size_t m, size_t width) {
    const D16 d16;
    const size_t N = hn::Lanes(d16);
    const size_t lanes = (width + 1) / 2;
    const V16 low = hn::Set(d16, 0x00FF);
    uint16_t *even = s.sumsEven, *odd = s.sumsOdd;
    if (m == 2) {
        const uint8_t *r0 = s.orRows[0], *r1 = s.orRows[1], *r2 = s.orRows[2], *r3 = s.orRows[3],
                      *r4 = s.orRows[4];
        for (size_t k = 0; k < lanes; k += N) {
            const V16 a = hn::LoadU(d16, AsLanes(r0) + k), b = hn::LoadU(d16, AsLanes(r1) + k),
                      c = hn::LoadU(d16, AsLanes(r2) + k), d = hn::LoadU(d16, AsLanes(r3) + k),
                      e = hn::LoadU(d16, AsLanes(r4) + k);
            const V16 e01 = hn::Add(hn::And(a, low), hn::And(b, low));
            const V16 e23 = hn::Add(hn::And(c, low), hn::And(d, low));
            hn::StoreU(hn::Add(hn::Add(e01, e23), hn::And(e, low)), d16, even + k);
            const V16 o01 = hn::Add(hn::ShiftRight<8>(a), hn::ShiftRight<8>(b));
            const V16 o23 = hn::Add(hn::ShiftRight<8>(c), hn::ShiftRight<8>(d));
            hn::StoreU(hn::Add(hn::Add(o01, o23), hn::ShiftRight<8>(e)), d16, odd + k);
        }
        return;
    }
    const uint8_t *entering = s.orRows[(m + 2) % kMotionRing];
    const uint8_t *leaving = s.orRows[(m - 3) % kMotionRing];
    for (size_t k = 0; k < lanes; k += N) {
        const V16 in = hn::LoadU(d16, AsLanes(entering) + k);
        const V16 out = hn::LoadU(d16, AsLanes(leaving) + k);
        const V16 e =
            hn::Sub(hn::Add(hn::LoadU(d16, even + k), hn::And(in, low)), hn::And(out, low));
        const V16 o = hn::Sub(hn::Add(hn::LoadU(d16, odd + k), hn::ShiftRight<8>(in)),
                              hn::ShiftRight<8>(out));
        hn::StoreU(e, d16, even + k);
        hn::StoreU(o, d16, odd + k);
    }
}

// Mean row m of the interior; its two-sample frame keeps the OR values. Output
// column 2k sums columns 2k - 2 .. 2k + 2, column 2k + 1 columns 2k - 1 .. 2k + 3.
HWY_INLINE void MeanRow(const MotionScratch &s, size_t m, size_t width) {
    UpdateColumnSums(s, m, width);
    const D16 d16;
    const size_t N = hn::Lanes(d16);
    const size_t lanes = (width + 1) / 2;
    const V16 factor = hn::Set(d16, uint16_t(kMean25Factor));
    const uint16_t *even = s.sumsEven, *odd = s.sumsOdd;
    uint8_t *out = s.meanRow;
    for (size_t k = 0; k < lanes; k += N) {
        const V16 common = hn::Add(hn::Add(hn::LoadU(d16, odd + k - 1), hn::LoadU(d16, even + k)),
                                   hn::Add(hn::LoadU(d16, odd + k), hn::LoadU(d16, even + k + 1)));
        const V16 meanEven = hn::MulHigh(hn::Add(common, hn::LoadU(d16, even + k - 1)), factor);
        const V16 meanOdd = hn::MulHigh(hn::Add(common, hn::LoadU(d16, odd + k + 1)), factor);
        hn::StoreU(hn::Or(meanEven, hn::ShiftLeft<8>(meanOdd)), d16, AsLanes(out) + k);
    }
    const uint8_t *orRow = s.orRows[m % kMotionRing];
    for (size_t x : {size_t(0), size_t(1), width - 2, width - 1}) out[x] = orRow[x];
    HorizontalMax5(out, s.rowMax[m % kMotionRing] + 2, width - 4);
}

// The frame rows of the mean are the OR rows themselves.
HWY_INLINE void FrameMeanRow(const MotionScratch &s, size_t m, size_t width) {
    HorizontalMax5(s.orRows[m % kMotionRing], s.rowMax[m % kMotionRing] + 2, width - 4);
}

HWY_INLINE void FrameColumns(const MotionScratch &s, size_t y, size_t width, uint8_t threshold,
                             uint8_t *maskRow) {
    const uint8_t *orRow = s.orRows[y % kMotionRing];
    for (size_t x : {size_t(0), size_t(1), width - 2, width - 1})
        maskRow[x] = ThresholdSample(orRow[x], threshold, 255);
}

// Final mask row y of the interior: the column maxima of the row maxima of mean
// rows y - 2 .. y + 2, thresholded, straight into the mask; the frame columns
// are the thresholded OR values.
HWY_INLINE void FinalRow(const MotionScratch &s, size_t y, size_t width, uint8_t threshold,
                         uint8_t *maskRow) {
    const uint8_t *rows[5];
    for (size_t i = 0; i < 5; ++i) rows[i] = s.rowMax[(y - 2 + i) % kMotionRing] + 2;
    VerticalMax5Threshold(rows, maskRow + 2, width - 4, threshold);
    FrameColumns(s, y, width, threshold, maskRow);
}

// Final mask rows y and y + 1, from row maxima y - 2 .. y + 3.
HWY_INLINE void FinalRowPair(const MotionScratch &s, size_t y, size_t width, uint8_t threshold,
                             uint8_t *maskRow0, uint8_t *maskRow1) {
    const uint8_t *rows[6];
    for (size_t i = 0; i < 6; ++i) rows[i] = s.rowMax[(y - 2 + i) % kMotionRing] + 2;
    VerticalMax5PairThreshold(rows, maskRow0 + 2, maskRow1 + 2, width - 4, threshold);
    FrameColumns(s, y, width, threshold, maskRow0);
    FrameColumns(s, y + 1, width, threshold, maskRow1);
}

HWY_INLINE void FrameFinalRow(const MotionScratch &s, size_t y, size_t width, uint8_t threshold,
                              uint8_t *maskRow) {
    std::memcpy(maskRow, s.orRows[y % kMotionRing], width);
    ThresholdRows(maskRow, 0, width, 1, threshold, 255);
}

// The last two mean rows are the frame's OR rows; the mask rows that needed
// them, from nextFinal on, can now be finished.
HWY_INLINE void FinishMaskRows(const MotionScratch &s, size_t nextFinal, size_t width,
                               size_t height, uint8_t threshold, uint8_t *mask, ptrdiff_t step) {
    auto row = [mask, step](size_t y) { return mask + ptrdiff_t(y) * step; };
    FrameMeanRow(s, height - 2, width);
    FrameMeanRow(s, height - 1, width);
    for (; nextFinal + 3 < height; nextFinal += 2)
        FinalRowPair(s, nextFinal, width, threshold, row(nextFinal), row(nextFinal + 1));
    if (nextFinal + 2 < height) FinalRow(s, nextFinal, width, threshold, row(nextFinal));
    FrameFinalRow(s, height - 2, width, threshold, row(height - 2));
    FrameFinalRow(s, height - 1, width, threshold, row(height - 1));
}

void UpdateMotionMaskRows(const MotionPlanes &m, ptrdiff_t step, size_t width, size_t height,
                          uint8_t threshold, uint8_t *scratch) {
    const MotionScratch s = MotionScratchRows(scratch, width);
    auto row = [step](auto *plane, size_t y) { return plane + ptrdiff_t(y) * step; };
    AbsDiffRows(m.luma, 0, m.prevLuma, 0, m.diff, 0, width, 1);
    size_t nextFinal = 2;  // the first interior mask row not written yet
    for (size_t k = 0; k < height; ++k) {
        uint8_t *orRow = s.orRows[k % kMotionRing];
        if (k + 1 < height)
            OrRowFromPair(row(m.luma, k + 1), row(m.prevLuma, k + 1), row(m.diff, k),
                          row(m.diff, k + 1), row(m.avgDiff, k), row(m.prevDiff, k),
                          row(m.prevAvgDiff, k), orRow, width);
        else
            OrRowLast(row(m.diff, k), row(m.avgDiff, k), row(m.prevDiff, k), row(m.prevAvgDiff, k),
                      orRow, width);
        if (k < 2) {
            FrameMeanRow(s, k, width);
            FrameFinalRow(s, k, width, threshold, row(m.mask, k));
        }
        // Mean row k - 2 needs OR rows k - 4 .. k; final row y needs mean rows
        // y - 2 .. y + 2, so rows up to k - 4 can be finished, two at a time.
        if (k >= 4) MeanRow(s, k - 2, width);
        for (; k >= 4 && nextFinal + 1 <= k - 4; nextFinal += 2)
            FinalRowPair(s, nextFinal, width, threshold, row(m.mask, nextFinal),
                         row(m.mask, nextFinal + 1));
    }
    FinishMaskRows(s, nextFinal, width, height, threshold, m.mask, step);
}

// ---- The luma in one pass ----------------------------------------------------------
//
// The mask pass above, with each difference plane its own history, and the
// reconstruction and history of the luma folded into it: a row of the picture
// is copied to outLuma (and an upper row written back) right after the mask
// pass has read it, and lower row n is rebuilt in place in prevLuma as soon as
// mask row h + 3 + n is final, while the rows it reads are still in cache.

// Rows that nothing later in the call reads are stored past the cache when
// the planes are large and the row is aligned for it, so the stores do not
// first read what they replace. Planes below kStreamPlaneBytes are left to the
// cache: the whole filter's planes then fit the shared cache from one call to
// the next, and streaming would only send them to memory and back.
constexpr size_t kStreamPlaneBytes = size_t(1) << 20;

HWY_INLINE bool StreamAligned(const uint8_t *p, bool stream) {
    return stream && reinterpret_cast<uintptr_t>(p) % (hn::Lanes(D8()) * sizeof(uint8_t)) == 0;
}

HWY_INLINE void CopyRowStreaming(const uint8_t *src, uint8_t *dst, size_t width, bool stream) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    if (StreamAligned(dst, stream))
        for (; x + N <= width; x += N) hn::Stream(hn::LoadU(d8, src + x), d8, dst + x);
    for (; x + N <= width; x += N) hn::StoreU(hn::LoadU(d8, src + x), d8, dst + x);
    for (; x < width; ++x) dst[x] = src[x];
}

// This diff row k + 1 (into a scratch row, as the plane still holds the old
// row k + 1), avgDiff row k and the OR row k; the plane rows k take this
// call's values once the old ones are read. The old avgDiff row k is the pair
// average of the old diff rows k and k + 1, so it is not read.
HWY_INLINE void OrRowOwnHistory(const uint8_t *luma1, const uint8_t *prevLuma1,
                                const uint8_t *diff0, uint8_t *diff1, uint8_t *diffPlane0,
                                const uint8_t *diffPlane1, uint8_t *avgPlane0, uint8_t *orRow,
                                size_t width, bool streamPlanes) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const bool stream = StreamAligned(avgPlane0, streamPlanes);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        const V8 d0 = hn::LoadU(d8, diff0 + x);
        const V8 d1 = AbsDiffV(hn::LoadU(d8, luma1 + x), hn::LoadU(d8, prevLuma1 + x));
        const V8 a = AverageHalfEvenV(d0, d1);
        const V8 old0 = hn::LoadU(d8, diffPlane0 + x);
        const V8 oldAvg = AverageHalfEvenV(old0, hn::LoadU(d8, diffPlane1 + x));
        hn::StoreU(d1, d8, diff1 + x);
        hn::StoreU(d0, d8, diffPlane0 + x);
        if (stream)
            hn::Stream(a, d8, avgPlane0 + x);
        else
            hn::StoreU(a, d8, avgPlane0 + x);
        hn::StoreU(hn::Or(hn::Or(old0, a), oldAvg), d8, orRow + x);
    }
    for (; x < width; ++x) {
        const uint8_t d0 = diff0[x];
        const uint8_t d1 = AbsDiffSample(luma1[x], prevLuma1[x]);
        const uint8_t a = AverageHalfEvenSample(d0, d1);
        orRow[x] = uint8_t(diffPlane0[x] | a | AverageHalfEvenSample(diffPlane0[x], diffPlane1[x]));
        diff1[x] = d1;
        diffPlane0[x] = d0;
        avgPlane0[x] = a;
    }
}

// The last row: avgDiff's last row stays, and is its own history.
HWY_INLINE void OrRowOwnHistoryLast(const uint8_t *diff, uint8_t *diffPlane,
                                    const uint8_t *avgPlane, uint8_t *orRow, size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        const V8 d = hn::LoadU(d8, diff + x);
        hn::StoreU(hn::Or(hn::LoadU(d8, diffPlane + x), hn::LoadU(d8, avgPlane + x)), d8,
                   orRow + x);
        hn::StoreU(d, d8, diffPlane + x);
    }
    for (; x < width; ++x) {
        orRow[x] = uint8_t(diffPlane[x] | avgPlane[x]);
        diffPlane[x] = diff[x];
    }
}

// One lower row rebuilt in place: where moving, the floor average of the two
// upper rows around it; elsewhere it stays, and vectors without a moving sample
// are not stored at all. The output goes to writeBack too, when there is one.
HWY_INLINE void RebuildLowerRow(const uint8_t *maskUpper, const uint8_t *maskLower,
                                const uint8_t *above, const uint8_t *below, uint8_t *row,
                                uint8_t *writeBack, size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 v255 = hn::Set(d8, 255);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        auto moving = hn::Eq(hn::LoadU(d8, maskUpper + x), v255);
        if (maskLower) moving = hn::Or(moving, hn::Eq(hn::LoadU(d8, maskLower + x), v255));
        V8 o = hn::LoadU(d8, row + x);
        if (!hn::AllFalse(d8, moving)) {
            o = hn::IfThenElse(
                moving, AverageFloorV(hn::LoadU(d8, above + x), hn::LoadU(d8, below + x)), o);
            hn::StoreU(o, d8, row + x);
        }
        if (writeBack) hn::StoreU(o, d8, writeBack + x);
    }
    for (; x < width; ++x) {
        if (maskUpper[x] == 255 || (maskLower && maskLower[x] == 255))
            row[x] = AverageFloorSample(above[x], below[x]);
        if (writeBack) writeBack[x] = row[x];
    }
}

struct LumaPass {
    const MotionLumaPlanes &m;
    ptrdiff_t step;
    size_t width, height, h;
    bool stream;

    template <typename T>
    T *Row(T *plane, size_t y) const {
        return plane + ptrdiff_t(y) * step;
    }

    // Row y once the mask pass has read it: copied to outLuma, and written back
    // where the output is the previous picture's row. With an odd height the
    // last two rows belong to no rule and take outLuma's old rows.
    void AdvanceRow(size_t y) const {
        uint8_t *prev = Row(m.prevLuma, y), *out = Row(m.outLuma, y);
        uint8_t *back = m.writeBack ? Row(m.writeBack, y) : nullptr;
        if (height % 2 && y + 2 >= height) {
            std::memcpy(prev, out, width);
            std::memcpy(out, Row(m.luma, y), width);
            if (back) std::memcpy(back, prev, width);
            return;
        }
        CopyRowStreaming(Row(m.luma, y), out, width, stream);
        if (back && (y < h || (height % 2 == 0 && y == height - 1))) std::memcpy(back, prev, width);
    }

    // Lower row n, once mask row h + 3 + n (if there is one) is final.
    void Rebuild(size_t n) const {
        const size_t lower = h + 3 + n;
        RebuildLowerRow(Row(m.mask, n), lower < height ? Row(m.mask, lower) : nullptr,
                        Row(m.prevLuma, n), Row(m.prevLuma, n + 1), Row(m.prevLuma, h + n),
                        m.writeBack ? Row(m.writeBack, h + n) : nullptr, width);
    }
};

void MotionAdaptiveLumaRows(const MotionLumaPlanes &m, ptrdiff_t step, size_t width,
                            size_t height, uint8_t threshold, uint8_t *scratch) {
    const MotionScratch s = MotionScratchRows(scratch, width);
    const size_t pitch = ScratchRowPitch(width);
    uint8_t *diffRows[2] = {ScratchRow(scratch, pitch, 2 * kMotionRing + 4),
                            ScratchRow(scratch, pitch, 2 * kMotionRing + 5)};
    // Final mask rows are made here, read by the rebuild while in cache, and
    // then stored to the plane past the cache.
    uint8_t *finalRows[2] = {ScratchRow(scratch, pitch, 2 * kMotionRing + 6),
                             ScratchRow(scratch, pitch, 2 * kMotionRing + 7)};
    const LumaPass pass{m, step, width, height, height >> 1, width * height >= kStreamPlaneBytes};
    auto row = [step](auto *plane, size_t y) { return plane + ptrdiff_t(y) * step; };
    AbsDiffRows(m.luma, 0, m.prevLuma, 0, diffRows[0], 0, width, 1);
    pass.AdvanceRow(0);
    size_t nextFinal = 2;  // the first interior mask row not written yet
    size_t nextLower = 0;  // the first lower row not rebuilt yet
    // Lower row n waits for mask row h + 3 + n, which is `maskRow` for y.
    auto rebuildFor = [&](size_t y, const uint8_t *maskRow) {
        if (y < pass.h + 3 || y - pass.h - 3 + 1 >= pass.h) return;
        const size_t n = y - pass.h - 3;
        RebuildLowerRow(row(m.mask, n), maskRow, row(m.prevLuma, n), row(m.prevLuma, n + 1),
                        row(m.prevLuma, pass.h + n),
                        m.writeBack ? row(m.writeBack, pass.h + n) : nullptr, width);
        nextLower = n + 1;
    };
    for (size_t k = 0; k < height; ++k) {
        uint8_t *orRow = s.orRows[k % kMotionRing];
        if (k + 1 < height) {
            OrRowOwnHistory(row(m.luma, k + 1), row(m.prevLuma, k + 1), diffRows[k % 2],
                            diffRows[(k + 1) % 2], row(m.diff, k), row(m.diff, k + 1),
                            row(m.avgDiff, k), orRow, width, pass.stream);
            pass.AdvanceRow(k + 1);
        } else {
            OrRowOwnHistoryLast(diffRows[k % 2], row(m.diff, k), row(m.avgDiff, k), orRow, width);
        }
        if (k < 2) {
            FrameMeanRow(s, k, width);
            FrameFinalRow(s, k, width, threshold, row(m.mask, k));
        }
        if (k >= 4) MeanRow(s, k - 2, width);
        for (; k >= 4 && nextFinal + 1 <= k - 4; nextFinal += 2) {
            FinalRowPair(s, nextFinal, width, threshold, finalRows[0], finalRows[1]);
            for (size_t i = 0; i < 2; ++i) {
                rebuildFor(nextFinal + i, finalRows[i]);
                CopyRowStreaming(finalRows[i], row(m.mask, nextFinal + i), width, pass.stream);
            }
        }
    }
    FinishMaskRows(s, nextFinal, width, height, threshold, m.mask, step);
    hwy::FlushStream();
    // Every mask row is final: the rest of the lower rows, whose second mask row
    // lies past the plane's end, where nothing counts as set, or among the last.
    for (; nextLower + 1 < pass.h; ++nextLower) pass.Rebuild(nextLower);
}

// ---- Reconstruction --------------------------------------------------------------

// out = prev, prev = cur, cur = out (when writeBack), for one row.
HWY_INLINE void PassThroughRow(uint8_t *prev, uint8_t *cur, uint8_t *out, size_t width,
                               bool writeBack) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        const V8 p = hn::LoadU(d8, prev + x);
        hn::StoreU(p, d8, out + x);
        hn::StoreU(hn::LoadU(d8, cur + x), d8, prev + x);
        if (writeBack) hn::StoreU(p, d8, cur + x);
    }
    for (; x < width; ++x) {
        out[x] = prev[x];
        prev[x] = cur[x];
        if (writeBack) cur[x] = out[x];
    }
}

// prev = cur, cur = out (when writeBack), for one row.
HWY_INLINE void AdvanceRow(uint8_t *prev, uint8_t *cur, const uint8_t *out, size_t width,
                           bool writeBack) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        hn::StoreU(hn::LoadU(d8, cur + x), d8, prev + x);
        if (writeBack) hn::StoreU(hn::LoadU(d8, out + x), d8, cur + x);
    }
    for (; x < width; ++x) {
        prev[x] = cur[x];
        if (writeBack) cur[x] = out[x];
    }
}

// One lower-field row: rebuilt from the upper rows around it where moving.
HWY_INLINE void LowerLumaRow(const uint8_t *maskUpper, const uint8_t *maskLower,
                             const uint8_t *above, const uint8_t *below, uint8_t *prev,
                             uint8_t *cur, uint8_t *out, size_t width, bool writeBack) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 v255 = hn::Set(d8, 255);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        auto moving = hn::Eq(hn::LoadU(d8, maskUpper + x), v255);
        if (maskLower) moving = hn::Or(moving, hn::Eq(hn::LoadU(d8, maskLower + x), v255));
        const V8 o = hn::IfThenElse(
            moving, AverageFloorV(hn::LoadU(d8, above + x), hn::LoadU(d8, below + x)),
            hn::LoadU(d8, prev + x));
        hn::StoreU(o, d8, out + x);
        hn::StoreU(hn::LoadU(d8, cur + x), d8, prev + x);
        if (writeBack) hn::StoreU(o, d8, cur + x);
    }
    for (; x < width; ++x) {
        const bool moving = maskUpper[x] == 255 || (maskLower && maskLower[x] == 255);
        out[x] = moving ? AverageFloorSample(above[x], below[x]) : prev[x];
        prev[x] = cur[x];
        if (writeBack) cur[x] = out[x];
    }
}

// Rows are visited so that every old prevLuma row is read before it is replaced:
// lower row n reads upper rows n and n + 1, and upper row n is replaced right
// after lower row n, the last one to read it.
void ReconstructLumaRows(const uint8_t *mask, uint8_t *prevLuma, uint8_t *luma, uint8_t *outLuma,
                         ptrdiff_t step, size_t width, size_t height, bool writeBack) {
    auto row = [step](auto *plane, size_t y) { return plane + ptrdiff_t(y) * step; };
    const size_t h = height >> 1;
    for (size_t n = 0; n < h; ++n) {
        if (n + 1 < h) {
            const size_t lower = h + 3 + n;
            LowerLumaRow(row(mask, n), lower < height ? row(mask, lower) : nullptr,
                         row(prevLuma, n), row(prevLuma, n + 1), row(prevLuma, h + n),
                         row(luma, h + n), row(outLuma, h + n), width, writeBack);
        } else if (height % 2 == 0) {
            PassThroughRow(row(prevLuma, h + n), row(luma, h + n), row(outLuma, h + n), width,
                           writeBack);
        }
        PassThroughRow(row(prevLuma, n), row(luma, n), row(outLuma, n), width, writeBack);
    }
    // An odd height leaves its last two rows to no rule: outLuma keeps them.
    if (height % 2)
        for (size_t y = height - 2; y < height; ++y)
            AdvanceRow(row(prevLuma, y), row(luma, y), row(outLuma, y), width, writeBack);
}

// Chroma sample j of a lower row looks at mask column 2j: the even bytes.
HWY_INLINE void LowerChromaRow(const uint8_t *maskUpper, const uint8_t *maskLower,
                               const uint8_t *cbAbove, const uint8_t *cbBelow,
                               const uint8_t *cbStill, uint8_t *cbOut, const uint8_t *crAbove,
                               const uint8_t *crBelow, const uint8_t *crStill, uint8_t *crOut,
                               size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 v255 = hn::Set(d8, 255);
    auto movingAt = [&](size_t offset) {
        auto m = hn::Eq(hn::LoadU(d8, maskUpper + offset), v255);
        if (maskLower) m = hn::Or(m, hn::Eq(hn::LoadU(d8, maskLower + offset), v255));
        return hn::VecFromMask(d8, m);
    };
    size_t j = 0;
    for (; j + N <= width; j += N) {
        const V8 lo = movingAt(2 * j), hi = movingAt(2 * j + N);
#if HWY_TARGET == HWY_SCALAR
        (void)hi;  // one lane: sample j is mask column 2j itself
        const auto moving = hn::MaskFromVec(lo);
#else
        const auto moving = hn::MaskFromVec(hn::ConcatEven(d8, hi, lo));
#endif
        hn::StoreU(
            hn::IfThenElse(moving,
                           AverageFloorV(hn::LoadU(d8, cbAbove + j), hn::LoadU(d8, cbBelow + j)),
                           hn::LoadU(d8, cbStill + j)),
            d8, cbOut + j);
        hn::StoreU(
            hn::IfThenElse(moving,
                           AverageFloorV(hn::LoadU(d8, crAbove + j), hn::LoadU(d8, crBelow + j)),
                           hn::LoadU(d8, crStill + j)),
            d8, crOut + j);
    }
    for (; j < width; ++j) {
        const bool moving = maskUpper[2 * j] == 255 || (maskLower && maskLower[2 * j] == 255);
        cbOut[j] = moving ? AverageFloorSample(cbAbove[j], cbBelow[j]) : cbStill[j];
        crOut[j] = moving ? AverageFloorSample(crAbove[j], crBelow[j]) : crStill[j];
    }
}

// Rows are visited so that every old prev row is read before it is replaced:
// the lower rows first (each replaced right after it is rebuilt), then the
// upper rows they read. Only when the lower field has one row more than the
// upper one (ch = 2q + 1) does its last rule row read row q as the row below
// upper row q - 1; row q is then replaced last.
void ReconstructChromaRows(const uint8_t *mask, ptrdiff_t maskStep, uint8_t *prevCb,
                           uint8_t *prevCr, uint8_t *cb, uint8_t *cr, uint8_t *outCb,
                           uint8_t *outCr, ptrdiff_t step, size_t lumaWidth, size_t lumaHeight,
                           bool writeBack) {
    const size_t cw = lumaWidth >> 1, ch = lumaHeight >> 1, q = lumaHeight >> 2;
    const size_t h = lumaHeight >> 1;
    auto row = [step](auto *plane, size_t y) { return plane + ptrdiff_t(y) * step; };
    auto advance = [&](size_t y) {
        AdvanceRow(row(prevCb, y), row(cb, y), row(outCb, y), cw, writeBack);
        AdvanceRow(row(prevCr, y), row(cr, y), row(outCr, y), cw, writeBack);
    };
    auto passThrough = [&](size_t y) {
        PassThroughRow(row(prevCb, y), row(cb, y), row(outCb, y), cw, writeBack);
        PassThroughRow(row(prevCr, y), row(cr, y), row(outCr, y), cw, writeBack);
    };
    const bool rowQLast = ch == 2 * q + 1;
    for (size_t n = 0; n + q + 2 <= ch; ++n) {
        const uint8_t *maskLower = n >= 2 ? mask + ptrdiff_t(h + 2 * n) * maskStep : nullptr;
        LowerChromaRow(mask + ptrdiff_t(2 * n) * maskStep, maskLower, row(prevCb, n),
                       row(prevCb, n + 1), row(prevCb, q + n), row(outCb, q + n), row(prevCr, n),
                       row(prevCr, n + 1), row(prevCr, q + n), row(outCr, q + n), cw);
        if (n > 0 || !rowQLast) advance(q + n);
    }
    if (lumaHeight % 2 == 0)
        passThrough(ch - 1);
    else
        advance(ch - 1);  // no rule covers it: out keeps what it held
    for (size_t y = 0; y < q; ++y) passThrough(y);
    if (rowQLast && q + 2 <= ch) advance(q);
}

void AdvanceHistoryRows(uint8_t *prev, uint8_t *cur, const uint8_t *out, ptrdiff_t step,
                        size_t width, size_t height, bool writeBack) {
    for (size_t y = 0; y < height; ++y, prev += step, cur += step, out += step)
        AdvanceRow(prev, cur, out, width, writeBack);
}

void PassThroughHistoryRows(uint8_t *prev, uint8_t *cur, uint8_t *out, ptrdiff_t step, size_t width,
                            size_t height, bool writeBack) {
    for (size_t y = 0; y < height; ++y, prev += step, cur += step, out += step)
        PassThroughRow(prev, cur, out, width, writeBack);
}

// ---- Mirrored rows ------------------------------------------------------------------

HWY_INLINE void MirrorPixels(const uint8_t *src, uint8_t *dst, size_t from, size_t to, size_t width,
                             size_t bytes) {
    for (size_t x = from; x < to; ++x)
        std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
}

// Four-byte pixels are 32-bit lanes: whole vectors reversed, the source read
// in increasing order. The last vector starts at the source's first pixel,
// overlapping the one before; overlapping stores write the same bytes.
void MirrorRow4(const uint8_t *src, uint8_t *dst, size_t width) {
    const hn::ScalableTag<uint32_t> d32;
    const size_t N = hn::Lanes(d32);
    const auto *s = reinterpret_cast<const uint32_t *>(src);
    auto *d = reinterpret_cast<uint32_t *>(dst);
    // Source pixels i .. i + N - 1 to destination pixels width - i - N ...
    OverlappingVectors(
        d32, width,
        [&](size_t i) {
            hn::StoreU(hn::Reverse(d32, hn::LoadU(d32, s + i)), d32, d + (width - i - N));
        },
        [&](size_t i) { MirrorPixels(src, dst, i, i + 1, width, 4); });
}

// Three-byte pixels, five to a 16-byte block, the source read in increasing
// order: one byte shuffle reverses the five pixels at the start of a block and
// puts them one byte into the stored 16, whose first byte is the last byte of
// the destination pixel before them, which the next block (or the pixels after
// the last block) writes again. Blocks run only while that pixel and the byte
// loaded after the five lie inside the row.
void MirrorRow3(const uint8_t *src, uint8_t *dst, size_t width) {
#if HWY_TARGET == HWY_SCALAR
    MirrorPixels(src, dst, 0, width, width, 3);
#else
    const hn::Full128<uint8_t> d8;
    alignas(16) static constexpr uint8_t kReverseFive[16] = {0, 12, 13, 14, 9, 10, 11, 6,
                                                             7, 8,  3,  4,  5, 0, 1,  2};
    const auto shuffle = hn::Load(d8, kReverseFive);
    // Source pixels i .. i + 4 to destination pixels width - i - 5 ...
    auto block = [&](size_t i) {
        hn::StoreU(hn::TableLookupBytes(hn::LoadU(d8, src + 3 * i), shuffle), d8,
                   dst + 3 * (width - i - 5) - 1);
    };
    size_t i = 0;
    for (; i + 11 <= width; i += 10) {
        block(i);
        block(i + 5);
    }
    for (; i + 6 <= width; i += 5) block(i);
    MirrorPixels(src, dst, 0, width - i, width, 3);
#endif
}

// Single bytes, sixteen to a block reversed by one byte shuffle; the last
// block starts at the source's first byte, overlapping the one before.
void MirrorRow1(const uint8_t *src, uint8_t *dst, size_t width) {
#if HWY_TARGET == HWY_SCALAR
    MirrorPixels(src, dst, 0, width, width, 1);
#else
    const hn::Full128<uint8_t> d8;
    alignas(16) static constexpr uint8_t kReverse[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                         7,  6,  5,  4,  3,  2,  1, 0};
    const auto shuffle = hn::Load(d8, kReverse);
    if (width < 16) return MirrorPixels(src, dst, 0, width, width, 1);
    auto block = [&](size_t i) {
        hn::StoreU(hn::TableLookupBytes(hn::LoadU(d8, src + i), shuffle), d8, dst + (width - i - 16));
    };
    size_t i = 0;
    for (; i + 16 <= width; i += 16) block(i);
    if (i < width) block(width - 16);
#endif
}

void MirrorRowPixels(const uint8_t *src, uint8_t *dst, size_t width, size_t bytesPerPixel) {
    if (bytesPerPixel == 1)
        MirrorRow1(src, dst, width);
    else if (bytesPerPixel == 4)
        MirrorRow4(src, dst, width);
    else if (bytesPerPixel == 3)
        MirrorRow3(src, dst, width);
    else
        MirrorPixels(src, dst, 0, width, width, bytesPerPixel);
}

int64_t CodePathTarget() {
    return HWY_TARGET;
}

}  // namespace HWY_NAMESPACE
}  // namespace planeops
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace planeops {

HWY_EXPORT(AbsDiffRows);
HWY_EXPORT(AverageRows);
HWY_EXPORT(OrRows);
HWY_EXPORT(OrInPlaceRows);
HWY_EXPORT(ThresholdRows);
HWY_EXPORT(CopyRows);
HWY_EXPORT(FillRows);
HWY_EXPORT(BoxMeanRows);
HWY_EXPORT(DilateRows);
HWY_EXPORT(UpdateMotionMaskRows);
HWY_EXPORT(MotionAdaptiveLumaRows);
HWY_EXPORT(ReconstructLumaRows);
HWY_EXPORT(ReconstructChromaRows);
HWY_EXPORT(AdvanceHistoryRows);
HWY_EXPORT(PassThroughHistoryRows);
HWY_EXPORT(MirrorRowPixels);
HWY_EXPORT(CodePathTarget);

void SelectPlaneOpsCodePath() {
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

int64_t PlaneOpsCodePath() {
    return HWY_DYNAMIC_DISPATCH(CodePathTarget)();
}

int64_t PlaneOpsCompiledTargets() {
    return HWY_TARGETS;
}

namespace {

// Regions whose rows all follow each other without a gap are one long row.
struct Extent {
    size_t width, height;
};
inline Extent Flatten(int width, int height, bool contiguous) {
    if (contiguous) return {size_t(width) * size_t(height), 1};
    return {size_t(width), size_t(height)};
}

size_t BoxMeanScratchBytes(int width, int anchorY) {
    const size_t pitch = ScratchRowPitch(size_t(width) + 4);
    return pitch * (size_t(anchorY) + 1) + 2 * pitch;
}

size_t DilateScratchBytes(int width, int maskWidth, int anchorY) {
    const size_t pitch = ScratchRowPitch(size_t(width) + size_t(maskWidth));
    return pitch * (size_t(anchorY) + 2);
}

}  // namespace

int AbsDiff(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
            int width, int height) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    const Extent e = Flatten(width, height, aStep == width && bStep == width && dStep == width);
    HWY_DYNAMIC_DISPATCH(AbsDiffRows)(a, aStep, b, bStep, d, dStep, e.width, e.height);
    return kPlaneOk;
}

int AddScaled(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
              int width, int height, int scaleFactor) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    if (scaleFactor != 1) return kPlaneUnsupported;
    const Extent e = Flatten(width, height, aStep == width && bStep == width && dStep == width);
    HWY_DYNAMIC_DISPATCH(AverageRows)(a, aStep, b, bStep, d, dStep, e.width, e.height);
    return kPlaneOk;
}

int BitOr(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
          int width, int height) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    const Extent e = Flatten(width, height, aStep == width && bStep == width && dStep == width);
    HWY_DYNAMIC_DISPATCH(OrRows)(a, aStep, b, bStep, d, dStep, e.width, e.height);
    return kPlaneOk;
}

int BitOrInPlace(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height) {
    if (int st = CheckUnary(s, sStep, d, dStep, width, height)) return st;
    const Extent e = Flatten(width, height, sStep == width && dStep == width);
    HWY_DYNAMIC_DISPATCH(OrInPlaceRows)(s, sStep, d, dStep, e.width, e.height);
    return kPlaneOk;
}

int BoxMean5x5InPlace(uint8_t *p, int step, int width, int height, int windowWidth,
                      int windowHeight, int anchorX, int anchorY, PlaneScratch *scratch) {
    if (int st =
            CheckMean(p, step, width, height, windowWidth, windowHeight, anchorX, anchorY, scratch))
        return st;
    if (int st = ReservePlaneScratch(scratch, BoxMeanScratchBytes(width, anchorY))) return st;
    HWY_DYNAMIC_DISPATCH(BoxMeanRows)
    (p, step, size_t(width), size_t(height), size_t(anchorX), size_t(anchorY), scratch->data);
    return kPlaneOk;
}

int DilateInPlace(uint8_t *p, int step, int width, int height, const uint8_t *mask, int maskWidth,
                  int maskHeight, int anchorX, int anchorY, PlaneScratch *scratch) {
    if (int st = CheckDilate(p, step, width, height, mask, maskWidth, maskHeight, anchorX, anchorY,
                             scratch))
        return st;
    if (int st = ReservePlaneScratch(scratch, DilateScratchBytes(width, maskWidth, anchorY)))
        return st;
    HWY_DYNAMIC_DISPATCH(DilateRows)
    (p, step, size_t(width), size_t(height), mask, size_t(maskWidth), size_t(maskHeight),
     size_t(anchorX), size_t(anchorY), scratch->data);
    return kPlaneOk;
}

int ThresholdGreaterInPlace(uint8_t *p, int step, int width, int height, int threshold, int value) {
    if (int st = CheckInPlace(p, step, width, height)) return st;
    const Extent e = Flatten(width, height, step == width);
    HWY_DYNAMIC_DISPATCH(ThresholdRows)
    (p, step, e.width, e.height, uint8_t(threshold), uint8_t(value));
    return kPlaneOk;
}

int CopyPlane(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height) {
    if (int st = CheckUnary(s, sStep, d, dStep, width, height)) return st;
    const Extent e = Flatten(width, height, sStep == width && dStep == width);
    HWY_DYNAMIC_DISPATCH(CopyRows)(s, sStep, d, dStep, e.width, e.height);
    return kPlaneOk;
}

int FillPlane(int value, uint8_t *d, int dStep, int width, int height) {
    if (int st = CheckInPlace(d, dStep, width, height)) return st;
    const Extent e = Flatten(width, height, dStep == width);
    HWY_DYNAMIC_DISPATCH(FillRows)(uint8_t(value), d, dStep, e.width, e.height);
    return kPlaneOk;
}

int UpdateMotionMask(const MotionPlanes &planes, int step, int width, int height, int threshold,
                     PlaneScratch *scratch) {
    if (int st = CheckMotionMask(planes, step, width, height, scratch)) return st;
    if (int st = ReservePlaneScratch(scratch, MotionMaskScratchBytes(size_t(width)))) return st;
    HWY_DYNAMIC_DISPATCH(UpdateMotionMaskRows)
    (planes, step, size_t(width), size_t(height), uint8_t(threshold), scratch->data);
    return kPlaneOk;
}

int MotionAdaptiveLuma(const MotionLumaPlanes &planes, int step, int width, int height,
                       int threshold, PlaneScratch *scratch) {
    if (int st = CheckMotionLuma(planes, step, width, height, scratch)) return st;
    if (int st = ReservePlaneScratch(scratch, MotionLumaScratchBytes(size_t(width)))) return st;
    HWY_DYNAMIC_DISPATCH(MotionAdaptiveLumaRows)
    (planes, step, size_t(width), size_t(height), uint8_t(threshold), scratch->data);
    return kPlaneOk;
}

int ReconstructLuma(const uint8_t *mask, uint8_t *prevLuma, uint8_t *luma, uint8_t *outLuma,
                    int step, int width, int height, bool writeBack) {
    if (int st = CheckLuma(mask, prevLuma, luma, outLuma, step, width, height)) return st;
    HWY_DYNAMIC_DISPATCH(ReconstructLumaRows)
    (mask, prevLuma, luma, outLuma, step, size_t(width), size_t(height), writeBack);
    return kPlaneOk;
}

int ReconstructChroma(const uint8_t *mask, int maskStep, uint8_t *prevCb, uint8_t *prevCr,
                      uint8_t *cb, uint8_t *cr, uint8_t *outCb, uint8_t *outCr, int step,
                      int lumaWidth, int lumaHeight, bool writeBack) {
    if (int st = CheckChroma(mask, maskStep, prevCb, prevCr, cb, cr, outCb, outCr, step, lumaWidth,
                             lumaHeight))
        return st;
    HWY_DYNAMIC_DISPATCH(ReconstructChromaRows)
    (mask, maskStep, prevCb, prevCr, cb, cr, outCb, outCr, step, size_t(lumaWidth),
     size_t(lumaHeight), writeBack);
    return kPlaneOk;
}

int AdvanceHistory(uint8_t *prev, uint8_t *cur, const uint8_t *out, int step, int width, int height,
                   bool writeBack) {
    if (int st = CheckHistory(prev, cur, out, step, width, height)) return st;
    const Extent e = Flatten(width, height, step == width);
    HWY_DYNAMIC_DISPATCH(AdvanceHistoryRows)(prev, cur, out, step, e.width, e.height, writeBack);
    return kPlaneOk;
}

int PassThroughHistory(uint8_t *prev, uint8_t *cur, uint8_t *out, int step, int width, int height,
                       bool writeBack) {
    if (int st = CheckHistory(prev, cur, out, step, width, height)) return st;
    const Extent e = Flatten(width, height, step == width);
    HWY_DYNAMIC_DISPATCH(PassThroughHistoryRows)
    (prev, cur, out, step, e.width, e.height, writeBack);
    return kPlaneOk;
}

int MirrorRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel) {
    if (int st = CheckMirror(src, dst, width, bytesPerPixel)) return st;
    HWY_DYNAMIC_DISPATCH(MirrorRowPixels)(src, dst, size_t(width), size_t(bytesPerPixel));
    return kPlaneOk;
}

}  // namespace planeops
#endif  // HWY_ONCE
