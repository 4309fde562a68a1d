// The plain definitions of the plane operations: one sample at a time, no
// vectors. The SIMD versions are checked against these, and the filter's
// reference path runs on them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "deinterlace/plane_internal.h"
#include "deinterlace/plane_ops.h"

namespace planeops {
namespace reference {
namespace {

// Visits samples row by row, left to right, and calls fn(x, y) once for each. Callers run their
// argument checks first, so width and height are at least 1 here.
template <typename Fn>
void ForEachSample(int width, int height, Fn fn) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) fn(x, y);
}

// The windowed operations compute each output row into a ring of anchorY + 1
// rows and put a row back once no later window can read its old samples:
// source row r is last read by output row r + anchorY.
template <typename RowFn>
int WindowedInPlace(uint8_t *p, int step, int width, int height, int anchorY, PlaneScratch *scratch,
                    RowFn computeRow) {
    // One row more than the anchor row: an output row must wait until the windows of the next
    // anchorY rows have read the old samples it replaces. With anchorY 2 the ring has 3 slots, and
    // output rows 0, 1, 2, 3 use slots 0, 1, 2, 0.
    const int ringRows = anchorY + 1;
    const size_t pitch = ScratchRowPitch(size_t(width));
    // Reserved before the ring rows are addressed, because a growable scratch may get a new data
    // pointer here. A refusal returns before p is touched.
    if (int st = ReservePlaneScratch(scratch, pitch * size_t(ringRows))) return st;
    auto ringRow = [&](int y) { return ScratchRow(scratch->data, pitch, size_t(y % ringRows)); };
    for (int y = 0; y < height; ++y) {
        computeRow(y, ringRow(y));
        // Output row y has just been computed, so source row y - anchorY has had its last reader.
        // With anchorY 2, row 0 is put back after row 2 is computed, which frees slot 0 for row 3.
        // With anchorY 0 each row goes back at once.
        if (y >= anchorY)
            std::memcpy(RowAt(p, step, y - anchorY), ringRow(y - anchorY), size_t(width));
    }
    // The last anchorY rows are still only in the ring, because the loop above stops at row height
    // - 1 - anchorY. The lower bound 0 covers a region with fewer rows than anchorY, where the
    // loop above put nothing back.
    for (int y = std::max(0, height - anchorY); y < height; ++y)
        std::memcpy(RowAt(p, step, y), ringRow(y), size_t(width));
    return kPlaneOk;
}

}  // namespace

int AbsDiff(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
            int width, int height) {
    // A check returns kPlaneOk, which is 0, when all is well, so the condition holds only for a
    // failure and the status is passed on before any write.
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    ForEachSample(width, height, [&](int x, int y) {
        RowAt(d, dStep, y)[x] = AbsDiffSample(RowAt(a, aStep, y)[x], RowAt(b, bStep, y)[x]);
    });
    return kPlaneOk;
}

int AddScaled(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
              int width, int height, int scaleFactor) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    // Tested after the arguments, so a call with both a bad plane and an unsupported factor
    // reports the plane.
    if (scaleFactor != 1) return kPlaneUnsupported;
    ForEachSample(width, height, [&](int x, int y) {
        // Ties go to the even value: samples 1 and 2 have the sum 3 and give (3 + 1) >> 1 = 2,
        // while 2 and 3 have the sum 5 and give (5 + 0) >> 1 = 2.
        RowAt(d, dStep, y)[x] = AverageHalfEvenSample(RowAt(a, aStep, y)[x], RowAt(b, bStep, y)[x]);
    });
    return kPlaneOk;
}

int BitOr(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
          int width, int height) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    ForEachSample(width, height, [&](int x, int y) {
        RowAt(d, dStep, y)[x] = uint8_t(RowAt(a, aStep, y)[x] | RowAt(b, bStep, y)[x]);
    });
    return kPlaneOk;
}

int BitOrInPlace(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height) {
    if (int st = CheckUnary(s, sStep, d, dStep, width, height)) return st;
    ForEachSample(width, height,
                  [&](int x, int y) { RowAt(d, dStep, y)[x] |= RowAt(s, sStep, y)[x]; });
    return kPlaneOk;
}

int BoxMean5x5InPlace(uint8_t *p, int step, int width, int height, int windowWidth,
                      int windowHeight, int anchorX, int anchorY, PlaneScratch *scratch) {
    if (int st =
            CheckMean(p, step, width, height, windowWidth, windowHeight, anchorX, anchorY, scratch))
        return st;
    // computeRow reads p directly and writes only to the ring row, so each sum sees the samples as
    // they were before the call, although the result ends up in the same plane.
    return WindowedInPlace(p, step, width, height, anchorY, scratch, [&](int y, uint8_t *out) {
        for (int x = 0; x < width; ++x) {
            unsigned sum = 0;
            for (int i = 0; i < 5; ++i) {
                // Row i of the window, moved left by anchorX. For samples near the region's edge
                // this points outside the region, so the caller must own those samples too.
                const uint8_t *row = RowAt(p, step, y - anchorY + i) + x - anchorX;
                for (int j = 0; j < 5; ++j) sum += row[j];
            }
            // The sum is at most 25 * 255 = 6375, which gives 255, so the result fits a byte. The
            // result is floored: a sum of 24 gives 0 and a sum of 25 gives 1.
            out[x] = Mean25Sample(sum);
        }
    });
}

int DilateInPlace(uint8_t *p, int step, int width, int height, const uint8_t *mask, int maskWidth,
                  int maskHeight, int anchorX, int anchorY, PlaneScratch *scratch) {
    if (int st = CheckDilate(p, step, width, height, mask, maskWidth, maskHeight, anchorX, anchorY,
                             scratch))
        return st;
    return WindowedInPlace(p, step, width, height, anchorY, scratch, [&](int y, uint8_t *out) {
        for (int x = 0; x < width; ++x) {
            // 0 is the lowest sample value, so it never hides a larger one; the result stays 0
            // only if every sample under the mask is 0.
            uint8_t m = 0;
            for (int i = 0; i < maskHeight; ++i) {
                const uint8_t *row = RowAt(p, step, y - anchorY + i) + x - anchorX;
                for (int j = 0; j < maskWidth; ++j)
                    if (mask[i * maskWidth + j]) m = std::max(m, row[j]);
            }
            out[x] = m;
        }
    });
}

int ThresholdGreaterInPlace(uint8_t *p, int step, int width, int height, int threshold, int value) {
    if (int st = CheckInPlace(p, step, width, height)) return st;
    // Only the low 8 bits are kept, so a threshold of 256 acts as 0 and a value of -1 as 255.
    const uint8_t t = uint8_t(threshold), v = uint8_t(value);
    ForEachSample(width, height, [&](int x, int y) {
        uint8_t &s = RowAt(p, step, y)[x];
        s = ThresholdSample(s, t, v);
    });
    return kPlaneOk;
}

int CopyPlane(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height) {
    if (int st = CheckUnary(s, sStep, d, dStep, width, height)) return st;
    ForEachSample(width, height,
                  [&](int x, int y) { RowAt(d, dStep, y)[x] = RowAt(s, sStep, y)[x]; });
    return kPlaneOk;
}

int FillPlane(int value, uint8_t *d, int dStep, int width, int height) {
    if (int st = CheckInPlace(d, dStep, width, height)) return st;
    ForEachSample(width, height, [&](int x, int y) { RowAt(d, dStep, y)[x] = uint8_t(value); });
    return kPlaneOk;
}

// ---- The fused steps, written as the chains they stand for --------------------

int UpdateMotionMask(const MotionPlanes &m, int step, int width, int height, int threshold,
                     PlaneScratch *scratch) {
    // A full 5 x 5 square of ones, packed 5 bytes to a row as DilateInPlace expects its mask. From
    // here on st carries the first failure and each later step runs only while it is 0.
    uint8_t dilationMask[25];
    int st = reference::FillPlane(1, dilationMask, 5, 5, 5);
    if (!st) st = reference::AbsDiff(m.luma, step, m.prevLuma, step, m.diff, step, width, height);
    // The pair averages need a row y + 1, and height - 1 must be at least 1 for AddScaled.
    if (!st && height < 2) st = kPlaneBadSize;
    if (!st)
        st = reference::AddScaled(m.diff, step, RowAt(m.diff, step, 1), step, m.avgDiff, step,
                                  width, height - 1, 1);
    // Runs over the full height, so row height - 1 of avgDiff takes part with whatever it held
    // before the call; AddScaled above stops one row earlier.
    if (!st) st = reference::BitOr(m.prevDiff, step, m.avgDiff, step, m.mask, step, width, height);
    if (!st) st = reference::BitOrInPlace(m.prevAvgDiff, step, m.mask, step, width, height);
    // An interior of fewer than one sample fails here, as the mean would.
    if (!st && (width < 5 || height < 5)) st = kPlaneBadSize;
    // The windows reach 2 samples to each side, so starting at (2, 2) with 4 fewer rows and
    // columns keeps all reads inside the mask plane. At width 5 the interior is one column wide
    // and reads columns 0 to 4. The 2-sample border is never averaged or dilated, yet the windows
    // do read its ORed values.
    uint8_t *interior = st ? nullptr : RowAt(m.mask, step, 2) + 2;
    if (!st)
        st = reference::BoxMean5x5InPlace(interior, step, width - 4, height - 4, 5, 5, 2, 2,
                                          scratch);
    if (!st)
        st = reference::DilateInPlace(interior, step, width - 4, height - 4, dilationMask, 5, 5, 2,
                                      2, scratch);
    // Covers the border as well as the interior. Samples at or below the threshold keep their
    // value, so the mask is not purely 0 or 255, and readers must compare with 255 rather than
    // test for non-zero.
    if (!st) st = reference::ThresholdGreaterInPlace(m.mask, step, width, height, threshold, 255);
    // The history is replaced only now, since the mask above was built from the previous prevDiff
    // and prevAvgDiff.
    if (!st) st = reference::CopyPlane(m.diff, step, m.prevDiff, step, width, height);
    if (!st) st = reference::CopyPlane(m.avgDiff, step, m.prevAvgDiff, step, width, height);
    return st;
}

// The difference planes are their own history here, so the chain ORs the old
// differences into the mask before it replaces them; the OR does not depend on
// the order. The windows' scratch is reserved first, so that no refusal comes
// after the history has been written.
static int StackedMotionAdaptiveLuma(const MotionLumaPlanes &m, int step, int width, int height,
                              int threshold, PlaneScratch *scratch) {
    // Three rows, because both windows use anchor row 2 and WindowedInPlace keeps anchorY + 1
    // rows.
    if (int st = ReservePlaneScratch(scratch, ScratchRowPitch(size_t(width)) * 3)) return st;
    uint8_t dilationMask[25];
    int st = reference::FillPlane(1, dilationMask, 5, 5, 5);
    // The old avgDiff rows are the pair averages of the old diff rows.
    if (!st)
        st = reference::AddScaled(m.diff, step, RowAt(m.diff, step, 1), step, m.avgDiff, step,
                                  width, height - 1, 1);
    // Has to come before the AbsDiff below, which overwrites the previous diff in the same plane.
    // The mask takes the old diff and both old and new averages, but not the new diff itself; that
    // one enters with the next call.
    if (!st) st = reference::BitOr(m.diff, step, m.avgDiff, step, m.mask, step, width, height);
    if (!st) st = reference::AbsDiff(m.luma, step, m.prevLuma, step, m.diff, step, width, height);
    if (!st)
        st = reference::AddScaled(m.diff, step, RowAt(m.diff, step, 1), step, m.avgDiff, step,
                                  width, height - 1, 1);
    if (!st) st = reference::BitOrInPlace(m.avgDiff, step, m.mask, step, width, height);
    uint8_t *interior = RowAt(m.mask, step, 2) + 2;
    if (!st)
        st = reference::BoxMean5x5InPlace(interior, step, width - 4, height - 4, 5, 5, 2, 2,
                                          scratch);
    if (!st)
        st = reference::DilateInPlace(interior, step, width - 4, height - 4, dilationMask, 5, 5, 2,
                                      2, scratch);
    if (!st) st = reference::ThresholdGreaterInPlace(m.mask, step, width, height, threshold, 255);
    if (st) return st;
    // The lower rows read only upper rows and themselves: rebuilt in place.
    const int h = height >> 1;
    // Writes rows h to 2h - 2 and reads rows n and n + 1, at most h - 1, so no source row is
    // overwritten. With height 10, h is 5 and n runs from 0 to 3: row 5 is made from rows 0 and 1,
    // row 8 from rows 3 and 4.
    for (int n = 0; n + 1 < h; ++n) {
        const uint8_t *upper = RowAt(m.mask, step, n);
        // The lower-field mask row runs out before the loop does. With height 10 it is row 8 for n
        // = 0 and row 9 for n = 1; for n = 2 and 3 it would lie past the plane, and the upper row
        // alone decides.
        const uint8_t *lower = h + 3 + n < height ? RowAt(m.mask, step, h + 3 + n) : nullptr;
        const uint8_t *a = RowAt(m.prevLuma, step, n);
        const uint8_t *b = RowAt(m.prevLuma, step, n + 1);
        uint8_t *out = RowAt(m.prevLuma, step, h + n);
        for (int x = 0; x < width; ++x) {
            const bool moving = upper[x] == 255 || (lower && lower[x] == 255);
            // Samples that are not moving need no write, because prevLuma already holds the value
            // the output should have. The average rounds down, unlike the half-to-even one used
            // for the differences.
            if (moving) out[x] = AverageFloorSample(a[x], b[x]);
        }
    }
    // With an odd height the loop ends at row height - 3, so the last two rows come from the
    // previous output. This must happen before outLuma is overwritten with luma below. With height
    // 9, h is 4, rows 4 to 6 are handled by the loop, and rows 7 and 8 are taken here.
    if (height % 2)
        reference::CopyPlane(RowAt(m.outLuma, step, height - 2), step,
                             RowAt(m.prevLuma, step, height - 2), step, width, 2);
    // Must precede the writeBack copy: writeBack may be luma's own memory, and luma would then
    // already hold the output.
    reference::CopyPlane(m.luma, step, m.outLuma, step, width, height);
    if (m.writeBack) reference::CopyPlane(m.prevLuma, step, m.writeBack, step, width, height);
    return kPlaneOk;
}

static int StackedReconstructChroma(const uint8_t *mask, int maskStep, uint8_t *prevCb,
                                    uint8_t *prevCr, uint8_t *cb, uint8_t *cr, uint8_t *outCb,
                                    uint8_t *outCr, int step, int lumaWidth, int lumaHeight,
                                    bool writeBack) {
    const int cw = lumaWidth >> 1, ch = lumaHeight >> 1, q = lumaHeight >> 2;
    const int h = lumaHeight >> 1;
    reference::CopyPlane(prevCb, step, outCb, step, cw, q);
    reference::CopyPlane(prevCr, step, outCr, step, cw, q);
    // Fills rows q to ch - 2. With a luma height of 16, ch is 8 and q is 4, so n runs from 0 to 2
    // and writes rows 4 to 6. Row 7 has no following upper row to average with and is copied after
    // the loop.
    for (int n = 0; n <= ch - q - 2; ++n) {
        const uint8_t *upper = RowAt(mask, maskStep, 2 * n);
        // The first two lower rows look at the upper field only.
        const uint8_t *lower = n >= 2 ? RowAt(mask, maskStep, h + 2 * n) : nullptr;
        for (int j = 0; j < cw; ++j) {
            // Chroma has half the luma resolution, so column j looks at mask column 2j, and row n
            // at mask row 2n.
            const bool moving = upper[2 * j] == 255 || (lower && lower[2 * j] == 255);
            for (int plane = 0; plane < 2; ++plane) {
                const uint8_t *prev = plane ? prevCr : prevCb;
                uint8_t *out = plane ? outCr : outCb;
                RowAt(out, step, q + n)[j] =
                    moving
                        ? AverageFloorSample(RowAt(prev, step, n)[j], RowAt(prev, step, n + 1)[j])
                        : RowAt(prev, step, q + n)[j];
            }
        }
    }
    if (lumaHeight % 2 == 0) {
        reference::CopyPlane(RowAt(prevCb, step, ch - 1), step, RowAt(outCb, step, ch - 1), step,
                             cw, 1);
        reference::CopyPlane(RowAt(prevCr, step, ch - 1), step, RowAt(outCr, step, ch - 1), step,
                             cw, 1);
    }
    // Comes last, because the rows above are built from prevCb and prevCr, which this replaces
    // with the current picture.
    reference::AdvanceHistory(prevCb, cb, outCb, step, cw, ch, writeBack);
    reference::AdvanceHistory(prevCr, cr, outCr, step, cw, ch, writeBack);
    return kPlaneOk;
}

// A woven picture's planes are defined by the stacked rules on their field
// rows: each plane is taken into field order, the stacked step runs on those
// copies, and the results are woven back.
struct FieldOrderCopy {
    // Where the rows are woven back to. Null means there is nothing to write back, either because
    // the caller passed no plane or because the plane was only read.
    uint8_t *plane;
    // The plane in field order with the caller's row step, so the stacked step can run on it
    // unchanged.
    std::vector<uint8_t> rows;
};

static bool TakeFieldOrder(std::vector<FieldOrderCopy> &copies, uint8_t *const *planes, size_t count,
                    int step, int width, int rows, FieldLayout layout) {
    try {
        for (size_t i = 0; i < count; ++i) {
            // An entry is added for a null plane too, so that indices into copies match those into
            // planes.
            copies.push_back({planes[i], std::vector<uint8_t>(size_t(step) * size_t(rows))});
            if (!planes[i]) continue;
            // Row y of the copy is field row y. For 4 rows, kFieldsWovenTopFirst takes plane rows
            // 0, 2, 1, 3 and kFieldsWovenBottomFirst takes 3, 1, 2, 0.
            for (int y = 0; y < rows; ++y)
                std::memcpy(copies.back().rows.data() + size_t(y) * size_t(step),
                            planes[i] + FieldRowOffset(layout, y, rows, step), size_t(width));
        }
    } catch (...) {
        // An allocation failure becomes a status for the caller. Nothing has been written to the
        // planes by then.
        return false;
    }
    return true;
}

static void GiveBackWoven(const std::vector<FieldOrderCopy> &copies, int step, int width, int rows,
                   FieldLayout layout) {
    // Goes in the order of the entries, so where two share memory the later one remains. Only
    // width bytes of each row are written, and the bytes between width and step stay as they are.
    for (const FieldOrderCopy &c : copies) {
        if (!c.plane) continue;
        for (int y = 0; y < rows; ++y)
            std::memcpy(c.plane + FieldRowOffset(layout, y, rows, step),
                        c.rows.data() + size_t(y) * size_t(step), size_t(width));
    }
}

static uint8_t *Rows(std::vector<FieldOrderCopy> &copies, size_t i) {
    // A null plane stays null for the stacked step, which is how a missing writeBack is still
    // recognised although its entry has a buffer. The pointer holds only while the entry's vector
    // is not resized.
    return copies[i].plane ? copies[i].rows.data() : nullptr;
}

int MotionAdaptiveLuma(const MotionLumaPlanes &m, int step, int width, int height, int threshold,
                       PlaneScratch *scratch) {
    if (int st = CheckMotionLuma(m, step, width, height, scratch)) return st;
    if (m.layout == kFieldsStacked)
        return StackedMotionAdaptiveLuma(m, step, width, height, threshold, scratch);
    // writeBack may be luma's own memory: it is woven back last.
    uint8_t *const planes[] = {const_cast<uint8_t *>(m.luma), m.prevLuma, m.outLuma, m.writeBack};
    std::vector<FieldOrderCopy> copies;
    if (!TakeFieldOrder(copies, planes, 4, step, width, height, m.layout)) return kPlaneNoMemory;
    // The mask and difference planes are passed as they are, since they are in field order in
    // every layout. The layout member is left at its default, kFieldsStacked.
    const MotionLumaPlanes stacked = {Rows(copies, 0), Rows(copies, 1), Rows(copies, 2), m.diff,
                                      m.avgDiff,       m.mask,          Rows(copies, 3)};
    // The luma results are still only in the copies, so returning here leaves the caller's luma
    // planes as they were. The scratch is reserved before the step writes to the difference
    // planes.
    if (int st = StackedMotionAdaptiveLuma(stacked, step, width, height, threshold, scratch))
        return st;
    // Without this the old luma would be woven back as well.
    copies[0].plane = nullptr;  // luma is only read
    GiveBackWoven(copies, step, width, height, m.layout);
    return kPlaneOk;
}

int ReconstructChroma(const uint8_t *mask, int maskStep, uint8_t *prevCb, uint8_t *prevCr,
                      uint8_t *cb, uint8_t *cr, uint8_t *outCb, uint8_t *outCr, int step,
                      int lumaWidth, int lumaHeight, bool writeBack, FieldLayout layout) {
    if (int st = CheckChroma(mask, maskStep, prevCb, prevCr, cb, cr, outCb, outCr, step, lumaWidth,
                             lumaHeight, layout))
        return st;
    if (layout == kFieldsStacked)
        return StackedReconstructChroma(mask, maskStep, prevCb, prevCr, cb, cr, outCb, outCr, step,
                                        lumaWidth, lumaHeight, writeBack);
    uint8_t *const planes[] = {prevCb, prevCr, cb, cr, outCb, outCr};
    const int cw = lumaWidth >> 1, ch = lumaHeight >> 1;
    std::vector<FieldOrderCopy> copies;
    // ch rows make fields of ch >> 1 rows, which equals the stacked step's q because a woven
    // layout needs a luma height that is a multiple of 4.
    if (!TakeFieldOrder(copies, planes, 6, step, cw, ch, layout)) return kPlaneNoMemory;
    if (int st = StackedReconstructChroma(mask, maskStep, Rows(copies, 0), Rows(copies, 1),
                                          Rows(copies, 2), Rows(copies, 3), Rows(copies, 4),
                                          Rows(copies, 5), step, lumaWidth, lumaHeight, writeBack))
        return st;
    // All six planes are woven back. When writeBack is false, cb and cr simply receive the samples
    // they already had.
    GiveBackWoven(copies, step, cw, ch, layout);
    return kPlaneOk;
}

int AdvanceHistory(uint8_t *prev, uint8_t *cur, const uint8_t *out, int step, int width, int height,
                   bool writeBack) {
    if (int st = CheckHistory(prev, cur, out, step, width, height)) return st;
    // prev has to take the current picture before cur is overwritten with the output.
    reference::CopyPlane(cur, step, prev, step, width, height);
    if (writeBack) reference::CopyPlane(out, step, cur, step, width, height);
    return kPlaneOk;
}

int PassThroughHistory(uint8_t *prev, uint8_t *cur, uint8_t *out, int step, int width, int height,
                       bool writeBack) {
    if (int st = CheckHistory(prev, cur, out, step, width, height)) return st;
    // The old prev must be saved to out first, since AdvanceHistory replaces it. With samples prev
    // = 10 and cur = 20 the call leaves out = 10 and prev = 20, and cur becomes 10 with writeBack
    // or stays 20 without.
    reference::CopyPlane(prev, step, out, step, width, height);
    return reference::AdvanceHistory(prev, cur, out, step, width, height, writeBack);
}

}  // namespace reference
}  // namespace planeops
