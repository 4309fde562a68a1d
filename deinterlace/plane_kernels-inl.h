// Vector pieces of the plane operations shared by the files that compile
// kernels from them once per Highway target (plane_ops.cpp, motion_kernels.cpp):
// the per-vector results, the point operations over rows and the row kernels
// of the 5 x 5 windows. Included by each such file inside its per-target
// pass, so it has no include guard of its own but Highway's toggle.
#if defined(VANTORDEC_DEINTERLACE_PLANE_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VANTORDEC_DEINTERLACE_PLANE_KERNELS_INL_H_
#undef VANTORDEC_DEINTERLACE_PLANE_KERNELS_INL_H_
#else
#define VANTORDEC_DEINTERLACE_PLANE_KERNELS_INL_H_
#endif

#include <algorithm>
#include <cstring>

#include "deinterlace/plane_internal.h"
#include "hwy/highway.h"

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

inline void AbsDiffRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep, uint8_t *d,
                 ptrdiff_t dStep, size_t width, size_t height) {
    CombineRows(a, aStep, b, bStep, d, dStep, width, height, AbsDiffOp());
}

inline void AverageRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep, uint8_t *d,
                 ptrdiff_t dStep, size_t width, size_t height) {
    CombineRows(a, aStep, b, bStep, d, dStep, width, height, AverageHalfEvenOp());
}

inline void OrRows(const uint8_t *a, ptrdiff_t aStep, const uint8_t *b, ptrdiff_t bStep, uint8_t *d,
            ptrdiff_t dStep, size_t width, size_t height) {
    CombineRows(a, aStep, b, bStep, d, dStep, width, height, OrOp());
}

inline void OrInPlaceRows(const uint8_t *s, ptrdiff_t sStep, uint8_t *d, ptrdiff_t dStep, size_t width,
                   size_t height) {
    CombineRows(s, sStep, d, dStep, d, dStep, width, height, OrOp());
}

inline void ThresholdRows(uint8_t *p, ptrdiff_t step, size_t width, size_t height, uint8_t threshold,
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

inline void CopyRows(const uint8_t *s, ptrdiff_t sStep, uint8_t *d, ptrdiff_t dStep, size_t width,
              size_t height) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    for (size_t y = 0; y < height; ++y, s += sStep, d += dStep) {
        size_t x = 0;
        for (; x + N <= width; x += N) hn::StoreU(hn::LoadU(d8, s + x), d8, d + x);
        for (; x < width; ++x) d[x] = s[x];
    }
}

inline void FillRows(uint8_t value, uint8_t *d, ptrdiff_t dStep, size_t width, size_t height) {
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

}  // namespace HWY_NAMESPACE
}  // namespace planeops
HWY_AFTER_NAMESPACE();

#endif  // VANTORDEC_DEINTERLACE_PLANE_KERNELS_INL_H_ toggle
