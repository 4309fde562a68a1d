// The filter's behaviour at the cases that decide it: set-up, the per-call
// checks, reallocation, the three modes and the motion-adaptive edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <vector>

#include "deinterlace/deinterlace_filter.h"
#include "deinterlace/plane_ops.h"
#include "hwy/targets.h"
#include "tests/deinterlace/filter_test_support.h"

namespace {

bool AllZero(const unsigned char *p, int32_t size) {
    return p && std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

bool AllPlanesZero(DeinterlaceFilter *f) {
    const auto slots = FilterSnapshot::Planes();
    for (size_t i = 0; i < slots.size(); ++i)
        if (!AllZero(f->*slots[i], FilterSnapshot::IsQuarter(i) ? f->chromaSize : f->lumaSize))
            return false;
    return true;
}

Picture Textured(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p(w, h);
    for (auto *plane : {&p.luma, &p.cb, &p.cr})
        for (uint8_t &b : *plane) b = uint8_t(40 + rng() % 180);
    return p;
}

TEST(DeinterlaceFilter, InitializeReplacesOutOfRangeValuesAndZeroesItsPlanes) {
    struct Case {
        int chromaMode, mode, width, height, threshold;
        int32_t expect[8];  // lumaSize, chromaSize, mode, chromaMode, threshold, width, height,
                            // firstFrame
    };
    const Case kCases[] = {
        {0, 7, 0, 480, 23, {2, 0, 3, 2, 23, 1, 2, 1}},
        {2, 3, 720, 1, 23, {2, 0, 3, 2, 23, 1, 2, 1}},
        {1, 2, 720, 480, 300, {345600, 86400, 2, 1, 300, 720, 480, 1}},
        {3, 0, -4, -4, -1, {2, 0, 3, 2, -1, 1, 2, 1}},
        {2, 1, 5, 2, 23, {10, 2, 1, 2, 23, 5, 2, 1}},
    };
    for (const Case &c : kCases) {
        OwnedFilter f(c.chromaMode, c.mode, c.width, c.height, c.threshold);
        const FilterSnapshot s(f.get());
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s.fields[i], c.expect[i])
                << "Initialize(" << c.chromaMode << ", " << c.mode << ", " << c.width << ", "
                << c.height << ") field " << i;
        EXPECT_TRUE(AllPlanesZero(f.get()));
    }
}

// Initialize is where the plane operations pick their code path: under a
// processor that offers only one target, that target is chosen.
TEST(DeinterlaceFilter, InitializeSelectsTheProcessorsCodePath) {
    hwy::SetSupportedTargetsForTest(0);
    const int64_t supported = hwy::SupportedTargets();
    for (int64_t bits = planeops::PlaneOpsCompiledTargets(); bits != 0; bits &= bits - 1) {
        const int64_t target = bits & -bits;
        if (!(supported & target)) continue;
        hwy::SetSupportedTargetsForTest(target);
        OwnedFilter f(2, 3, 64, 16, 23);
        EXPECT_EQ(planeops::PlaneOpsCodePath(), target) << hwy::TargetName(target);
    }
    // Left alone, the best target that is both supported and compiled in (a
    // 32-bit build may leave out targets the processor has).
    hwy::SetSupportedTargetsForTest(0);
    OwnedFilter f(2, 3, 64, 16, 23);
    const int64_t usable = supported & planeops::PlaneOpsCompiledTargets();
    EXPECT_EQ(planeops::PlaneOpsCodePath(), int64_t(usable & -usable));
}

// Each refused call keeps the values that earlier checks of the same call
// stored and changes nothing else.
TEST(DeinterlaceFilter, RefusedCallsKeepWhatEarlierChecksStored) {
    struct Case {
        const char *what;
        int chromaMode, mode, width, height, threshold;
        bool nullCr;
        bool result;
        int32_t expectChromaMode, expectMode, expectThreshold;
    };
    const Case kCases[] = {
        {"null cr", 1, 1, 32, 12, 40, true, false, 2, 3, 23},
        {"mode 4", 2, 4, 32, 12, 23, false, false, 2, 3, 23},
        {"chromaMode 1, mode 4", 1, 4, 32, 12, 23, false, false, 1, 3, 23},
        {"chromaMode 3", 3, 3, 32, 12, 23, false, false, 2, 3, 23},
        {"threshold 0", 2, 3, 32, 12, 0, false, false, 2, 3, 23},
        {"threshold -5", 2, 3, 32, 12, -5, false, false, 2, 3, 23},
        {"height 1", 2, 3, 32, 1, 23, false, false, 2, 3, 23},
        {"width 0", 2, 3, 0, 12, 23, false, false, 2, 3, 23},
        {"mode 1 with height 1", 2, 1, 32, 1, 23, false, false, 2, 1, 23},
        {"threshold 40 with width 0", 2, 3, 0, 12, 40, false, false, 2, 3, 40},
    };
    for (const Case &c : kCases) {
        OwnedFilter f(2, 3, 32, 12, 23);
        Picture history = Textured(32, 12, 1);
        ASSERT_TRUE(f.Process(history));
        Picture p = Textured(32, 12, 2);
        const Picture before = p;
        FilterSnapshot expected(f.get());
        expected.fields[2] = c.expectMode;
        expected.fields[3] = c.expectChromaMode;
        expected.fields[4] = c.expectThreshold;
        const bool result =
            f->ProcessFrame(c.chromaMode, c.mode, c.width, c.height, p.luma.data(), p.cb.data(),
                            c.nullCr ? nullptr : p.cr.data(), c.threshold);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_TRUE(FilterSnapshot(f.get()) == expected) << c.what;
        EXPECT_TRUE(p == before) << c.what;
    }
}

TEST(DeinterlaceFilter, AThresholdChangeAloneKeepsHistory) {
    OwnedFilter f(2, 3, 32, 12, 23);
    Picture a = Textured(32, 12, 3);
    ASSERT_TRUE(f.Process(a));
    const FilterSnapshot before(f.get());
    Picture b = Textured(32, 12, 4);
    ASSERT_TRUE(f.Process(b, ChromaAdaptive, FieldCopy, 40));
    EXPECT_EQ(f->threshold, 40);
    FilterSnapshot expected = before;
    expected.fields[2] = FieldCopy;
    expected.fields[4] = 40;
    EXPECT_TRUE(FilterSnapshot(f.get()) == expected);
}

// A new size starts afresh: planes of the new size, all zero, firstFrame set,
// so that a MotionAdaptive call of the new size returns its input.
TEST(DeinterlaceFilter, ANewSizeReallocatesZeroedPlanes) {
    OwnedFilter f(2, 3, 32, 12, 23);
    for (uint32_t seed = 5; seed < 8; ++seed) {
        Picture p = Textured(32, 12, seed);
        ASSERT_TRUE(f.Process(p));
    }
    Picture other = Textured(40, 14, 9);
    ASSERT_TRUE(f.Process(other, ChromaAdaptive, FieldCopy));
    EXPECT_EQ(f->width, 40);
    EXPECT_EQ(f->height, 14);
    EXPECT_EQ(f->lumaSize, 560);
    EXPECT_EQ(f->chromaSize, 140);
    EXPECT_EQ(f->firstFrame, 1);
    EXPECT_TRUE(AllPlanesZero(f.get()));

    Picture third = Textured(48, 16, 10);
    const Picture thirdBefore = third;
    ASSERT_TRUE(f.Process(third));
    EXPECT_TRUE(third == thirdBefore);
    EXPECT_EQ(f->firstFrame, 0);
    EXPECT_TRUE(std::equal(third.luma.begin(), third.luma.end(), f->prevLuma));
}

TEST(DeinterlaceFilter, FieldCopyRepeatsTheUpperField) {
    OwnedFilter f(2, 1, 6, 4, 23);
    Picture p(6, 4);
    const uint8_t rows[4] = {11, 22, 33, 44};
    for (int y = 0; y < 4; ++y) p.FillLumaRow(y, rows[y]);
    p.FillChromaRow(0, 7);
    const Picture before = p;
    const FilterSnapshot state(f.get());
    ASSERT_TRUE(f.Process(p, ChromaAdaptive, FieldCopy));
    const uint8_t expect[4] = {11, 22, 11, 22};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(p.Y(x, y), expect[y]) << x << "," << y;
    EXPECT_EQ(p.cb, before.cb);
    EXPECT_EQ(p.cr, before.cr);
    EXPECT_TRUE(FilterSnapshot(f.get()) == state);
}

TEST(DeinterlaceFilter, LineAverageRoundsHalfToEven) {
    struct Case {
        uint8_t upper0, upper1, expectLower0, expectLower1;
    };
    for (const Case &c : {Case{10, 13, 12, 13}, Case{10, 11, 10, 11}, Case{255, 254, 254, 254}}) {
        OwnedFilter f(2, 2, 6, 4, 23);
        Picture p(6, 4);
        p.FillLumaRow(0, c.upper0);
        p.FillLumaRow(1, c.upper1);
        p.FillLumaRow(2, 99);
        p.FillLumaRow(3, 98);
        const Picture before = p;
        const FilterSnapshot state(f.get());
        ASSERT_TRUE(f.Process(p, ChromaAdaptive, LineAverage));
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(p.Y(x, 0), c.upper0);
            EXPECT_EQ(p.Y(x, 1), c.upper1);
            EXPECT_EQ(p.Y(x, 2), c.expectLower0) << int(c.upper0) << "/" << int(c.upper1);
            EXPECT_EQ(p.Y(x, 3), c.expectLower1);
        }
        EXPECT_EQ(p.cb, before.cb);
        // Only outLuma, its scratch, may change.
        FilterSnapshot after(f.get());
        after.planes[7] = state.planes[7];
        EXPECT_TRUE(after == state);
    }
}

// ---- MotionAdaptive ----------------------------------------------------------------

TEST(MotionAdaptive, RunsOnePictureBehindAndAStillSceneComesBackUnchanged) {
    OwnedFilter f(2, 3, 64, 20, 23);
    Picture first = Textured(64, 20, 11);
    Picture still = Textured(64, 20, 12);
    Picture p = first;
    ASSERT_TRUE(f.Process(p));
    EXPECT_TRUE(p == first);  // the first picture passes unchanged
    EXPECT_EQ(f->firstFrame, 0);
    EXPECT_TRUE(std::equal(first.luma.begin(), first.luma.end(), f->prevLuma));
    EXPECT_TRUE(std::equal(first.cb.begin(), first.cb.end(), f->prevCb));

    p = still;
    ASSERT_TRUE(f.Process(p));
    // The second call returns the first picture: its upper field unchanged.
    EXPECT_TRUE(std::equal(first.luma.begin(), first.luma.begin() + 64 * 10, p.luma.begin()));
    for (int call = 3; call <= 5; ++call) {
        p = still;
        ASSERT_TRUE(f.Process(p));
        if (call >= 4) {
            // Three equal pictures in a row: nothing moves, the previous picture
            // comes back as it was.
            EXPECT_TRUE(AllZero(f->motionMask, f->lumaSize)) << "call " << call;
            EXPECT_TRUE(p == still) << "call " << call;
        }
    }
}

TEST(MotionAdaptive, ASingleSpikeIsNotMarked) {
    OwnedFilter f(2, 3, 32, 20, 23);
    Picture still(32, 20, 40);
    for (int i = 0; i < 3; ++i) {
        Picture p = still;
        ASSERT_TRUE(f.Process(p));
    }
    // A difference of 200 at one sample: pair averages of 100 in two rows, no
    // window sum above 200, a mean of at most 8.
    Picture spikeIn = still;
    spikeIn.Y(16, 10) = 240;
    Picture spike = spikeIn;
    ASSERT_TRUE(f.Process(spike));
    EXPECT_EQ(*std::max_element(f->motionMask, f->motionMask + f->lumaSize), 8);
    EXPECT_TRUE(spike == still);  // the previous, still picture
    // One call later the spike is also history: 200 | 100 | 100 = 236 and 100,
    // a window sum of 336 and a mean of 13, still not marked.
    Picture next = still;
    ASSERT_TRUE(f.Process(next));
    EXPECT_EQ(*std::max_element(f->motionMask, f->motionMask + f->lumaSize), 13);
    EXPECT_TRUE(next == spikeIn);
}

// On the second call prevDiff is the first picture's luma: bright areas are
// marked, a dark area's core is not.
TEST(MotionAdaptive, TheSecondCallMarksWhereTheFirstPictureIsBright) {
    const int w = 48, h = 40;
    OwnedFilter f(2, 3, w, h, 23);
    Picture first(w, h, 100);
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 30; ++x) first.Y(x, y) = 0;
    Picture p = first;
    ASSERT_TRUE(f.Process(p));
    p = first;
    ASSERT_TRUE(f.Process(p));
    auto mask = [&](int x, int y) { return int(f->motionMask[y * w + x]); };
    EXPECT_EQ(mask(40, 30), 255);
    EXPECT_EQ(mask(2, 2), 255);
    EXPECT_EQ(mask(20, 15), 0);
    // The dark area starts at column 10. The dilation at column 12 takes the
    // mean at column 10, whose window holds two bright columns (1000 -> 40);
    // at column 13 only one (500 -> 20); at column 14 none.
    EXPECT_EQ(mask(12, 15), 255);
    EXPECT_EQ(mask(13, 15), 20);
    EXPECT_EQ(mask(14, 15), 0);
}

// With H = 480 the luma rule covers rows 240 .. 478 with floor averages
// (upper rows 10 and 13 give 11), row 479 is the previous picture's, and the
// chroma rule covers rows 120 .. 238 with row 239 copied. The picture follows
// a bright one, so its whole upper-field mask is set when it comes back.
TEST(MotionAdaptive, RowCoverageOfA720x480Picture) {
    const int w = 720, h = 480;
    OwnedFilter f(2, 3, w, h, 23);
    Picture bright(w, h, 200, 200);
    Picture pic(w, h);
    for (int y = 0; y < 240; ++y) pic.FillLumaRow(y, y % 2 ? 13 : 10);
    for (int y = 240; y < 480; ++y) pic.FillLumaRow(y, 200);
    for (int y = 0; y < 120; ++y) pic.FillChromaRow(y, y % 2 ? 13 : 10);
    for (int y = 120; y < 240; ++y) pic.FillChromaRow(y, 200);
    Picture p = bright;
    ASSERT_TRUE(f.Process(p));
    p = pic;
    ASSERT_TRUE(f.Process(p));
    p = bright;
    ASSERT_TRUE(f.Process(p));
    ASSERT_TRUE(std::all_of(f->motionMask, f->motionMask + w * 240,
                            [](unsigned char m) { return m == 255; }));
    for (int y = 0; y < 480; ++y) {
        const uint8_t expect = y < 240 ? pic.Y(0, y) : y < 479 ? 11 : 200;
        ASSERT_TRUE(std::all_of(&p.Y(0, y), &p.Y(0, y) + w, [&](uint8_t v) { return v == expect; }))
            << "luma row " << y;
    }
    for (int y = 0; y < 240; ++y) {
        const uint8_t expect = y < 120 ? pic.Cb(0, y) : y < 239 ? 11 : 200;
        for (int j = 0; j < w / 2; ++j) {
            ASSERT_EQ(p.Cb(j, y), expect) << "Cb row " << y;
            ASSERT_EQ(p.Cr(j, y), expect) << "Cr row " << y;
        }
    }
}

// The chroma decision at mask columns 2j: the first two lower chroma rows look
// at the upper field's mask rows only; one decision moves Cb and Cr together.
TEST(MotionAdaptive, ChromaDecisions) {
    const int w = 16, h = 20, cw = 8, ch = 10, q = 5, half = 10;
    for (const bool fast : {true, false}) {
        std::vector<uint8_t> mask(size_t(w * h), 0);
        // Lower-field mask rows all set, upper ones clear: chroma rows q and
        // q + 1 stay, the rows after them move.
        for (int y = half; y < h; ++y)
            for (int x = 0; x < w; ++x) mask[size_t(y * w + x)] = 255;
        // Upper mask row 2 set at columns 4 and 5 only: chroma row q + 1 moves
        // at j = 2 (column 4) and not at j = 3 (column 6 is clear).
        mask[size_t(2 * w + 4)] = mask[size_t(2 * w + 5)] = 255;
        std::vector<uint8_t> prevCb(size_t(cw * ch)), prevCr(size_t(cw * ch)), outCb(prevCb.size()),
            outCr(prevCb.size()), curCb(prevCb.size(), 1), curCr(prevCb.size(), 2);
        for (int y = 0; y < ch; ++y)
            for (int j = 0; j < cw; ++j) {
                prevCb[size_t(y * cw + j)] = uint8_t(y < q ? 20 + 2 * y : 200 + y);
                prevCr[size_t(y * cw + j)] = uint8_t(y < q ? 60 + 4 * y : 100 + y);
            }
        const auto reconstruct =
            fast ? planeops::ReconstructChroma : planeops::reference::ReconstructChroma;
        ASSERT_EQ(reconstruct(mask.data(), w, prevCb.data(), prevCr.data(), curCb.data(),
                              curCr.data(), outCb.data(), outCr.data(), cw, w, h, false,
                              planeops::kFieldsStacked),
                  planeops::kPlaneOk);
        auto cb = [&](int j, int y) { return outCb[size_t(y * cw + j)]; };
        auto cr = [&](int j, int y) { return outCr[size_t(y * cw + j)]; };
        for (int j = 0; j < cw; ++j) {
            EXPECT_EQ(cb(j, q), 200 + q) << j;  // n = 0: still
            EXPECT_EQ(cr(j, q), 100 + q) << j;
            const bool moving = j == 2;  // n = 1: mask row 2 at column 2j
            EXPECT_EQ(cb(j, q + 1), moving ? (22 + 24) / 2 : 200 + q + 1) << j;
            EXPECT_EQ(cr(j, q + 1), moving ? (64 + 68) / 2 : 100 + q + 1) << j;
            for (int n = 2; n <= ch - q - 2; ++n) {
                EXPECT_EQ(cb(j, q + n), (20 + 2 * n + 20 + 2 * (n + 1)) / 2) << j << "," << n;
                EXPECT_EQ(cr(j, q + n), (60 + 4 * n + 60 + 4 * (n + 1)) / 2) << j << "," << n;
            }
            EXPECT_EQ(cb(j, ch - 1), 200 + ch - 1);  // copied
            EXPECT_EQ(cr(j, ch - 1), 100 + ch - 1);
        }
    }
}

TEST(MotionAdaptive, ChromaKeepPassesThePreviousChroma) {
    OwnedFilter f(1, 3, 40, 16, 23);
    Picture first = Textured(40, 16, 21);
    Picture p = first;
    ASSERT_TRUE(f.Process(p, ChromaKeep));
    p = Textured(40, 16, 22);
    ASSERT_TRUE(f.Process(p, ChromaKeep));
    EXPECT_EQ(p.cb, first.cb);
    EXPECT_EQ(p.cr, first.cr);
    EXPECT_NE(p.luma, first.luma);  // the lower field was rebuilt
    EXPECT_TRUE(std::equal(first.luma.begin(), first.luma.begin() + 40 * 8, p.luma.begin()));
}

// Only the low 8 bits of the threshold count: 300 acts as 44.
TEST(MotionAdaptive, AThresholdOf300ActsAs44) {
    for (const uint8_t level : {44, 45}) {
        OwnedFilter f(2, 3, 24, 16, 300);
        Picture uniform(24, 16, level);
        Picture p = uniform;
        ASSERT_TRUE(f.Process(p, ChromaAdaptive, MotionAdaptive, 300));
        p = uniform;
        ASSERT_TRUE(f.Process(p, ChromaAdaptive, MotionAdaptive, 300));
        EXPECT_EQ(f->threshold, 300);
        const uint8_t expect = level == 44 ? 44 : 255;
        EXPECT_TRUE(std::all_of(f->motionMask, f->motionMask + f->lumaSize, [&](unsigned char m) {
            return m == expect;
        })) << int(level);
    }
}

// Refusals of MotionAdaptive leave the caller's planes, the history and
// firstFrame as they were.
TEST(MotionAdaptive, RefusalsChangeNothing) {
    struct Case {
        const char *what;
        int width, height;
        bool withoutScratch;
    };
    const Case kCases[] = {
        {"width 4", 4, 12, false},
        {"fewer than 10 rows", 32, 8, false},
        {"scratch not available", 32, 12, true},
    };
    for (const Case &c : kCases) {
        for (const bool reference : {false, true}) {
            OwnedFilter f(2, 3, c.width, c.height, 23);
            Picture history = Textured(c.width, c.height, 31);
            // Fill the history with something other than zero first.
            ASSERT_TRUE(f.Process(history, ChromaAdaptive, FieldCopy));
            unsigned char lent[16];
            if (c.withoutScratch) f->scratch = {lent, sizeof lent, true};
            std::fill(f->prevLuma, f->prevLuma + f->lumaSize, 77);
            std::fill(f->prevDiff, f->prevDiff + f->lumaSize, 5);
            Picture p = Textured(c.width, c.height, 32);
            const Picture before = p;
            FilterSnapshot state(f.get());
            state.fields[2] = MotionAdaptive;  // stored by the checks before the refusal
            const bool result =
                reference ? ProcessFrameReference(f.get(), 2, 3, c.width, c.height, p.luma.data(),
                                                  p.cb.data(), p.cr.data(), 23)
                          : f.Process(p);
            EXPECT_FALSE(result) << c.what;
            EXPECT_TRUE(p == before) << c.what;
            const FilterSnapshot after(f.get());
            for (size_t i : {0, 1, 2, 4, 6}) EXPECT_EQ(after.planes[i], state.planes[i]) << c.what;
            EXPECT_EQ(f->firstFrame, 1) << c.what;
            // The processor's code path checks before it writes anything.
            if (!reference) {
                EXPECT_TRUE(after == state) << c.what;
            }
            if (c.withoutScratch) {
                f->scratch = {};
                EXPECT_TRUE(f.Process(p)) << "with scratch again";
            }
        }
    }
}

// A size whose planes cannot be had leaves a filter that refuses every picture
// until a size change allocates again.
TEST(DeinterlaceFilter, WithoutPlanesNothingIsProcessedUntilTheNextSizeChange) {
    OwnedFilter f(2, 3, 65536, 65536, 23);  // more bytes than a plane may have
    EXPECT_EQ(f->prevLuma, nullptr);
    EXPECT_EQ(f->motionMask, nullptr);
    EXPECT_EQ(f->lumaSize, 0);
    Picture small(32, 12, 50);
    std::vector<uint8_t> byte(1, 9);
    EXPECT_FALSE(f->ProcessFrame(2, 3, 65536, 65536, byte.data(), byte.data(), byte.data(), 23));
    EXPECT_FALSE(f->ProcessFrame(2, 1, 65536, 65536, byte.data(), byte.data(), byte.data(), 23));
    EXPECT_EQ(byte[0], 9);
    ASSERT_TRUE(f.Process(small));
    EXPECT_NE(f->prevLuma, nullptr);
    EXPECT_EQ(f->lumaSize, 32 * 12);
}

TEST(DeinterlaceFilter, ReleaseBuffersFreesThePlanesAndKeepsTheFields) {
    DeinterlaceFilter *f = (new DeinterlaceFilter())->Initialize(2, 3, 32, 12, 23);
    Picture p = Textured(32, 12, 41);
    ASSERT_TRUE(f->ProcessFrame(2, 3, 32, 12, p.luma.data(), p.cb.data(), p.cr.data(), 23));
    f->ReleaseBuffers();
    const FilterSnapshot s(f);
    for (const unsigned char *plane : s.pointers) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(f->scratch.data, nullptr);
    EXPECT_EQ(f->width, 32);
    EXPECT_EQ(f->lumaSize, 384);
    f->ReleaseBuffers();  // nothing left to free
    delete f;
}

}  // namespace
