// Each plane operation on every compiled code path against its per-sample
// definition, the status rules, and the arithmetic the filter's results hang on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "deinterlace/plane_ops.h"
#include "tests/deinterlace/code_paths.h"
#include "tests/deinterlace/plane_test_support.h"

namespace {

// Gives 77 widths in rising order. The run from 1 to 70 leaves every possible remainder after
// whole groups of 8, 16, 32 or 64 samples, and the larger widths sit around 128 and 256 or make
// long rows. ChromaReconstructionMatchesItsDefinition cuts this list by position, so a new width
// belongs at the end.
std::vector<int> TestWidths() {
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w) widths.push_back(w);
    for (int w : {127, 128, 129, 255, 256, 781, 1920}) widths.push_back(w);
    return widths;
}

// Compares the whole buffers, margins and row padding included, and returns an empty string when
// they agree. Both planes must have the same layout, because one index is used for both.
std::string FirstDifference(const TestPlane &fast, const TestPlane &ref) {
    for (size_t i = 0; i < fast.bytes.size(); ++i) {
        if (fast.bytes[i] == ref.bytes[i]) continue;
        std::ostringstream out;
        // Positions are counted from the region's first sample, so a negative column or row means
        // the left or top margin. With a step of 12, a left margin of 3 and a top margin of 1,
        // byte 14 is reported as column -1, row 0.
        out << "first difference at column " << int(i % fast.step) - fast.left << ", row "
            << int(i / fast.step) - fast.top << ": code path " << int(fast.bytes[i])
            << ", reference " << int(ref.bytes[i]);
        return out.str();
    }
    return {};
}

// Runs `call` on two copies of `planes`, once with each set of operations, and
// expects the same status (0) and the same bytes everywhere, and no byte outside
// a region changed.
using PlanesCall = std::function<int(const PlaneOps &, std::vector<TestPlane> &)>;
// The ASSERT macros return from this helper and not from the test that called it, so after a
// failure the test goes on with its next case.
void ExpectSameAsReference(const std::vector<TestPlane> &planes, const PlanesCall &call,
                           const std::string &what) {
    // `planes` itself stays untouched, so a caller can pass the same planes to several operations
    // and each starts from the same samples. For this to hold, `call` must take its pointers from
    // the vector it is handed, not from the caller's own planes.
    std::vector<TestPlane> fast = planes, ref = planes;
    ASSERT_EQ(call(kFastOps, fast), planeops::kPlaneOk) << what;
    ASSERT_EQ(call(kReferenceOps, ref), planeops::kPlaneOk) << what;
    for (size_t i = 0; i < planes.size(); ++i) {
        ASSERT_EQ(FirstDifference(fast[i], ref[i]), "") << what << ", plane " << i;
        // Comparing with the reference would miss a stray write that both implementations make
        // alike. Comparing with the input planes finds it.
        ASSERT_EQ(ChangedOutsideRegion(fast[i], planes[i]), 0) << what << ", plane " << i;
    }
}

std::string Describe(const char *op, int w, int h, int extra) {
    std::ostringstream out;
    out << op << " " << w << "x" << h << " row step +" << extra;
    return out.str();
}

// TEST_P bodies of this fixture run once for each parameter that INSTANTIATE_FOR_CODE_PATHS
// supplies below. The status and arithmetic tests further down are plain TESTs and run once.
class PlaneOpsTest : public CodePathTest {};

TEST_P(PlaneOpsTest, PointOperationsMatchTheirDefinitions) {
    // The seed is fixed, so a failing case comes back on the next run. Adding or removing a draw
    // changes the samples of every later case in the test.
    Rng rng(11);
    // The order is left, right, top, bottom. The sides differ, so a mix-up of left and right would
    // show, and the region starts 3 bytes into its row.
    const Margins m{3, 2, 1, 2};
    for (int w : TestWidths()) {
        for (int h : {1, 2, 3, 5}) {
            for (int extra : {0, 3, 61}) {
                std::vector<TestPlane> p = {MakePlane(w, h, m, extra, rng),
                                            MakePlane(w, h, m, extra, rng),
                                            MakePlane(w, h, m, extra, rng)};
                // Both values go up to 299, past the largest sample, so the handling of arguments
                // that do not fit a byte is compared too. They are drawn here and not inside the
                // lambdas, because each lambda runs twice and the two runs would otherwise get
                // different arguments.
                const int t = int(rng() % 300), v = int(rng() % 300);
                const int s = p[0].step;
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        return ops.absDiff(q[0].Region(), s, q[1].Region(), s, q[2].Region(), s, w,
                                           h);
                    },
                    Describe("AbsDiff", w, h, extra));
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        // The last argument is the scale factor. It stays at 1 because the status
                        // test below expects 0 and 2 to be refused.
                        return ops.addScaled(q[0].Region(), s, q[1].Region(), s, q[2].Region(), s,
                                             w, h, 1);
                    },
                    Describe("AddScaled", w, h, extra));
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        return ops.bitOr(q[0].Region(), s, q[1].Region(), s, q[2].Region(), s, w,
                                         h);
                    },
                    Describe("BitOr", w, h, extra));
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        return ops.bitOrInPlace(q[0].Region(), s, q[1].Region(), s, w, h);
                    },
                    Describe("BitOrInPlace", w, h, extra));
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        return ops.threshold(q[0].Region(), s, w, h, t, v);
                    },
                    Describe("ThresholdGreaterInPlace", w, h, extra));
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        return ops.copy(q[0].Region(), s, q[1].Region(), s, w, h);
                    },
                    Describe("CopyPlane", w, h, extra));
                ExpectSameAsReference(
                    p,
                    [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                        return ops.fill(v, q[0].Region(), s, w, h);
                    },
                    Describe("FillPlane", w, h, extra));
            }
        }
    }
}

// The windowed operations in place, with the plane ending exactly where their
// reach ends, so reading further would show under AddressSanitizer and writing
// outside the region shows in the margins.
TEST_P(PlaneOpsTest, WindowedOperationsMatchTheirDefinitionsInPlace) {
    // The anchor is the place within the window of the sample being computed: the window reaches
    // anchorX samples to its left and width - 1 - anchorX to its right, and likewise up and down.
    // `sparse` asks for a mask with random holes and matters to the dilation alone.
    struct Window {
        int width, height, anchorX, anchorY;
        bool sparse;
    };
    // The four anchors are the centre, the two opposite corners and one off-centre place. With
    // anchor 0,0 the window reaches 4 samples right and down and none left or up; with 4,4 it is
    // the reverse.
    const Window kMeanWindows[] = {
        {5, 5, 2, 2, false}, {5, 5, 0, 0, false}, {5, 5, 4, 4, false}, {5, 5, 1, 3, false}};
    // Besides the square masks there is a 1 x 1 mask with no reach at all, and two lopsided ones:
    // 7 x 2 with anchor 6,1 reaches 6 samples left and 1 row up, and 2 x 6 with anchor 0,5 reaches
    // 1 sample right and 5 rows up.
    const Window kDilateWindows[] = {{5, 5, 2, 2, false}, {5, 5, 2, 2, true}, {3, 3, 1, 1, false},
                                     {1, 1, 0, 0, false}, {7, 2, 6, 1, true}, {2, 6, 0, 5, true}};
    Rng rng(12);
    OwnedScratch fastScratch, refScratch;
    // Chooses the scratch by the address of the operations object, so PlaneOps has to be passed by
    // reference all the way; a copy of kFastOps would be given the reference's scratch. Both
    // scratches last for the whole test, so later calls get memory that earlier sizes have already
    // used.
    auto scratchOf = [&](const PlaneOps &ops) {
        return &ops == &kFastOps ? fastScratch.get() : refScratch.get();
    };
    for (int w : TestWidths()) {
        for (int h : {1, 2, 3, 4, 7}) {
            for (int extra : {0, 9}) {
                for (const Window &win : kMeanWindows) {
                    // The margins equal the window's reach on each side. For anchor 1,3 of the 5 x
                    // 5 window they are 1 left, 3 right, 3 above and 1 below.
                    const Margins m{win.anchorX, win.width - 1 - win.anchorX, win.anchorY,
                                    win.height - 1 - win.anchorY};
                    std::vector<TestPlane> p = {MakePlane(w, h, m, extra, rng)};
                    ExpectSameAsReference(
                        p,
                        [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                            return ops.boxMean(q[0].Region(), q[0].step, w, h, 5, 5, win.anchorX,
                                               win.anchorY, scratchOf(ops));
                        },
                        Describe("BoxMean5x5InPlace", w, h, extra) + " anchor " +
                            std::to_string(win.anchorX) + "," + std::to_string(win.anchorY));
                }
                for (const Window &win : kDilateWindows) {
                    std::vector<uint8_t> mask(size_t(win.width * win.height), 1);
                    if (win.sparse) {
                        // A draw in three clears the entry and the others store an arbitrary byte,
                        // so set entries come in many values and not just 1.
                        for (uint8_t &b : mask) b = uint8_t(rng() % 3 == 0 ? 0 : rng());
                        // An all-zero mask would be refused with kPlaneEmptyMask and fail the
                        // check for kPlaneOk. A small mask such as 7 x 2 could come out that way
                        // by chance.
                        mask[rng() % mask.size()] = 7;  // never empty
                    }
                    const Margins m{win.anchorX, win.width - 1 - win.anchorX, win.anchorY,
                                    win.height - 1 - win.anchorY};
                    std::vector<TestPlane> p = {MakePlane(w, h, m, extra, rng)};
                    ExpectSameAsReference(
                        p,
                        [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                            return ops.dilate(q[0].Region(), q[0].step, w, h, mask.data(),
                                              win.width, win.height, win.anchorX, win.anchorY,
                                              scratchOf(ops));
                        },
                        Describe("DilateInPlace", w, h, extra) + " mask " +
                            std::to_string(win.width) + "x" + std::to_string(win.height) +
                            (win.sparse ? " sparse" : " full"));
                }
            }
        }
    }
}

// The field layouts a picture of h rows can have: woven ones need h to be a
// multiple of `multiple`.
std::vector<planeops::FieldLayout> LayoutsFor(int h, int multiple, bool woven) {
    // For example, a height of 10 with a multiple of 4 leaves a remainder of 2 and gives the
    // stacked layout alone, while 12 gives all three.
    if (!woven || h % multiple) return {planeops::kFieldsStacked};
    return {planeops::kFieldsStacked, planeops::kFieldsWovenTopFirst,
            planeops::kFieldsWovenBottomFirst};
}

// The one-pass luma against its chain, with the output written back nowhere,
// into a plane of its own, or into the picture's own plane.
TEST_P(PlaneOpsTest, OnePassLumaMatchesTheChainOfOperations) {
    Rng rng(19);
    OwnedScratch fastScratch, refScratch;
    std::vector<int> widths;
    // The widths start at 5 because the luma pass refuses a width of 4, as the status test below
    // shows. The same holds for the heights.
    for (int w = 5; w <= 70; ++w) widths.push_back(w);
    for (int w : {127, 128, 129, 768}) widths.push_back(w);
    enum WriteBack { kNone, kOwnPlane, kIntoLuma };
    // Taller pictures, on a few widths: the upper mask rows' bits are read
    // back further from where they were made.
    auto heights = [](int w) {
        std::vector<int> h = {5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 31};
        // The tall pictures run at widths 5, 6, 7, 64, 127, 128, 129 and 768 only, which keeps the
        // number of cases down.
        if (w <= 7 || w == 64 || w >= 127)
            for (int tall : {32, 33, 34, 35, 46, 47, 64, 101}) h.push_back(tall);
        return h;
    };
    for (int w : widths) {
        for (int h : heights(w)) {
            for (int extra : {0, 7}) {
                // Without extra padding the planes also have no margins, so rows follow each other
                // directly and a write past a row's end lands in the next row, where the
                // comparison sees it. With padding there is a margin on each side to catch stray
                // writes.
                const Margins m = extra ? Margins{2, 1, 1, 1} : Margins{};
                // luma, prevLuma, outLuma, diff, avgDiff, mask, writeBack
                std::vector<TestPlane> p;
                for (int i = 0; i < 7; ++i) p.push_back(MakePlane(w, h, m, extra, rng));
                // The loop covers margins and padding as well. One index serves the three planes
                // because all seven were made with the same size, margins and padding.
                for (size_t i = 0; i < p[0].bytes.size(); ++i) {
                    const uint8_t luma = RandomSample(rng);
                    p[0].bytes[i] = luma;
                    // Seven draws in eight keep the previous luma within 30 of the current one, so
                    // differences fall on both sides of a threshold such as 23; the eighth adds up
                    // to 255. The cast to int comes before the subtraction so that the noise can
                    // be negative.
                    const int noise = rng() % 8 == 0 ? int(rng() % 256) : int(rng() % 61) - 30;
                    p[1].bytes[i] = uint8_t(std::clamp(luma + noise, 0, 255));
                    // Most samples stay at 31 or less, again on both sides of 23. Evenly random
                    // bytes would exceed that threshold nearly everywhere and leave few still
                    // areas to compare.
                    p[3].bytes[i] = rng() % 8 == 0 ? RandomSample(rng) : uint8_t(rng() % 32);
                }
                // No sample is greater than 255, so that threshold is the limit at which nothing
                // should exceed it, 254 lets just the top value through, and 300 does not fit a
                // byte. The modulus must match the number of entries in the list.
                const int threshold = std::vector<int>{23, 0, 8, 254, 255, 300}[rng() % 6];
                for (WriteBack back : {kNone, kOwnPlane, kIntoLuma}) {
                    // Woven pictures on the even heights (and, to keep the
                    // run short, with one write-back).
                    for (planeops::FieldLayout layout : LayoutsFor(h, 2, back == kIntoLuma)) {
                    ExpectSameAsReference(
                        p,
                        [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                            // The pointer is worked out inside the lambda because each run has its
                            // own copy of the planes. Null stands for no write-back, and q[0]
                            // makes the output overwrite the picture being read.
                            uint8_t *writeBack = back == kNone       ? nullptr
                                                 : back == kIntoLuma ? q[0].Region()
                                                                     : q[6].Region();
                            const planeops::MotionLumaPlanes planes = {
                                q[0].Region(), q[1].Region(), q[2].Region(), q[3].Region(),
                                q[4].Region(), q[5].Region(), writeBack,     layout};
                            return ops.motionAdaptiveLuma(
                                planes, q[0].step, w, h, threshold,
                                &ops == &kFastOps ? fastScratch.get() : refScratch.get());
                        },
                        Describe("MotionAdaptiveLuma", w, h, extra) + " write-back " +
                            std::to_string(int(back)) + " threshold " + std::to_string(threshold) +
                            " layout " + std::to_string(int(layout)));
                    }
                }
            }
        }
    }
}

// Masks of 0, 255 and the values next to them, so only 255 may count as moving.
void FillMask(TestPlane &mask, Rng &rng) {
    // 254 and 23 are the near misses: neither may be taken for moving. 23 is also a value a real
    // mask can hold, since thresholding leaves samples that are not above the limit as they are.
    // Zeros and 255s are repeated to make them more frequent, and sizeof counts entries because
    // each is one byte.
    static const uint8_t kMaskValues[] = {0, 0, 0, 255, 255, 254, 23};
    for (uint8_t &b : mask.bytes) b = kMaskValues[rng() % sizeof kMaskValues];
}

TEST_P(PlaneOpsTest, ChromaReconstructionMatchesItsDefinition) {
    Rng rng(14);
    std::vector<int> widths = TestWidths();
    // This relies on the order of TestWidths: the 70 small widths come first, then 127 and 128.
    widths.resize(72);  // 1 .. 70, 127, 128
    for (int w : widths) {
        for (int h : {2, 3, 4, 5, 10, 11, 12, 13}) {
            for (int extra : {0, 5}) {
                const Margins m{1, 1, 1, 1};
                // A width of 1 would give chroma planes with no columns, and a height of 3 is
                // refused with kPlaneBadSize. Heights 2 and 3 therefore add no cases here.
                if (w < 2 || h < 4) continue;
                // mask; prevCb, prevCr, cb, cr, outCb, outCr
                std::vector<TestPlane> c = {MakePlane(w, h, m, extra, rng)};
                FillMask(c[0], rng);
                // Chroma has half the size in both directions, rounded down: a 5 x 13 picture has
                // 2 x 6 chroma. The six planes are alike, so the step of q[1] serves for all of
                // them, while the mask keeps its own.
                for (int i = 0; i < 6; ++i) c.push_back(MakePlane(w >> 1, h >> 1, m, extra, rng));
                for (bool writeBack : {false, true}) {
                    // The multiple is 4 because the h / 2 chroma rows must themselves split evenly
                    // between two fields. Of these heights, 4 and 12 are also tried woven.
                    for (planeops::FieldLayout layout : LayoutsFor(h, 4, true)) {
                    ExpectSameAsReference(
                        c,
                        [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                            return ops.reconstructChroma(q[0].Region(), q[0].step, q[1].Region(),
                                                         q[2].Region(), q[3].Region(),
                                                         q[4].Region(), q[5].Region(),
                                                         q[6].Region(), q[1].step, w, h, writeBack,
                                                         layout);
                        },
                        Describe("ReconstructChroma", w, h, extra) + (writeBack ? " write" : "") +
                            " layout " + std::to_string(int(layout)));
                    }
                }
            }
        }
    }
}

TEST_P(PlaneOpsTest, HistoryUpdatesMatchTheirDefinitions) {
    Rng rng(15);
    for (int w : TestWidths()) {
        for (int h : {1, 2, 3}) {
            for (int extra : {0, 4}) {
                std::vector<TestPlane> p;
                for (int i = 0; i < 3; ++i) p.push_back(MakePlane(w, h, {1, 2, 1, 1}, extra, rng));
                // The three planes have the same size, margins and padding, so one step is valid
                // for each.
                const int s = p[0].step;
                // Both settings start from the same samples, because the operations work on copies
                // and `p` is not changed.
                for (bool writeBack : {false, true}) {
                    ExpectSameAsReference(
                        p,
                        [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                            return ops.advanceHistory(q[0].Region(), q[1].Region(), q[2].Region(),
                                                      s, w, h, writeBack);
                        },
                        Describe("AdvanceHistory", w, h, extra));
                    ExpectSameAsReference(
                        p,
                        [&](const PlaneOps &ops, std::vector<TestPlane> &q) {
                            return ops.passThroughHistory(q[0].Region(), q[1].Region(),
                                                          q[2].Region(), s, w, h, writeBack);
                        },
                        Describe("PassThroughHistory", w, h, extra));
                }
            }
        }
    }
}

INSTANTIATE_FOR_CODE_PATHS(PlaneOpsTest);

// ---- Status rules ---------------------------------------------------------------

// Every refused call gives the same status on both sets of operations, and the
// processor's code path writes nothing.
TEST(PlaneOpsStatus, RefusedArgumentsGiveTheirStatusAndWriteNothing) {
    Rng rng(16);
    // A fixed scratch of no bytes cannot be enlarged, so an operation that needs working memory
    // has to answer kPlaneNoMemory.
    planeops::PlaneScratch fixedEmpty{nullptr, 0, true};
    OwnedScratch fastScratch, refScratch;
    // 25 entries fill a 5 x 5 mask; the 3 x 3 case reads its mask from the same array.
    const uint8_t kFull[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t kEmpty[25] = {};
    // `call` receives the planes and a growable scratch. Cases about missing memory ignore that
    // scratch and pass fixedEmpty or null instead.
    struct Case {
        const char *what;
        int expected;
        std::function<int(const PlaneOps &, std::vector<TestPlane> &, planeops::PlaneScratch *)>
            call;
    };
    // Planes of 8 x 8 with a margin of 2, row step 12.
    auto r = [](std::vector<TestPlane> &q, int i) { return q[size_t(i)].Region(); };
    // This must agree with the MakePlane call in the loop below: 2 left, 8 samples and 2 right
    // make 12, with no padding.
    const int s = 12;
    const Case kCases[] = {
        {"AbsDiff width 0", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto) {
             return o.absDiff(r(q, 0), s, r(q, 1), s, r(q, 2), s, 0, 8);
         }},
        {"AbsDiff height -1", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto) {
             return o.absDiff(r(q, 0), s, r(q, 1), s, r(q, 2), s, 8, -1);
         }},
        {"AbsDiff null source", planeops::kPlaneNullPtr,
         [&](auto &o, auto &q, auto) {
             return o.absDiff(nullptr, s, r(q, 1), s, r(q, 2), s, 8, 8);
         }},
        {"AbsDiff step below width", planeops::kPlaneBadStep,
         [&](auto &o, auto &q, auto) {
             // Just the second source has a short step, 7 for 8 samples, so the check has to look
             // at each plane's step and not merely the first.
             return o.absDiff(r(q, 0), s, r(q, 1), 7, r(q, 2), s, 8, 8);
         }},
        {"AddScaled factor 0", planeops::kPlaneUnsupported,
         [&](auto &o, auto &q, auto) {
             return o.addScaled(r(q, 0), s, r(q, 1), s, r(q, 2), s, 8, 8, 0);
         }},
        {"AddScaled factor 2", planeops::kPlaneUnsupported,
         [&](auto &o, auto &q, auto) {
             return o.addScaled(r(q, 0), s, r(q, 1), s, r(q, 2), s, 8, 8, 2);
         }},
        {"BitOr null destination", planeops::kPlaneNullPtr,
         [&](auto &o, auto &q, auto) { return o.bitOr(r(q, 0), s, r(q, 1), s, nullptr, s, 8, 8); }},
        {"BitOrInPlace height 0", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto) { return o.bitOrInPlace(r(q, 0), s, r(q, 2), s, 8, 0); }},
        {"Threshold null", planeops::kPlaneNullPtr,
         [&](auto &o, auto &, auto) { return o.threshold(nullptr, s, 8, 8, 23, 255); }},
        {"Copy step below width", planeops::kPlaneBadStep,
         [&](auto &o, auto &q, auto) { return o.copy(r(q, 0), s, r(q, 2), 4, 8, 8); }},
        {"Fill width 0", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto) { return o.fill(1, r(q, 2), s, 0, 8); }},
        {"Mean window 0 x 5", planeops::kPlaneBadWindow,
         [&](auto &o, auto &q, auto sc) { return o.boxMean(r(q, 2), s, 4, 4, 0, 5, 0, 2, sc); }},
        {"Mean anchor outside", planeops::kPlaneBadAnchor,
         [&](auto &o, auto &q, auto sc) { return o.boxMean(r(q, 2), s, 4, 4, 5, 5, 5, 2, sc); }},
        {"Mean anchor negative", planeops::kPlaneBadAnchor,
         [&](auto &o, auto &q, auto sc) { return o.boxMean(r(q, 2), s, 4, 4, 5, 5, 2, -1, sc); }},
        {"Mean window 3 x 3", planeops::kPlaneUnsupported,
         [&](auto &o, auto &q, auto sc) { return o.boxMean(r(q, 2), s, 4, 4, 3, 3, 1, 1, sc); }},
        {"Mean empty region", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto sc) { return o.boxMean(r(q, 2), s, 0, 4, 5, 5, 2, 2, sc); }},
        {"Mean without scratch", planeops::kPlaneNullPtr,
         [&](auto &o, auto &q, auto) { return o.boxMean(r(q, 2), s, 4, 4, 5, 5, 2, 2, nullptr); }},
        {"Mean scratch not available", planeops::kPlaneNoMemory,
         [&](auto &o, auto &q, auto) {
             // Size, window and anchor are valid here, so the status can come from the scratch
             // alone. The 4 x 4 region is small enough for the window's reach to stay inside the
             // plane.
             return o.boxMean(r(q, 2), s, 4, 4, 5, 5, 2, 2, &fixedEmpty);
         }},
        {"Dilation empty mask", planeops::kPlaneEmptyMask,
         [&](auto &o, auto &q, auto sc) {
             return o.dilate(r(q, 2), s, 4, 4, kEmpty, 5, 5, 2, 2, sc);
         }},
        {"Dilation null mask", planeops::kPlaneNullPtr,
         [&](auto &o, auto &q, auto sc) {
             return o.dilate(r(q, 2), s, 4, 4, nullptr, 5, 5, 2, 2, sc);
         }},
        {"Dilation mask height 0", planeops::kPlaneBadWindow,
         [&](auto &o, auto &q, auto sc) {
             // A window without rows has no valid anchor either, so this case also fixes the order
             // of the checks: the window is reported before the anchor.
             return o.dilate(r(q, 2), s, 4, 4, kFull, 5, 0, 2, 0, sc);
         }},
        {"Dilation anchor outside", planeops::kPlaneBadAnchor,
         [&](auto &o, auto &q, auto sc) {
             // Valid anchor rows for a height of 3 are 0 to 2, so 3 is the first one outside.
             return o.dilate(r(q, 2), s, 4, 4, kFull, 3, 3, 1, 3, sc);
         }},
        {"Dilation scratch not available", planeops::kPlaneNoMemory,
         [&](auto &o, auto &q, auto) {
             return o.dilate(r(q, 2), s, 4, 4, kFull, 5, 5, 2, 2, &fixedEmpty);
         }},
        {"Chroma height 3", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto) {
             // Planes 1 and 2 serve both as the previous chroma and as the output, so five planes
             // are enough for the call.
             return o.reconstructChroma(r(q, 0), s, r(q, 1), r(q, 2), r(q, 3), r(q, 4), r(q, 1),
                                        r(q, 2), s, 8, 3, true, planeops::kFieldsStacked);
         }},
        {"Woven chroma of a height that is not a multiple of 4", planeops::kPlaneBadSize,
         [&](auto &o, auto &q, auto) {
             // 6 leaves a remainder of 2 when divided by 4: its 3 chroma rows cannot be shared
             // equally by two fields.
             return o.reconstructChroma(r(q, 0), s, r(q, 1), r(q, 2), r(q, 3), r(q, 4), r(q, 1),
                                        r(q, 2), s, 8, 6, true, planeops::kFieldsWovenTopFirst);
         }},
        {"History null", planeops::kPlaneNullPtr,
         [&](auto &o, auto &q, auto) {
             return o.advanceHistory(r(q, 0), nullptr, r(q, 2), s, 8, 8, true);
         }},
    };
    for (const Case &c : kCases) {
        for (const PlaneOps *ops : {&kFastOps, &kReferenceOps}) {
            // Each call gets fresh planes, so a write made in one case cannot affect another. The
            // bytes are compared after the reference's calls as well as the fast ones.
            std::vector<TestPlane> planes;
            for (int i = 0; i < 5; ++i) planes.push_back(MakePlane(8, 8, {2, 2, 2, 2}, 0, rng));
            const std::vector<TestPlane> before = planes;
            OwnedScratch &scratch = ops == &kFastOps ? fastScratch : refScratch;
            EXPECT_EQ(c.call(*ops, planes, scratch.get()), c.expected)
                << c.what << ", " << ops->name;
            for (size_t i = 0; i < planes.size(); ++i)
                EXPECT_EQ(planes[i].bytes, before[i].bytes) << c.what << ", " << ops->name;
        }
    }
}

// The fused luma pass refuses before writing; the chain it stands for fails at
// the mean, with the same status.
TEST(PlaneOpsStatus, MotionLumaRefusalsWriteNothingOnTheCodePath) {
    Rng rng(17);
    struct Case {
        const char *what;
        int width, height, extra;
        bool fixedScratch;
        int expected;
    };
    // A width or height of 4 is one below the smallest size that the luma comparison above runs.
    // In the third case the size is fine and the scratch is what fails.
    const Case kCases[] = {
        {"width 4", 4, 10, 0, false, planeops::kPlaneBadSize},
        {"height 4", 10, 4, 0, false, planeops::kPlaneBadSize},
        {"scratch not available", 16, 10, 0, true, planeops::kPlaneNoMemory},
    };
    for (const Case &c : kCases) {
        for (const PlaneOps *ops : {&kFastOps, &kReferenceOps}) {
            std::vector<TestPlane> p;
            for (int i = 0; i < 6; ++i) p.push_back(MakePlane(c.width, c.height, {}, c.extra, rng));
            const std::vector<TestPlane> before = p;
            OwnedScratch growable;
            planeops::PlaneScratch fixedEmpty{nullptr, 0, true};
            // luma, prevLuma, outLuma, diff, avgDiff, mask; no write-back
            const planeops::MotionLumaPlanes planes = {p[0].Region(), p[1].Region(), p[2].Region(),
                                                       p[3].Region(), p[4].Region(), p[5].Region(),
                                                       nullptr};
            EXPECT_EQ(ops->motionAdaptiveLuma(planes, p[0].step, c.width, c.height, 23,
                                              c.fixedScratch ? &fixedEmpty : growable.get()),
                      c.expected)
                << c.what << ", " << ops->name;
            // The history planes stay as they were on both.
            EXPECT_EQ(p[3].bytes, before[3].bytes) << c.what << ", " << ops->name;
            EXPECT_EQ(p[4].bytes, before[4].bytes) << c.what << ", " << ops->name;
            // The reference works step by step and may already have written other planes when the
            // mean fails, so on that side just the two history planes are checked. The fused pass
            // must leave all six untouched.
            if (ops == &kFastOps) {
                for (size_t i = 0; i < p.size(); ++i)
                    EXPECT_EQ(p[i].bytes, before[i].bytes) << c.what << ", plane " << i;
            }
        }
    }
}

TEST(PlaneScratch, GrowsOnlyWhenTooSmallAndFixedScratchNeverGrows) {
    OwnedScratch growable;
    ASSERT_EQ(planeops::ReservePlaneScratch(growable.get(), 1000), planeops::kPlaneOk);
    unsigned char *first = growable.get()->data;
    ASSERT_NE(first, nullptr);
    // A smaller request must keep the same block, so the pointer has to stay equal. After the
    // larger request below, the block may have moved and just the capacity is checked.
    EXPECT_EQ(planeops::ReservePlaneScratch(growable.get(), 500), planeops::kPlaneOk);
    EXPECT_EQ(growable.get()->data, first);
    EXPECT_EQ(planeops::ReservePlaneScratch(growable.get(), 100000), planeops::kPlaneOk);
    EXPECT_GE(growable.get()->capacity, 100000u);

    unsigned char lent[256];
    planeops::PlaneScratch fixed{lent, sizeof lent, true};
    // A request for exactly the lent capacity succeeds and one byte more is refused. The pointer
    // must still be the lent array afterwards.
    EXPECT_EQ(planeops::ReservePlaneScratch(&fixed, 256), planeops::kPlaneOk);
    EXPECT_EQ(planeops::ReservePlaneScratch(&fixed, 257), planeops::kPlaneNoMemory);
    EXPECT_EQ(fixed.data, lent);
}

// ---- The arithmetic the results depend on -------------------------------------

// One 5 x 5 window of the given sum, as evenly spread as the sum allows; the
// mean of its centre.
int MeanOfWindowSum(const PlaneOps &ops, int sum) {
    // `sum` must lie between 0 and 6375, which is 25 x 255, or the samples would not fit a byte.
    // For 4724 the quotient is 188 and the remainder 24, giving 24 samples of 189 and one of 188.
    uint8_t window[25];
    for (int i = 0; i < 25; ++i) window[i] = uint8_t(sum / 25 + (i < sum % 25 ? 1 : 0));
    OwnedScratch scratch;
    // Index 12 is row 2, column 2 of the window, so a region of 1 x 1 with anchor 2,2 reads
    // exactly the 25 samples. The mean replaces the centre sample in place.
    const int st = ops.boxMean(window + 12, 5, 1, 1, 5, 5, 2, 2, scratch.get());
    // A nonzero status is returned in place of the mean, so a refused call does not pass as the
    // untouched centre sample.
    return st ? st : window[12];
}

// Factor 1 halves the sum. The table below expects ties to go to the even neighbour: 0 + 1 gives
// 0, 1 + 2 gives 2, and 2 + 3 gives 2 again.
int AverageOf(const PlaneOps &ops, uint8_t a, uint8_t b) {
    uint8_t d = 0;
    const int st = ops.addScaled(&a, 1, &b, 1, &d, 1, 1, 1, 1);
    return st ? st : d;
}

int ThresholdOf(const PlaneOps &ops, uint8_t s, int threshold, int value) {
    // `s` is this function's own copy and is changed in place; a sample that is not above the
    // threshold comes back as it was.
    const int st = ops.threshold(&s, 1, 1, 1, threshold, value);
    return st ? st : s;
}

// The mask of a uniform 9 x 9 picture in the middle of the plane, from given
// uniform difference planes: prevDiff, the current diff, prevAvgDiff; by the
// definition, which the fused luma pass is held to elsewhere.
int UniformMaskCentre(uint8_t prevDiff, uint8_t currentDiff, uint8_t prevAvgDiff) {
    const int w = 9, h = 9, n = w * h;
    // The luma is 100 everywhere and the previous luma is lower by currentDiff, so the absolute
    // difference is currentDiff at each sample. currentDiff must not exceed 100, or the
    // subtraction would wrap round.
    std::vector<uint8_t> luma(n, 100), prevLuma(n, uint8_t(100 - currentDiff)), diff(n), avgDiff(n),
        pDiff(n, prevDiff), pAvgDiff(n, prevAvgDiff), mask(n);
    const planeops::reference::MotionPlanes planes = {luma.data(),    prevLuma.data(), diff.data(),
                                                      avgDiff.data(), pDiff.data(),    pAvgDiff.data(),
                                                      mask.data()};
    OwnedScratch scratch;
    const int st = planeops::reference::UpdateMotionMask(planes, w, w, h, 23, scratch.get());
    // The centre is row 4, column 4, four samples from each edge of the picture.
    return st ? st : mask[4 * w + 4];
}

TEST(PlaneArithmetic, ValuesTheFilterDependsOn) {
    struct Case {
        const char *what;
        std::function<int(const PlaneOps &)> compute;
        int expected;
    };
    // The means are neither plain floors nor rounded to nearest: 4699 / 25 is 187.96 and gives
    // 188, yet 4698 / 25 is 187.92 and gives 187. Thresholds and values count by their low 8 bits,
    // so 300 acts as 44 (300 - 256) and 511 as 255.
    const Case kCases[] = {
        {"mean of sum 4724", [](auto &o) { return MeanOfWindowSum(o, 4724); }, 189},
        {"mean of sum 4699", [](auto &o) { return MeanOfWindowSum(o, 4699); }, 188},
        {"mean of sum 4698", [](auto &o) { return MeanOfWindowSum(o, 4698); }, 187},
        {"mean of sum 6375", [](auto &o) { return MeanOfWindowSum(o, 6375); }, 255},
        {"mean of sum 200", [](auto &o) { return MeanOfWindowSum(o, 200); }, 8},
        {"average of sum 1", [](auto &o) { return AverageOf(o, 0, 1); }, 0},
        {"average of sum 3", [](auto &o) { return AverageOf(o, 1, 2); }, 2},
        {"average of sum 5", [](auto &o) { return AverageOf(o, 2, 3); }, 2},
        {"average of sum 7", [](auto &o) { return AverageOf(o, 3, 4); }, 4},
        {"average of sum 509", [](auto &o) { return AverageOf(o, 254, 255); }, 254},
        {"average of sum 510", [](auto &o) { return AverageOf(o, 255, 255); }, 255},
        {"threshold 23 keeps 23", [](auto &o) { return ThresholdOf(o, 23, 23, 255); }, 23},
        {"threshold 23 marks 24", [](auto &o) { return ThresholdOf(o, 24, 23, 255); }, 255},
        {"threshold 300 keeps 44", [](auto &o) { return ThresholdOf(o, 44, 300, 255); }, 44},
        {"threshold 300 marks 45", [](auto &o) { return ThresholdOf(o, 45, 300, 255); }, 255},
        {"threshold value 511 is 255", [](auto &o) { return ThresholdOf(o, 45, 300, 511); }, 255},
    };
    for (const Case &c : kCases)
        for (const PlaneOps *ops : {&kFastOps, &kReferenceOps})
            EXPECT_EQ(c.compute(*ops), c.expected) << c.what << ", " << ops->name;
    EXPECT_EQ(UniformMaskCentre(16, 8, 0), 255) << "OR of 16 and 8 is 24, marked";
    // This tells OR from addition: a sum of the three planes would be 48 and marked. In the next
    // case the previous averaged difference decides, because 8 OR 4 is 12 and would stay below 23.
    EXPECT_EQ(UniformMaskCentre(16, 16, 16), 16) << "OR of 16 and 16 is 16, still";
    EXPECT_EQ(UniformMaskCentre(8, 4, 16), 255) << "OR of 8, 4 and 16 is 28, marked";

    // Exactly 68 sums give one more than floor(S / 25): S mod 25 = 24 from 4699
    // to 6374.
    for (const PlaneOps *ops : {&kFastOps, &kReferenceOps}) {
        std::vector<int> above;
        // Every sum that 25 samples can have is tried, 0 to 6375. The sums go up, so `above` is
        // filled in rising order, which the check by index below relies on.
        for (int sum = 0; sum <= 6375; ++sum) {
            const int mean = MeanOfWindowSum(*ops, sum);
            ASSERT_TRUE(mean == sum / 25 || mean == sum / 25 + 1) << sum << ", " << ops->name;
            if (mean == sum / 25 + 1) above.push_back(sum);
        }
        ASSERT_EQ(above.size(), 68u) << ops->name;
        // With the count fixed at 68, this pins each sum: the first is 4699 and the last 4699 + 25
        // x 67 = 6374. A fast path with a slightly different multiplier or rounding would move one
        // of these limits.
        for (size_t i = 0; i < above.size(); ++i) EXPECT_EQ(above[i], 4699 + 25 * int(i));
    }
}

}  // namespace
