// The vector versions of the basic plane operations (point operations and the
// 5 x 5 windows), compiled once per processor target with Highway, and the
// entry points that check the arguments and call the target that
// SelectPlaneOpsCodePath() picked. The fused steps of the filter are in
// motion_kernels.cpp.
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
// The re-include below compiles this file once per enabled target, and finds it by this name, so
// the path must stay that of this file and be set before foreach_target.h is included.
#define HWY_TARGET_INCLUDE "deinterlace/plane_ops.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "deinterlace/plane_kernels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace planeops {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// with the anchor in window row ay, source row r is last read by output row r + ay.
struct RowRing {
    // Start of the whole scratch block; ScratchRow adds the front margin, so this is not the first
    // sample of a row.
    uint8_t *base;
    size_t pitch;
    // Capacity of the ring. Rows y and y + rows share a slot, so a result must be back in the
    // plane before the row that many further down is computed.
    size_t rows;
    uint8_t *Row(size_t y) const { return ScratchRow(base, pitch, y % rows); }
};

// Computes each output row into the ring and writes it to the plane only once no later window
// reads the source row it replaces. With anchorY = 2 the ring has 3 slots: after output row 2 is
// computed, row 0 goes back to the plane, and output row 3 may then reuse slot 0. Writing any
// earlier would feed filtered samples into later windows.
template <typename ComputeRow>
HWY_INLINE void WindowedInPlace(uint8_t *p, ptrdiff_t step, size_t width, size_t height,
                                size_t anchorY, const RowRing &ring, ComputeRow computeRow) {
    for (size_t y = 0; y < height; ++y) {
        computeRow(y, ring.Row(y));
        if (y >= anchorY)
            std::memcpy(p + ptrdiff_t(y - anchorY) * step, ring.Row(y - anchorY), width);
    }
    // The last anchorY rows are still in the ring. The comparison keeps the unsigned subtraction
    // from wrapping: with height 3 and anchorY 4 the loop above wrote nothing back, so all three
    // rows are copied from 0.
    for (size_t y = height > anchorY ? height - anchorY : 0; y < height; ++y)
        std::memcpy(p + ptrdiff_t(y) * step, ring.Row(y), width);
}

// Each mean is a vertical pass into 16-bit column sums, then a horizontal pass over five of them.
// The plane must be readable anchorX samples left of the region, 4 - anchorX right of it, anchorY
// rows above and 4 - anchorY below. The largest sum, 25 * 255 = 6375, fits 16 bits.
void BoxMeanRows(uint8_t *p, ptrdiff_t step, size_t width, size_t height, size_t anchorX,
                 size_t anchorY, uint8_t *scratch) {
    const size_t pitch = ScratchRowPitch(width + 4);
    const RowRing ring{scratch, pitch, anchorY + 1};
    // The sums follow the ring's anchorY + 1 rows and take two pitches, having two bytes per
    // column.
    auto *sums = reinterpret_cast<uint16_t *>(ScratchRow(scratch, pitch, anchorY + 1));
    WindowedInPlace(p, step, width, height, anchorY, ring, [&](size_t y, uint8_t *out) {
        const uint8_t *rows[5];
        for (size_t i = 0; i < 5; ++i)
            rows[i] = p + (ptrdiff_t(y + i) - ptrdiff_t(anchorY)) * step - ptrdiff_t(anchorX);
        // Four columns more than the output, because the mean at x takes sums x to x + 4.
        VerticalSum5(rows, sums, width + 4);
        HorizontalMean5(sums, out, width);
    });
}

// Mask entry (i, j) stands for the source sample i - anchorY rows and j - anchorX columns away,
// without mirroring; any nonzero entry counts as set.
void DilateRows(uint8_t *p, ptrdiff_t step, size_t width, size_t height, const uint8_t *mask,
                size_t maskWidth, size_t maskHeight, size_t anchorX, size_t anchorY,
                uint8_t *scratch) {
    const size_t pitch = ScratchRowPitch(width + maskWidth);
    const RowRing ring{scratch, pitch, anchorY + 1};
    uint8_t *columnMax = ScratchRow(scratch, pitch, anchorY + 1);
    const size_t maskSize = maskWidth * maskHeight;
    // True for any fully set rectangle, whatever its sides.
    const bool square = std::all_of(mask, mask + maskSize, [](uint8_t m) { return m != 0; });
    // Bounds the separable path; a taller full mask takes the general path below, with the same
    // result.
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
        // The slot may hold an older output row, and zero is neutral for the maximum. CheckDilate
        // has ensured that at least one mask entry is set.
        std::memset(out, 0, width);
        for (size_t i = 0; i < maskHeight; ++i)
            for (size_t j = 0; j < maskWidth; ++j)
                if (mask[i * maskWidth + j]) MaxInto(sourceRow(i) + j, out, width);
    });
}

// HWY_TARGET differs in each compiled copy, so the dispatched call tells which copy runs.
int64_t CodePathTarget() {
    return HWY_TARGET;
}

}  // namespace HWY_NAMESPACE
}  // namespace planeops
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace planeops {

// The exports build the tables of per-target functions that HWY_DYNAMIC_DISPATCH indexes; a new
// kernel needs one here before an entry point can call it.
HWY_EXPORT(AbsDiffRows);
HWY_EXPORT(AverageRows);
HWY_EXPORT(OrRows);
HWY_EXPORT(OrInPlaceRows);
HWY_EXPORT(ThresholdRows);
HWY_EXPORT(CopyRows);
HWY_EXPORT(FillRows);
HWY_EXPORT(BoxMeanRows);
HWY_EXPORT(DilateRows);
HWY_EXPORT(CodePathTarget);

// Fixes the choice up front; otherwise Highway detects the processor at the first dispatched call.
void SelectPlaneOpsCodePath() {
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

int64_t PlaneOpsCodePath() {
    return HWY_DYNAMIC_DISPATCH(CodePathTarget)();
}

// A bit mask of all targets built in, whereas PlaneOpsCodePath() gives the single one in use.
int64_t PlaneOpsCompiledTargets() {
    return HWY_TARGETS;
}

namespace {

// Must match the layout in BoxMeanRows: the ring plus two pitches of sums. For width 720 and
// anchorY 2, 724 samples round up to 768, the margins make the pitch 1024, and five pitches give
// 5120 bytes.
size_t BoxMeanScratchBytes(int width, int anchorY) {
    const size_t pitch = ScratchRowPitch(size_t(width) + 4);
    return pitch * (size_t(anchorY) + 1) + 2 * pitch;
}

// Must match DilateRows: anchorY + 1 ring rows and one row of column maxima.
size_t DilateScratchBytes(int width, int maskWidth, int anchorY) {
    const size_t pitch = ScratchRowPitch(size_t(width) + size_t(maskWidth));
    return pitch * (size_t(anchorY) + 2);
}

}  // namespace

int AbsDiff(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
            int width, int height) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    // Flattening needs every step equal to the width, and leaves one sample-by-sample tail instead
    // of one per row. Ten rows of 20 samples with 16-byte vectors leave 8 such samples, not 40.
    const Extent e = Flatten(width, height, aStep == width && bStep == width && dStep == width);
    HWY_DYNAMIC_DISPATCH(AbsDiffRows)(a, aStep, b, bStep, d, dStep, e.width, e.height);
    return kPlaneOk;
}

int AddScaled(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
              int width, int height, int scaleFactor) {
    if (int st = CheckBinary(a, aStep, b, bStep, d, dStep, width, height)) return st;
    // Comes after the argument checks, so a bad pointer, size or step is reported first.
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
    // A failed reservation returns before any plane sample is changed. The rows are not flattened
    // here, since a window needs its neighbours above and below.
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

// Samples equal to the threshold stay as they are. Only the low eight bits of threshold and value
// are used.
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

}  // namespace planeops
#endif  // HWY_ONCE
