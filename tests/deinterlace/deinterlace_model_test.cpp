// The whole filter against a model written here from the filter's rules, one
// sample at a time with no plane operations, over sequences of moving pictures
// with changes of mode, threshold and size, on every compiled code path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "deinterlace/deinterlace_filter.h"
#include "tests/deinterlace/code_paths.h"
#include "tests/deinterlace/filter_test_support.h"

namespace {

using Plane = std::vector<uint8_t>;

// State and rules of the filter in plain scalar form. The prev planes and firstFrame carry history
// from one call to the next. The other planes are results of a call, kept as members because
// CompareWithModel checks them too, including samples that a call leaves unwritten.
struct Model {
    int lumaSize = 0, chromaSize = 0, mode = 0, chromaMode = 0, threshold = 0, width = 0,
        height = 0, firstFrame = 0;
    Plane prevLuma, prevCb, prevCr, diff, prevDiff, avgDiff, prevAvgDiff, outLuma, outCb, outCr,
        mask;

    // The order is a contract: Allocate asks FilterSnapshot::IsQuarter by index, and
    // CompareWithModel pairs these planes with the snapshot's planes and with kPlaneNames by the
    // same index.
    std::vector<Plane *> Planes() {
        return {&prevLuma,    &prevCb,  &prevCr, &diff,  &prevDiff, &avgDiff,
                &prevAvgDiff, &outLuma, &outCb,  &outCr, &mask};
    }

    void Allocate(int w, int h) {
        width = w;
        height = h;
        lumaSize = w * h;
        // A quarter of the luma size, which can exceed the samples a picture has: 37x11 gives 407
        // >> 2 = 101, while its chroma is 18 x 5 = 90. The surplus stays zero.
        chromaSize = lumaSize >> 2;
        const auto planes = Planes();
        for (size_t i = 0; i < planes.size(); ++i)
            planes[i]->assign(size_t(FilterSnapshot::IsQuarter(i) ? chromaSize : lumaSize), 0);
        firstFrame = 1;
    }

    // Unlike ProcessFrame, this replaces bad values instead of refusing them. One bad dimension
    // discards both, giving 1x2, and the threshold is stored unchecked.
    void Initialize(int cm, int m, int w, int h, int t) {
        chromaMode = (cm == 1 || cm == 2) ? cm : 2;
        mode = (m >= 1 && m <= 3) ? m : 3;
        if (w >= 1 && h >= 2)
            Allocate(w, h);
        else
            Allocate(1, 2);
        threshold = t;
    }

    // The checks run in a fixed order and store as they go, so a refusal keeps what came before
    // it: with mode 1 stored, a call with mode 3 and threshold 0 returns false but leaves mode 3
    // behind.
    bool ProcessFrame(int cm, int m, int w, int h, Picture &p, int t) {
        if (cm != chromaMode) {
            if (cm != 1 && cm != 2) return false;
            chromaMode = cm;
        }
        if (m != mode) {
            if (m < 1 || m > 3) return false;
            mode = m;
        }
        // The range is looked at only when the value differs from the stored one, so a threshold
        // of 0 or less that Initialize stored is accepted when it is passed again.
        if (t != threshold) {
            if (t <= 0) return false;
            threshold = t;
        }
        // Allocating zeroes the history and sets firstFrame, so a MotionAdaptive call that changes
        // the size hands back its input.
        if (w != width || h != height) {
            if (w < 1 || h < 2) return false;
            Allocate(w, h);
        }
        if (mode == 1) return FieldCopyFrame(p);
        if (mode == 2) return LineAverageFrame(p);
        return MotionAdaptiveFrame(p);
    }

    bool FieldCopyFrame(Picture &p) {
        // The lower half starts at half the samples, not at a row boundary. For 37x11 that is 203
        // = 5 * 37 + 18, so with an odd height and odd width the copied rows begin in mid-row.
        const int hh = height >> 1, start = lumaSize >> 1;
        for (int r = 0; r < hh; ++r)
            for (int x = 0; x < width; ++x)
                p.luma[size_t(start + r * width + x)] = p.luma[size_t(r * width + x)];
        return true;
    }

    // Averages neighbouring rows of the upper half into outLuma, then copies them over the lower
    // half. outLuma has to be filled exactly as the filter does it, since it is compared as well.
    bool LineAverageFrame(Picture &p) {
        const int hh = height >> 1, start = lumaSize >> 1;
        for (int r = 0; r < hh; ++r)
            for (int x = 0; x < width; ++x) {
                const unsigned s =
                    p.luma[size_t(r * width + x)] + p.luma[size_t((r + 1) * width + x)];
                // Halves round to the even value: a sum of 21 gives 10, a sum of 23 gives 12.
                outLuma[size_t(r * width + x)] = uint8_t((s + ((s >> 1) & 1)) >> 1);
            }
        // The last upper row has no partner within its half; the loop above paired it with row hh.
        // These width samples before the lower half therefore take the picture's own values
        // instead.
        for (int i = 0; i < width; ++i)
            outLuma[size_t(start - width + i)] = p.luma[size_t(start - width + i)];
        for (int r = 0; r < hh; ++r)
            for (int x = 0; x < width; ++x)
                p.luma[size_t(start + r * width + x)] = outLuma[size_t(r * width + x)];
        return true;
    }

    // Compares the new picture with the previous one to build a mask, rebuilds the previous
    // picture's lower field where the mask says it moved, stores the new picture as history and
    // hands back the rebuilt one. Output thus runs one picture behind.
    bool MotionAdaptiveFrame(Picture &p) {
        const int W = width, H = height;
        // The filter refuses pictures too small for the windows (fewer than 5
        // columns) or for the chroma rule (fewer than 10 rows), before it writes.
        if (W < 5 || H < 10) return false;
        auto at = [W](Plane &plane, int x, int y) -> uint8_t & { return plane[size_t(y * W + x)]; };

        // The mask.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // After Allocate prevLuma is zero, so the first difference is the picture's luma
                // itself; it becomes prevDiff for the second call.
                const int d = int(p.Y(x, y)) - int(at(prevLuma, x, y));
                at(diff, x, y) = uint8_t(d < 0 ? -d : d);
            }
        // The last row has no row below it and is not written, so avgDiff keeps the zeroes from
        // Allocate there.
        for (int y = 0; y + 1 < H; ++y)
            for (int x = 0; x < W; ++x) {
                const unsigned s = at(diff, x, y) + at(diff, x, y + 1);
                at(avgDiff, x, y) = uint8_t((s + ((s >> 1) & 1)) >> 1);
            }
        // A bitwise OR, not a maximum: 20 | 10 gives 30, more than either. The current diff enters
        // only through avgDiff; its unaveraged form counts one call later, as prevDiff.
        Plane orPlane(mask.size());
        for (size_t i = 0; i < orPlane.size(); ++i)
            orPlane[i] = uint8_t(prevDiff[i] | avgDiff[i] | prevAvgDiff[i]);
        // Starting from a copy leaves the two outermost rows and columns, where a 5x5 window does
        // not fit, with their OR values.
        Plane mean = orPlane;
        for (int y = 2; y < H - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                unsigned sum = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) sum += at(orPlane, x + dx, y + dy);
                // 2622 / 65536 is just over 1/25, so a sum of 25 gives 1, where 2621 would give 0.
                // The largest sum, 25 * 255 = 6375, gives 255 and still fits a byte.
                at(mean, x, y) = uint8_t(sum * 2622 / 65536);
            }
        // The maximum is read from mean and written to another plane; in place, a large value
        // would spread on from sample to sample. The unaveraged border of mean can reach two
        // samples inwards here.
        Plane dilated = mean;
        for (int y = 2; y < H - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                uint8_t m = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) m = std::max(m, at(mean, x + dx, y + dy));
                at(dilated, x, y) = m;
            }
        // Only the low byte is compared, and strictly: with 23, a value of 23 stays 23 and 24
        // becomes 255. The rules below test for exactly 255, so lesser values left in the mask
        // mean still.
        const uint8_t t = uint8_t(threshold);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = dilated[i] > t ? 255 : dilated[i];

        // Chroma.
        const int cw = W >> 1, ch = H >> 1, q = H >> 2, hh = H >> 1;
        auto c = [cw](Plane &plane, int j, int y) -> uint8_t & {
            return plane[size_t(y * cw + j)];
        };
        // Mode 1 ignores the mask for chroma and outputs the previous picture's samples.
        if (chromaMode == 1) {
            for (int y = 0; y < ch; ++y)
                for (int j = 0; j < cw; ++j) {
                    c(outCb, j, y) = c(prevCb, j, y);
                    c(outCr, j, y) = c(prevCr, j, y);
                }
        } else {
            for (int y = 0; y < q; ++y)
                for (int j = 0; j < cw; ++j) {
                    c(outCb, j, y) = c(prevCb, j, y);
                    c(outCr, j, y) = c(prevCr, j, y);
                }
            // Row q + n is rebuilt from upper rows n and n + 1. For H = 20 (ch 10, q 5) n runs
            // from 0 to 3 and fills rows 5 to 8, leaving row 9 to the copy below.
            for (int n = 0; n <= ch - q - 2; ++n)
                for (int j = 0; j < cw; ++j) {
                    // Chroma has half the luma resolution, hence column 2j and row 2n. The
                    // lower-field row hh + 2n needs no bounds check: at the largest n it is at
                    // most H - 3.
                    const bool moving = at(mask, 2 * j, 2 * n) == 255 ||
                                        (n >= 2 && at(mask, 2 * j, hh + 2 * n) == 255);
                    // This average rounds down, unlike the one in the mask: 10 and 13 give 11
                    // here, not 12.
                    c(outCb, j, q + n) = moving
                                             ? uint8_t((c(prevCb, j, n) + c(prevCb, j, n + 1)) >> 1)
                                             : c(prevCb, j, q + n);
                    c(outCr, j, q + n) = moving
                                             ? uint8_t((c(prevCr, j, n) + c(prevCr, j, n + 1)) >> 1)
                                             : c(prevCr, j, q + n);
                }
            // With an odd H nothing writes row ch - 1, so it keeps the zeroes from Allocate unless
            // mode 1 filled it earlier.
            if (H % 2 == 0)
                for (int j = 0; j < cw; ++j) {
                    c(outCb, j, ch - 1) = c(prevCb, j, ch - 1);
                    c(outCr, j, ch - 1) = c(prevCr, j, ch - 1);
                }
        }

        // Luma; mask rows past the last one count as not set.
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < W; ++x) at(outLuma, x, y) = at(prevLuma, x, y);
        for (int n = 0; n <= hh - 2; ++n)
            for (int x = 0; x < W; ++x) {
                // The lower-field row looked at lies three below the one being rebuilt. For H =
                // 20, n = 7 and 8 would need rows 20 and 21, so there the upper mask row decides
                // alone.
                const bool moving =
                    at(mask, x, n) == 255 || (hh + 3 + n < H && at(mask, x, hh + 3 + n) == 255);
                at(outLuma, x, hh + n) =
                    moving ? uint8_t((at(prevLuma, x, n) + at(prevLuma, x, n + 1)) >> 1)
                           : at(prevLuma, x, hh + n);
            }
        // For an odd H the last two rows are written by neither this copy nor the loop above: with
        // H = 11 the loop ends at row 8, and rows 9 and 10 of outLuma stay as they were.
        if (H % 2 == 0)
            for (int x = 0; x < W; ++x) at(outLuma, x, H - 1) = at(prevLuma, x, H - 1);

        // History, then the write-back. Chroma covers the picture's own
        // (W >> 1) x (H >> 1) samples.
        prevDiff = diff;
        prevAvgDiff = avgDiff;
        // Has to come before the write-back, because p still holds the new picture here and is
        // overwritten below.
        std::copy(p.luma.begin(), p.luma.end(), prevLuma.begin());
        std::copy(p.cb.begin(), p.cb.end(), prevCb.begin());
        std::copy(p.cr.begin(), p.cr.end(), prevCr.begin());
        // The first picture has no predecessor to return, so p stays as it came. The mask and
        // output planes were still computed and are compared like those of later calls.
        if (firstFrame) {
            firstFrame = 0;
        } else {
            std::copy(outLuma.begin(), outLuma.end(), p.luma.begin());
            // outCb can be longer than the picture's plane, so the copy length comes from the
            // picture: 90 of 101 samples for 37x11.
            std::copy(outCb.begin(), outCb.begin() + ptrdiff_t(p.cb.size()), p.cb.begin());
            std::copy(outCr.begin(), outCr.begin() + ptrdiff_t(p.cr.size()), p.cr.begin());
        }
        return true;
    }
};

// Pictures with a textured background drifting slowly, a bright bar moving
// fast, a little noise, and now and then a repeat of the picture before.
class MovingScene {
public:
    MovingScene(int w, int h, uint32_t seed) : w_(w), h_(h), rng_(seed) {}

    Picture Next() {
        // The frame_ test comes first because last_ is empty until a picture has been made. A
        // repeat still advances frame_, so the next new picture moves by more than one step.
        if (frame_ > 0 && rng_() % 5 == 0) {
            ++frame_;
            return last_;
        }
        Picture p(w_, h_);
        const int barX = (frame_ * 7) % std::max(1, w_), barW = std::max(2, w_ / 8);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                // The background reaches at most 60 + 63 + 5 = 128, so the bar at 230 differs from
                // it by at least 102, well above the thresholds used here. The noise alone changes
                // a sample by at most 5.
                int v = 60 + ((x * 3 + y * 5 + frame_) % 64) + int(rng_() % 6);
                if (x >= barX && x < barX + barW) v = 230;
                p.Y(x, y) = uint8_t(v);
            }
        for (int y = 0; y < (h_ >> 1); ++y)
            for (int j = 0; j < (w_ >> 1); ++j) {
                p.Cb(j, y) = uint8_t(100 + ((j + y + frame_) % 40) + int(rng_() % 4));
                p.Cr(j, y) = uint8_t(140 - ((j * 2 + y) % 50) + int(rng_() % 4));
            }
        ++frame_;
        last_ = p;
        return p;
    }

private:
    int w_, h_, frame_ = 0;
    std::mt19937 rng_;
    Picture last_;
};

// Returns an empty string on a match, otherwise the name of the first field or plane that differs,
// so a failed ASSERT_EQ against "" prints where the two parted.
std::string CompareWithModel(DeinterlaceFilter *f, Model &model, bool skipMask = false) {
    const FilterSnapshot s(f);
    const int32_t fields[8] = {model.lumaSize,  model.chromaSize, model.mode,   model.chromaMode,
                               model.threshold, model.width,      model.height, model.firstFrame};
    static const char *kFieldNames[8] = {"lumaSize",  "chromaSize", "mode",   "chromaMode",
                                         "threshold", "width",      "height", "firstFrame"};
    for (int i = 0; i < 8; ++i)
        if (s.fields[i] != fields[i]) return std::string("field ") + kFieldNames[i];
    static const char *kPlaneNames[11] = {"prevLuma", "prevCb",  "prevCr",      "diff",
                                          "prevDiff", "avgDiff", "prevAvgDiff", "outLuma",
                                          "outCb",    "outCr",   "motionMask"};
    const auto planes = model.Planes();
    for (size_t i = 0; i < planes.size(); ++i) {
        if (skipMask && planes[i] == &model.mask) continue;
        if (s.planes[i] != *planes[i]) return std::string("plane ") + kPlaneNames[i];
    }
    return {};
}

struct Call {
    int chromaMode, mode, threshold;
};

// Mostly the pipeline's call, with now and then another mode, chroma mode or
// threshold, or a value the checks refuse.
Call RandomCall(std::mt19937 &rng) {
    // Half of the draws reach the default. A refused draw can still change state: {2, 3, 0} after
    // a mode 1 call switches to mode 3 before its threshold is refused.
    switch (rng() % 16) {
    case 0: return {2, 1, 23};
    case 1: return {2, 2, 23};
    case 2: return {1, 3, 23};
    case 3: return {2, 3, 40};
    case 4: return {2, 3, 300};
    case 5: return {2, 4, 23};
    case 6: return {2, 3, 0};
    case 7: return {0, 3, 23};
    default: return {2, 3, 23};
    }
}

// Feeds the same pictures and calls to filter and model and compares result, state and planes
// after each one, refused calls included, so a mismatch is reported at the picture where it
// arises.
void RunSequence(bool reference, int w, int h, int pictures, uint32_t seed) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (reference ? " reference" : ""));
    OwnedFilter filter(2, 3, w, h, 23);
    Model model;
    model.Initialize(2, 3, w, h, 23);
    ASSERT_EQ(CompareWithModel(filter.get(), model), "") << "after Initialize";
    MovingScene scene(w, h, seed);
    // Calls draw from their own generator, which keeps the scene's pictures independent of the
    // choice of calls.
    std::mt19937 rng(seed * 7 + 1);
    for (int i = 0; i < pictures; ++i) {
        const Call call = RandomCall(rng);
        Picture in = scene.Next();
        Picture viaFilter = in, viaModel = in;
        const bool got =
            reference
                ? ProcessFrameReference(filter.get(), call.chromaMode, call.mode, w, h,
                                        viaFilter.luma.data(), viaFilter.cb.data(),
                                        viaFilter.cr.data(), call.threshold)
                : filter->ProcessFrame(call.chromaMode, call.mode, w, h, viaFilter.luma.data(),
                                       viaFilter.cb.data(), viaFilter.cr.data(), call.threshold);
        const bool expected =
            model.ProcessFrame(call.chromaMode, call.mode, w, h, viaModel, call.threshold);
        ASSERT_EQ(got, expected) << "picture " << i;
        ASSERT_EQ(CompareWithModel(filter.get(), model), "") << "picture " << i;
        ASSERT_TRUE(viaFilter.luma == viaModel.luma) << "luma, picture " << i;
        ASSERT_TRUE(viaFilter.cb == viaModel.cb) << "Cb, picture " << i;
        ASSERT_TRUE(viaFilter.cr == viaModel.cr) << "Cr, picture " << i;
    }
}

// Which entry takes each picture.
enum class Entry { kInPlace, kOwnPlanes, kMixed };

bool SamePlane(const unsigned char *p, const std::vector<uint8_t> &expected) {
    return std::equal(expected.begin(), expected.end(), p);
}

// ProcessFrameToOwnPlanes, or the two entries in turn at random, against the
// model's in-place results: the picture it points at, the state, and its
// input left alone.
void RunSequenceThroughOwnPlanes(Entry entry, int w, int h, int pictures, uint32_t seed) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) +
                 (entry == Entry::kMixed ? " mixed" : " own planes"));
    OwnedFilter filter(2, 3, w, h, 23);
    Model model;
    model.Initialize(2, 3, w, h, 23);
    MovingScene scene(w, h, seed);
    std::mt19937 rng(seed * 5 + 3);
    for (int i = 0; i < pictures; ++i) {
        const Call call = RandomCall(rng);
        Picture in = scene.Next();
        Picture viaModel = in;
        // Has to be read before the model runs, since a successful MotionAdaptive call clears
        // firstFrame.
        const bool modelFirst = model.firstFrame != 0;
        const bool expected =
            model.ProcessFrame(call.chromaMode, call.mode, w, h, viaModel, call.threshold);
        // The generator is drawn from only for kMixed, so an own-planes run spends its numbers on
        // calls alone.
        const bool ownPlanes = entry == Entry::kOwnPlanes || (entry == Entry::kMixed && rng() % 2);
        if (!ownPlanes) {
            ASSERT_EQ(filter->ProcessFrame(call.chromaMode, call.mode, w, h, in.luma.data(),
                                           in.cb.data(), in.cr.data(), call.threshold),
                      expected)
                << "picture " << i;
            ASSERT_EQ(CompareWithModel(filter.get(), model), "") << "picture " << i;
            ASSERT_TRUE(in == viaModel) << "picture " << i;
            continue;
        }
        const Picture before = in;
        FilteredPicture result{};
        ASSERT_EQ(filter->ProcessFrameToOwnPlanes(call.chromaMode, call.mode, w, h,
                                                  in.luma.data(), in.cb.data(), in.cr.data(),
                                                  call.threshold, &result),
                  expected)
            << "picture " << i;
        ASSERT_TRUE(in == before) << "the input was written, picture " << i;
        ASSERT_EQ(result.lumaStep, w);
        ASSERT_EQ(result.chromaStep, w >> 1);
        // Holds for refused calls too: the model then leaves viaModel equal to the input, and the
        // result has to show that same picture.
        ASSERT_TRUE(SamePlane(result.luma, viaModel.luma)) << "luma, picture " << i;
        ASSERT_TRUE(SamePlane(result.cb, viaModel.cb)) << "Cb, picture " << i;
        ASSERT_TRUE(SamePlane(result.cr, viaModel.cr)) << "Cr, picture " << i;
        // The picture is passed on as it came exactly when it is refused or is
        // the first MotionAdaptive one; else it lies in the filter's planes.
        const bool unchanged = !expected || (model.mode == MotionAdaptive && modelFirst);
        ASSERT_EQ(result.luma == in.luma.data(), unchanged) << "picture " << i;
        // FieldCopy and LineAverage do not alter chroma, so the result points at the caller's
        // chroma planes even though its luma lies elsewhere.
        ASSERT_EQ(result.cb == in.cb.data(), unchanged || model.mode != MotionAdaptive)
            << "picture " << i;
        // FieldCopy and LineAverage leave their copy in the mask plane.
        ASSERT_EQ(CompareWithModel(filter.get(), model, model.mode != MotionAdaptive), "")
            << "picture " << i;
    }
}

class FilterModelTest : public CodePathTest {};

TEST_P(FilterModelTest, TheOwnPlanesEntryGivesWhatProcessFrameLeaves) {
    struct Size {
        int width, height, pictures;
    };
    // 37x11 and 6x13 have odd heights, where half the samples is not a whole number of rows and
    // some output rows stay unwritten. kMixed checks that history left by one entry serves the
    // other.
    const Size kSizes[] = {{64, 20, 24}, {37, 11, 16}, {6, 13, 12}, {130, 34, 12}, {768, 480, 5}};
    uint32_t seed = 40;
    for (const Size &s : kSizes) {
        RunSequenceThroughOwnPlanes(Entry::kOwnPlanes, s.width, s.height, s.pictures, seed++);
        RunSequenceThroughOwnPlanes(Entry::kMixed, s.width, s.height, s.pictures, seed++);
    }
}

TEST_P(FilterModelTest, SequencesMatchTheModel) {
    struct Size {
        int width, height, pictures;
    };
    // 5x10 is the smallest size MotionAdaptive accepts; its 5x5 windows fit at a single column.
    const Size kSizes[] = {{64, 20, 24}, {37, 11, 16},  {5, 10, 12},
                           {6, 13, 12},  {130, 34, 12}, {768, 480, 5}};
    uint32_t seed = 1;
    for (const Size &s : kSizes) RunSequence(false, s.width, s.height, s.pictures, seed++);
}

// A size change within a sequence starts both afresh, at any point.
TEST_P(FilterModelTest, SizeChangesWithinASequenceMatchTheModel) {
    OwnedFilter filter(2, 3, 48, 16, 23);
    Model model;
    model.Initialize(2, 3, 48, 16, 23);
    // Equal neighbours keep the history while the scene changes abruptly; a different size drops
    // it. Going back to 48x16 shows that nothing of the earlier 48x16 history survives.
    const int kSizes[][2] = {{48, 16}, {48, 16}, {50, 12}, {50, 12}, {50, 12}, {48, 16}, {33, 21}};
    uint32_t seed = 100;
    for (const auto &size : kSizes) {
        MovingScene scene(size[0], size[1], seed++);
        // Three pictures per entry reach past the first-picture case after a reallocation, to
        // calls that use prevDiff and prevAvgDiff from pictures of the new size.
        for (int i = 0; i < 3; ++i) {
            Picture viaFilter = scene.Next(), viaModel = viaFilter;
            ASSERT_EQ(filter.Process(viaFilter),
                      model.ProcessFrame(2, 3, size[0], size[1], viaModel, 23));
            ASSERT_EQ(CompareWithModel(filter.get(), model), "") << size[0] << "x" << size[1];
            ASSERT_TRUE(viaFilter == viaModel) << size[0] << "x" << size[1];
        }
    }
}

INSTANTIATE_FOR_CODE_PATHS(FilterModelTest);

// The reference path, made of the plain operations, follows the model as well.
TEST(FilterModel, TheReferencePathMatchesTheModel) {
    // One size with both dimensions even and one with both odd; this runs once rather than per
    // target.
    RunSequence(true, 64, 20, 20, 7);
    RunSequence(true, 37, 11, 12, 8);
}

}  // namespace
