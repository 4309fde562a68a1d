// The fused steps of the deinterlacing filter, compiled once per processor
// target with Highway: the motion mask and the luma's reconstruction and
// history in one pass over the rows, the chroma's reconstruction, and the
// histories of planes passed through; with the entry points that check the
// arguments and call the target that SelectPlaneOpsCodePath() picked.

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "deinterlace/plane_internal.h"
#include "deinterlace/plane_ops.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "deinterlace/motion_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "hwy/cache_control.h"
#include "deinterlace/plane_kernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace planeops {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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
    const uint8_t *orRow = s.orRows[m % kMotionRing];
    // The frame columns 0, 1, W - 2 and W - 1 are blended in before the store,
    // in the first and the last vectors: bytes stored over vectors just stored
    // would keep the row maxima's loads below waiting until every one of those
    // stores had left the store buffer. Lane i holds columns 2i and 2i + 1.
    const bool blend = lanes + N < 65536;  // lane numbers fit the 16-bit lanes
    const V16 lowsBefore = hn::Set(d16, uint16_t((width - 1) / 2));
    const V16 highsBefore = hn::Set(d16, uint16_t((width - 2) / 2));
    const V16 zero = hn::Zero(d16), lowByte = hn::Set(d16, 0x00FF), highByte = hn::Set(d16, 0xFF00);
    for (size_t k = 0; k < lanes; k += N) {
        const V16 common = hn::Add(hn::Add(hn::LoadU(d16, odd + k - 1), hn::LoadU(d16, even + k)),
                                   hn::Add(hn::LoadU(d16, odd + k), hn::LoadU(d16, even + k + 1)));
        const V16 meanEven = hn::MulHigh(hn::Add(common, hn::LoadU(d16, even + k - 1)), factor);
        const V16 meanOdd = hn::MulHigh(hn::Add(common, hn::LoadU(d16, odd + k + 1)), factor);
        V16 mean = hn::Or(meanEven, hn::ShiftLeft<8>(meanOdd));
        if (blend && (k == 0 || 2 * (k + N) + 2 > width)) {
            const V16 i = hn::Iota(d16, uint16_t(k));
            const auto interior = hn::Gt(i, zero);
            const V16 keepLow = hn::VecFromMask(d16, hn::And(interior, hn::Lt(i, lowsBefore)));
            const V16 keepHigh = hn::VecFromMask(d16, hn::And(interior, hn::Lt(i, highsBefore)));
            const V16 keep = hn::Or(hn::And(keepLow, lowByte), hn::And(keepHigh, highByte));
            mean = hn::Or(hn::And(mean, keep), hn::AndNot(keep, hn::LoadU(d16, AsLanes(orRow) + k)));
        }
        hn::StoreU(mean, d16, AsLanes(out) + k);
    }
    if (!blend)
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

// FinalRowPair into two scratch rows, in whole vectors from column 0 (past the
// row's end, within the scratch pitch), the frame columns blended into the
// first and last vectors. The rows are read again right away, a vector at a
// time from column 0: each of those loads then finds one store of the same
// bytes to take its data from, where stores at column 2 and bytes stored
// apart would keep it waiting until they had all left the store buffer.
HWY_INLINE void FinalRowPairInScratch(const MotionScratch &s, size_t y, size_t width,
                                      uint8_t threshold, uint8_t *out0, uint8_t *out1) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const uint8_t *r0 = s.rowMax[(y - 2) % kMotionRing], *r1 = s.rowMax[(y - 1) % kMotionRing],
                  *r2 = s.rowMax[y % kMotionRing], *r3 = s.rowMax[(y + 1) % kMotionRing],
                  *r4 = s.rowMax[(y + 2) % kMotionRing], *r5 = s.rowMax[(y + 3) % kMotionRing];
    const uint8_t *or0 = s.orRows[y % kMotionRing], *or1 = s.orRows[(y + 1) % kMotionRing];
    const V8 t = hn::Set(d8, threshold), v255 = hn::Set(d8, 255);
    for (size_t x = 0; x < width; x += N) {
        const V8 shared = hn::Max(hn::Max(hn::LoadU(d8, r1 + x), hn::LoadU(d8, r2 + x)),
                                  hn::Max(hn::LoadU(d8, r3 + x), hn::LoadU(d8, r4 + x)));
        V8 m0 = ThresholdV(hn::Max(shared, hn::LoadU(d8, r0 + x)), t, v255);
        V8 m1 = ThresholdV(hn::Max(shared, hn::LoadU(d8, r5 + x)), t, v255);
        if (x < 2 || x + N + 2 > width) {
            // Columns 0, 1 and W - 2 on. FirstN takes counts up to N: some
            // targets compare lane numbers in the lane type.
            const size_t interiorLanes = x + 2 < width ? std::min(width - 2 - x, N) : 0;
            const auto frame = hn::Or(hn::FirstN(d8, x < 2 ? std::min(2 - x, N) : 0),
                                      hn::Not(hn::FirstN(d8, interiorLanes)));
            m0 = hn::IfThenElse(frame, ThresholdV(hn::LoadU(d8, or0 + x), t, v255), m0);
            m1 = hn::IfThenElse(frame, ThresholdV(hn::LoadU(d8, or1 + x), t, v255), m1);
        }
        hn::StoreU(m0, d8, out0 + x);
        hn::StoreU(m1, d8, out1 + x);
    }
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

// ---- The luma in one pass ----------------------------------------------------------
//
// The mask pass above, with each difference plane its own history, and the
// reconstruction and history of the luma folded into it: a row of the picture
// is copied to outLuma (and an upper row written back) right after the mask
// pass has read it, and lower row n is rebuilt in place in prevLuma as soon as
// mask row h + 3 + n is final, while the rows it reads are still in cache.

// Rows that nothing later in the call reads are stored past the cache when
// the planes are large enough and the row is aligned for it, so the stores do
// not first read what they replace. Between two pictures the decoder and the
// conversion run through several pictures' worth of memory, so from D1 up the
// filter's eleven planes do not stay in cache from one call to the next
// anyway: streaming them costs nothing, and saves the reads of the lines they
// replace (in the pipeline a D1 picture's filter took about a tenth less).
// Planes below kStreamPlaneBytes (CIF and smaller) are left to the cache, where
// with the decoder's own they still fit.
constexpr size_t kStreamPlaneBytes = size_t(1) << 18;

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

// ---- The upper mask rows as bits ---------------------------------------------------
//
// Lower row n is rebuilt half a picture after mask row n was made, by which
// time that row has long left the cache (the mask plane is stored past it).
// So the upper rows' "moving" (== 255) decisions are also kept as bits, one
// bit per sample of the row's whole vectors, in scratch: an eighth of the
// bytes, which stay in cache until the rebuild reads them. The samples past the
// last whole vector are read from the plane. Targets whose vectors have fewer
// than 8 lanes read the plane throughout.

HWY_INLINE bool UsesMaskBits() {
    const size_t N = hn::Lanes(D8());
    return N >= 8 && N % 8 == 0;
}

HWY_INLINE void StoreMovingBits(const uint8_t *maskRow, uint8_t *bits, size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 v255 = hn::Set(d8, 255);
    for (size_t x = 0; x + N <= width; x += N)
        hn::StoreMaskBits(d8, hn::Eq(hn::LoadU(d8, maskRow + x), v255), bits + x / 8);
}

// One lower row rebuilt in place: where moving, the floor average of the two
// upper rows around it; elsewhere it stays, and vectors without a moving sample
// are not stored at all. The output goes to writeBack too, when there is one.
// The upper mask row's decisions come from upperBits where it is not null.
HWY_INLINE void RebuildLowerRow(const uint8_t *maskUpper, const uint8_t *upperBits,
                                const uint8_t *maskLower, const uint8_t *above,
                                const uint8_t *below, uint8_t *row, uint8_t *writeBack,
                                size_t width) {
    const D8 d8;
    const size_t N = hn::Lanes(d8);
    const V8 v255 = hn::Set(d8, 255);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        auto moving = upperBits ? hn::LoadMaskBits(d8, upperBits + x / 8)
                                : hn::Eq(hn::LoadU(d8, maskUpper + x), v255);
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
    uint8_t *bits;  // null, or the upper rows' bits, bitPitch bytes a row
    size_t bitPitch;

    const uint8_t *BitsOf(size_t n) const { return bits ? bits + n * bitPitch : nullptr; }

    // Row y of a plane in field order (diff, avgDiff, mask).
    template <typename T>
    T *Row(T *plane, size_t y) const {
        return plane + ptrdiff_t(y) * step;
    }
    // Field row y of a picture plane (luma, prevLuma, outLuma, writeBack).
    template <typename T>
    T *Pic(T *plane, size_t y) const {
        return plane + FieldRowOffset(m.layout, ptrdiff_t(y), ptrdiff_t(height), step);
    }

    // Row y once the mask pass has read it: copied to outLuma, and written back
    // where the output is the previous picture's row. With an odd height the
    // last two rows belong to no rule and take outLuma's old rows.
    void AdvanceRow(size_t y) const {
        uint8_t *prev = Pic(m.prevLuma, y), *out = Pic(m.outLuma, y);
        uint8_t *back = m.writeBack ? Pic(m.writeBack, y) : nullptr;
        if (height % 2 && y + 2 >= height) {
            std::memcpy(prev, out, width);
            std::memcpy(out, Pic(m.luma, y), width);
            if (back) std::memcpy(back, prev, width);
            return;
        }
        CopyRowStreaming(Pic(m.luma, y), out, width, stream);
        if (back && (y < h || (height % 2 == 0 && y == height - 1))) std::memcpy(back, prev, width);
    }

    // Lower row n, with mask row h + 3 + n (null past the plane) final.
    void Rebuild(size_t n, const uint8_t *maskLower) const {
        RebuildLowerRow(Row(m.mask, n), BitsOf(n), maskLower, Pic(m.prevLuma, n),
                        Pic(m.prevLuma, n + 1), Pic(m.prevLuma, h + n),
                        m.writeBack ? Pic(m.writeBack, h + n) : nullptr, width);
    }
    void Rebuild(size_t n) const {
        const size_t lower = h + 3 + n;
        Rebuild(n, lower < height ? Row(m.mask, lower) : nullptr);
    }
};

// The rows the pass reads first (luma, prevLuma, diff) are asked for about
// this many bytes ahead, in whole rows.
constexpr size_t kPrefetchBytes = 2816;
HWY_INLINE void PrefetchRow(const uint8_t *p, size_t width) {
    for (size_t x = 0; x < width; x += 64) hwy::Prefetch(p + x);
}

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
    uint8_t *const bits = UsesMaskBits() ? scratch + MotionLumaScratchBytes(width) : nullptr;
    const LumaPass pass{m,     step, width, height, height >> 1, width * height >= kStreamPlaneBytes,
                        bits, MaskBitsRowPitch(width)};
    // Mask row y of the upper field, once final, as bits too.
    auto keepBits = [&](size_t y, const uint8_t *maskRow) {
        if (bits && y < pass.h) StoreMovingBits(maskRow, bits + y * pass.bitPitch, width);
    };
    auto row = [step](auto *plane, size_t y) { return plane + ptrdiff_t(y) * step; };
    AbsDiffRows(pass.Pic(m.luma, 0), 0, pass.Pic(m.prevLuma, 0), 0, diffRows[0], 0, width, 1);
    pass.AdvanceRow(0);
    size_t nextFinal = 2;  // the first interior mask row not written yet
    size_t nextLower = 0;  // the first lower row not rebuilt yet
    // Lower row n waits for mask row h + 3 + n, which is `maskRow` for y.
    auto rebuildFor = [&](size_t y, const uint8_t *maskRow) {
        if (y < pass.h + 3 || y - pass.h - 3 + 1 >= pass.h) return;
        const size_t n = y - pass.h - 3;
        pass.Rebuild(n, maskRow);
        nextLower = n + 1;
    };
    const size_t ahead = (kPrefetchBytes + width - 1) / width;
    for (size_t k = 0; k < height; ++k) {
        uint8_t *orRow = s.orRows[k % kMotionRing];
        if (k + 1 + ahead < height) {
            PrefetchRow(pass.Pic(m.luma, k + 1 + ahead), width);
            PrefetchRow(pass.Pic(m.prevLuma, k + 1 + ahead), width);
            PrefetchRow(row(m.diff, k + 1 + ahead), width);
        }
        if (k + 1 < height) {
            OrRowOwnHistory(pass.Pic(m.luma, k + 1), pass.Pic(m.prevLuma, k + 1), diffRows[k % 2],
                            diffRows[(k + 1) % 2], row(m.diff, k), row(m.diff, k + 1),
                            row(m.avgDiff, k), orRow, width, pass.stream);
            pass.AdvanceRow(k + 1);
        } else {
            OrRowOwnHistoryLast(diffRows[k % 2], row(m.diff, k), row(m.avgDiff, k), orRow, width);
        }
        if (k < 2) {
            FrameMeanRow(s, k, width);
            FrameFinalRow(s, k, width, threshold, row(m.mask, k));
            keepBits(k, row(m.mask, k));
        }
        if (k >= 4) MeanRow(s, k - 2, width);
        for (; k >= 4 && nextFinal + 1 <= k - 4; nextFinal += 2) {
            FinalRowPairInScratch(s, nextFinal, width, threshold, finalRows[0], finalRows[1]);
            for (size_t i = 0; i < 2; ++i) {
                keepBits(nextFinal + i, finalRows[i]);
                rebuildFor(nextFinal + i, finalRows[i]);
                CopyRowStreaming(finalRows[i], row(m.mask, nextFinal + i), width, pass.stream);
            }
        }
    }
    FinishMaskRows(s, nextFinal, width, height, threshold, m.mask, step);
    hwy::FlushStream();
    for (size_t y = nextFinal; y < pass.h; ++y) keepBits(y, row(m.mask, y));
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
                           bool writeBack, FieldLayout layout) {
    const size_t cw = lumaWidth >> 1, ch = lumaHeight >> 1, q = lumaHeight >> 2;
    const size_t h = lumaHeight >> 1;
    // Field row y of a chroma plane.
    auto row = [step, layout, ch](auto *plane, size_t y) {
        return plane + FieldRowOffset(layout, ptrdiff_t(y), ptrdiff_t(ch), step);
    };
    auto advance = [&](size_t y) {
        AdvanceRow(row(prevCb, y), row(cb, y), row(outCb, y), cw, writeBack);
        AdvanceRow(row(prevCr, y), row(cr, y), row(outCr, y), cw, writeBack);
    };
    auto passThrough = [&](size_t y) {
        PassThroughRow(row(prevCb, y), row(cb, y), row(outCb, y), cw, writeBack);
        PassThroughRow(row(prevCr, y), row(cr, y), row(outCr, y), cw, writeBack);
    };
    const bool rowQLast = ch == 2 * q + 1;
    // The mask rows are read every other row, a pattern the processor does not
    // fetch ahead by itself; they are asked for a few rule rows ahead.
    constexpr size_t kMaskAhead = 2;
    for (size_t n = 0; n + q + 2 <= ch; ++n) {
        if (n + kMaskAhead + q + 2 <= ch) {
            PrefetchRow(mask + ptrdiff_t(2 * (n + kMaskAhead)) * maskStep, lumaWidth);
            PrefetchRow(mask + ptrdiff_t(h + 2 * (n + kMaskAhead)) * maskStep, lumaWidth);
        }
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

}  // namespace HWY_NAMESPACE
}  // namespace planeops
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace planeops {

HWY_EXPORT(MotionAdaptiveLumaRows);
HWY_EXPORT(ReconstructChromaRows);
HWY_EXPORT(AdvanceHistoryRows);
HWY_EXPORT(PassThroughHistoryRows);

int MotionAdaptiveLuma(const MotionLumaPlanes &planes, int step, int width, int height,
                       int threshold, PlaneScratch *scratch) {
    if (int st = CheckMotionLuma(planes, step, width, height, scratch)) return st;
    const size_t bytes = MotionLumaScratchBytes(size_t(width)) +
                         MaskBitsRowPitch(size_t(width)) * (size_t(height) >> 1);
    if (int st = ReservePlaneScratch(scratch, bytes)) return st;
    HWY_DYNAMIC_DISPATCH(MotionAdaptiveLumaRows)
    (planes, step, size_t(width), size_t(height), uint8_t(threshold), scratch->data);
    return kPlaneOk;
}

int ReconstructChroma(const uint8_t *mask, int maskStep, uint8_t *prevCb, uint8_t *prevCr,
                      uint8_t *cb, uint8_t *cr, uint8_t *outCb, uint8_t *outCr, int step,
                      int lumaWidth, int lumaHeight, bool writeBack, FieldLayout layout) {
    if (int st = CheckChroma(mask, maskStep, prevCb, prevCr, cb, cr, outCb, outCr, step, lumaWidth,
                             lumaHeight, layout))
        return st;
    HWY_DYNAMIC_DISPATCH(ReconstructChromaRows)
    (mask, maskStep, prevCb, prevCr, cb, cr, outCb, outCr, step, size_t(lumaWidth),
     size_t(lumaHeight), writeBack, layout);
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

}  // namespace planeops
#endif  // HWY_ONCE
