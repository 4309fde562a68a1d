// Operations on 8-bit single-channel planes, the image library the
// deinterlacing filter is built from.
//
// A region is given by a pointer to its first sample, a row step in bytes and
// a width and height in samples. Every operation returns kPlaneOk (0) or one of
// the negative statuses below, and writes nothing when it fails.
//
// Each operation exists twice: the functions in `planeops` run on the code
// path that SelectPlaneOpsCodePath() picked for the processor (Highway), the
// ones in `planeops::reference` are plain per-sample loops that define the
// results. Both check their arguments the same way and give the same status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace planeops {

enum PlaneStatus : int {
    kPlaneOk = 0,
    kPlaneNullPtr = -1,      // a plane, mask or scratch pointer is null
    kPlaneBadSize = -2,      // width or height below 1 (or too small for the operation)
    kPlaneBadStep = -3,      // a row step shorter than the region's width
    kPlaneBadWindow = -4,    // a window or mask narrower or lower than 1
    kPlaneBadAnchor = -5,    // the anchor lies outside the window
    kPlaneNoMemory = -6,     // the scratch memory could not be had
    kPlaneEmptyMask = -7,    // a dilation mask without any non-zero byte
    kPlaneUnsupported = -8,  // a scale factor or window size not implemented here
};

// Scratch memory of the windowed operations: a small ring of rows, reused from
// call to call. A growable scratch is enlarged (and only then allocated) when
// an operation needs more than it holds; a fixed one is memory the caller lent
// and is never reallocated, so an operation that needs more fails with
// kPlaneNoMemory. Zero-initialise it ({}) for an empty growable scratch.
struct PlaneScratch {
    unsigned char *data;
    size_t capacity;
    bool fixed;
};

// Makes `bytes` bytes available; kPlaneOk or kPlaneNoMemory.
int ReservePlaneScratch(PlaneScratch *scratch, size_t bytes);
// Frees a growable scratch's memory and empties it (a fixed one is only emptied).
void ReleasePlaneScratch(PlaneScratch *scratch);

// Picks the code path of the processor the library runs on for every operation
// of this header. Process-wide; callers serialise it with their own lock.
void SelectPlaneOpsCodePath();
// The Highway target (HWY_AVX2, HWY_SSE4, ...) the operations run on now.
int64_t PlaneOpsCodePath();
// The Highway targets compiled into the library.
int64_t PlaneOpsCompiledTargets();

// ---- The operations the filter's chain is made of ----------------------------

// D = |A - B|.
int AbsDiff(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
            int width, int height);
// D = (A + B) scaled by 2^-scaleFactor, rounded half to even. Only the factor 1
// (the average of the two, s = A + B, D = (s + ((s >> 1) & 1)) >> 1) is
// implemented; any other factor gives kPlaneUnsupported.
int AddScaled(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
              int width, int height, int scaleFactor);
// D = A | B, bit by bit.
int BitOr(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
          int width, int height);
// D = S | D.
int BitOrInPlace(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height);
// 5 x 5 mean in place: floor(S * 2622 / 65536) of the sum S of the window whose
// anchor (column anchorX, row anchorY of the window) sits on the sample, taken
// from the plane as it was before the call. Reads anchorX / anchorY samples left
// of / above the region and 4 - anchorX / 4 - anchorY right of / below it, and
// writes only the region. Window sizes other than 5 x 5 give kPlaneUnsupported.
int BoxMean5x5InPlace(uint8_t *p, int step, int width, int height, int windowWidth,
                      int windowHeight, int anchorX, int anchorY, PlaneScratch *scratch);
// Dilation in place: the maximum of the samples under the mask's non-zero bytes
// (mask rows packed, maskWidth bytes each), the mask's anchor on the sample,
// taken from the plane as it was before the call. Reads around the region as
// far as the mask reaches; writes only the region.
int DilateInPlace(uint8_t *p, int step, int width, int height, const uint8_t *mask, int maskWidth,
                  int maskHeight, int anchorX, int anchorY, PlaneScratch *scratch);
// D = value if S > threshold (unsigned), else S; only the low 8 bits of
// threshold and value count.
int ThresholdGreaterInPlace(uint8_t *p, int step, int width, int height, int threshold, int value);
// D = S, row by row.
int CopyPlane(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height);
// D = value (its low 8 bits).
int FillPlane(int value, uint8_t *d, int dStep, int width, int height);

// ---- How a picture's rows hold its fields ------------------------------------
//
// The filter works field by field: its difference and mask planes list the
// rows of the field it keeps (rows 0 .. h - 1, h = rows >> 1) above the rows of
// the field it rebuilds. A picture's own planes (the caller's, and the
// filter's copies of earlier pictures) hold the fields that way when they are
// field-stacked, or woven line by line when the picture was coded interlaced.
// A woven picture is taken in field order through its row offsets, never
// copied into a stacked one:
//   kFieldsWovenTopFirst: the top field (even rows) comes first in time and is
//       kept; field row y < h is plane row 2y, field row h + n is row 2n + 1.
//   kFieldsWovenBottomFirst: the bottom field (odd rows) comes first and is
//       kept. The rows are taken from the bottom of the plane up, field row
//       y < h is plane row rows - 1 - 2y and field row h + n is rows - 2 - 2n,
//       so that each rebuilt row lies between the two kept rows it is made
//       from, as in the other two layouts.
// Woven layouts need an even number of rows.
enum FieldLayout : int {
    kFieldsStacked = 0,
    kFieldsWovenTopFirst = 1,
    kFieldsWovenBottomFirst = 2,
};

// Offset of field row y of a plane of `rows` rows `step` bytes apart.
inline ptrdiff_t FieldRowOffset(FieldLayout layout, ptrdiff_t y, ptrdiff_t rows, ptrdiff_t step) {
    const ptrdiff_t h = rows >> 1;
    switch (layout) {
    case kFieldsWovenTopFirst: return (y < h ? 2 * y : 2 * (y - h) + 1) * step;
    case kFieldsWovenBottomFirst: return (y < h ? rows - 1 - 2 * y : rows - 2 - 2 * (y - h)) * step;
    default: return y * step;
    }
}

// ---- Fused steps of the filter -----------------------------------------------
//
// Each gives exactly the planes that its sequence of the operations above
// gives (the reference versions are written as that sequence), in fewer passes
// over memory. All planes of one call share the row step.

// The planes of one motion-adaptive luma step (a W x H picture, h = H >> 1).
// The previous picture's plane becomes the output and the previous output's
// plane the next call's history, so the caller exchanges the two afterwards;
// each difference plane is its own history (diff and prevDiff in one plane,
// avgDiff and prevAvgDiff in the other).
struct MotionLumaPlanes {
    const uint8_t *luma;  // this picture, read
    uint8_t *prevLuma;    // the previous picture, read; left holding the output
    uint8_t *outLuma;     // the previous output; left holding a copy of luma
    uint8_t *diff;        // read as the previous diff, replaced by this diff
    uint8_t *avgDiff;     // replaced by this avgDiff; row H - 1 kept and read as it stands
    uint8_t *mask;        // written: the thresholded motion mask
    uint8_t *writeBack;   // null, or a plane that receives the output too (may be luma's)
    // How luma, prevLuma, outLuma and writeBack hold the fields; diff, avgDiff
    // and mask are always in field order, rows `step` bytes apart.
    FieldLayout layout = kFieldsStacked;
};

// Mask, reconstruction and history of the luma in one pass over the rows:
//   the motion mask of reference::UpdateMotionMask, from luma, prevLuma and the two
//       difference planes, which are left holding this call's diff and avgDiff;
//       the previous avgDiff rows 0 .. H - 2 are taken to be the pair averages
//       of the previous diff rows (what this operation leaves in them), and only
//       its row H - 1 is read
//   output, with h = H >> 1: rows 0 .. h - 1 = prevLuma; lower row n = 0 .. h - 2:
//       output(x, h + n) = (prevLuma(x, n) + prevLuma(x, n + 1)) >> 1 where
//       mask(x, n) == 255 or mask(x, h + 3 + n) == 255 (rows past H - 1 count as not
//       set), else prevLuma(x, h + n); row H - 1 = prevLuma when H is even, and
//       the rows no rule covers (an odd H) are outLuma's own
//   prevLuma = output, outLuma = luma, writeBack = output
// Every plane but luma and writeBack (which may share memory) is distinct. W
// and H at least 5 (kPlaneBadSize), H even in a woven layout (kPlaneBadSize);
// needs scratch; every check, the scratch included, is made before anything is
// written. All rows above are field rows, in planes.layout.
int MotionAdaptiveLuma(const MotionLumaPlanes &planes, int step, int width, int height,
                       int threshold, PlaneScratch *scratch);

// Motion-adaptive chroma of a W x H luma picture, whose chroma planes have
// ch = H >> 1 rows of cw = W >> 1 samples (q = H >> 2, h = H >> 1):
//   out rows 0 .. q - 1 = prev
//   lower chroma row n = 0 .. ch - q - 2: moving where mask(2j, 2n) == 255, or
//       (from n = 2 on) mask(2j, h + 2n) == 255; the one decision drives both planes:
//       out(j, q + n) = (prev(j, n) + prev(j, n + 1)) >> 1 if moving, else prev(j, q + n)
//   row ch - 1 = prev when H is even (for an odd H out keeps what it held)
//   prevCb = cb, prevCr = cr, then cb = outCb, cr = outCr when writeBack
// All four chroma planes of the call are cw x ch with the one row step. Needs
// cw >= 1 and q >= 1. The chroma rows above are field rows of the six
// chroma planes in `layout` (whose fields are then ch >> 1 rows each, so a
// woven layout needs H to be a multiple of 4: kPlaneBadSize); the mask is in
// field order.
int ReconstructChroma(const uint8_t *mask, int maskStep, uint8_t *prevCb, uint8_t *prevCr,
                      uint8_t *cb, uint8_t *cr, uint8_t *outCb, uint8_t *outCr, int step,
                      int lumaWidth, int lumaHeight, bool writeBack,
                      FieldLayout layout = kFieldsStacked);

// prev = cur, then cur = out when writeBack.
int AdvanceHistory(uint8_t *prev, uint8_t *cur, const uint8_t *out, int step, int width, int height,
                   bool writeBack);
// out = prev, prev = cur, then cur = out when writeBack.
int PassThroughHistory(uint8_t *prev, uint8_t *cur, uint8_t *out, int step, int width, int height,
                       bool writeBack);

namespace reference {

int AbsDiff(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
            int width, int height);
int AddScaled(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
              int width, int height, int scaleFactor);
int BitOr(const uint8_t *a, int aStep, const uint8_t *b, int bStep, uint8_t *d, int dStep,
          int width, int height);
int BitOrInPlace(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height);
int BoxMean5x5InPlace(uint8_t *p, int step, int width, int height, int windowWidth,
                      int windowHeight, int anchorX, int anchorY, PlaneScratch *scratch);
int DilateInPlace(uint8_t *p, int step, int width, int height, const uint8_t *mask, int maskWidth,
                  int maskHeight, int anchorX, int anchorY, PlaneScratch *scratch);
int ThresholdGreaterInPlace(uint8_t *p, int step, int width, int height, int threshold, int value);
int CopyPlane(const uint8_t *s, int sStep, uint8_t *d, int dStep, int width, int height);
int FillPlane(int value, uint8_t *d, int dStep, int width, int height);

int MotionAdaptiveLuma(const MotionLumaPlanes &planes, int step, int width, int height,
                       int threshold, PlaneScratch *scratch);
int ReconstructChroma(const uint8_t *mask, int maskStep, uint8_t *prevCb, uint8_t *prevCr,
                      uint8_t *cb, uint8_t *cr, uint8_t *outCb, uint8_t *outCr, int step,
                      int lumaWidth, int lumaHeight, bool writeBack,
                      FieldLayout layout = kFieldsStacked);
int AdvanceHistory(uint8_t *prev, uint8_t *cur, const uint8_t *out, int step, int width, int height,
                   bool writeBack);
int PassThroughHistory(uint8_t *prev, uint8_t *cur, uint8_t *out, int step, int width, int height,
                       bool writeBack);

// ---- Steps of the fused luma pass, as plain definitions -------------------------
//
// MotionAdaptiveLuma's reference is written as these two steps, which have no
// vector version of their own: the fused pass does their work.

// The full planes of one motion-mask update (a W x H picture).
struct MotionPlanes {
    const uint8_t *luma;      // this picture, read
    const uint8_t *prevLuma;  // the previous picture, read
    uint8_t *diff;            // written: |luma - prevLuma|
    uint8_t *avgDiff;         // written: pair average of diff rows y and y + 1; row H - 1 only read
    uint8_t *prevDiff;        // read as the previous diff, then replaced by this diff
    uint8_t *prevAvgDiff;     // read as the previous avgDiff, then replaced by this avgDiff
    uint8_t *mask;            // written: the thresholded motion mask
};

// The motion mask of one picture:
//   diff = AbsDiff(luma, prevLuma)                       W x H
//   avgDiff = AddScaled(diff row y, diff row y + 1, 1)   W x (H - 1)
//   mask = prevDiff | avgDiff | prevAvgDiff              W x H
//   5 x 5 mean, then 5 x 5 dilation (full square), in place on the interior
//   (from column 2, row 2, (W - 4) x (H - 4), anchor (2, 2))
//   ThresholdGreaterInPlace(mask, threshold, 255)        W x H
//   prevDiff = diff, prevAvgDiff = avgDiff
// W and H must be at least 5 (kPlaneBadSize otherwise). Needs scratch; every
// check, the scratch included, is made before anything is written.
int UpdateMotionMask(const MotionPlanes &planes, int step, int width, int height, int threshold,
                     PlaneScratch *scratch);

}  // namespace reference
}  // namespace planeops
