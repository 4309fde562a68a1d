// The filter on pictures whose fields are woven line by line: on every code
// path, filtering a woven picture gives the woven result of filtering its
// fields stacked (the field first in time on top), byte for byte, through a
// whole sequence, in every mode and through both entries.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "deinterlace/deinterlace_filter.h"
#include "deinterlace/plane_ops.h"
#include "tests/deinterlace/code_paths.h"
#include "tests/deinterlace/filter_test_support.h"

namespace {

using planeops::FieldLayout;
using planeops::FieldRowOffset;
using planeops::kFieldsStacked;
using planeops::kFieldsWovenBottomFirst;
using planeops::kFieldsWovenTopFirst;

// A plane between its woven rows and its stacked form (field rows in order).
std::vector<uint8_t> Restack(const std::vector<uint8_t> &plane, int width, int rows,
                             FieldLayout layout, bool toStacked) {
    std::vector<uint8_t> out(plane.size());
    for (int y = 0; y < rows; ++y) {
        const size_t woven = size_t(FieldRowOffset(layout, y, rows, width));
        const size_t stacked = size_t(y) * size_t(width);
        std::copy_n(plane.begin() + ptrdiff_t(toStacked ? woven : stacked), width,
                    out.begin() + ptrdiff_t(toStacked ? stacked : woven));
    }
    return out;
}

Picture Restack(const Picture &p, FieldLayout layout, bool toStacked) {
    Picture out = p;
    out.luma = Restack(p.luma, p.width, p.height, layout, toStacked);
    out.cb = Restack(p.cb, p.width >> 1, p.height >> 1, layout, toStacked);
    out.cr = Restack(p.cr, p.width >> 1, p.height >> 1, layout, toStacked);
    return out;
}

// Woven pictures with a still background, a bar that moves by several
// samples a picture, noise, and now and then a repeated picture.
class WovenScene {
public:
    WovenScene(int w, int h, uint32_t seed) : w_(w), h_(h), rng_(seed) {}
    Picture Next() {
        if (frame_ > 1 && rng_() % 4 == 0) {
            ++frame_;
            return last_;
        }
        Picture p(w_, h_);
        const int barX = (frame_ * 5) % w_, barW = std::max(3, w_ / 6);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                // The two fields of a moving bar are a picture apart.
                const int shift = (y % 2) * 3;
                const bool bar = x >= barX + shift && x < barX + shift + barW;
                p.Y(x, y) = bar ? uint8_t(220 + rng_() % 20) : uint8_t(50 + (x * 7 + y * 3) % 90);
            }
        for (int y = 0; y < (h_ >> 1); ++y)
            for (int j = 0; j < (w_ >> 1); ++j) {
                p.Cb(j, y) = uint8_t(90 + (j * 3 + y + frame_ * 4) % 70 + rng_() % 3);
                p.Cr(j, y) = uint8_t(120 + (j + 2 * y) % 60 + rng_() % 3);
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

enum class Entry { kInPlace, kOwnPlanes };

// The picture a call leaves for the caller.
Picture Filter(DeinterlaceFilter *f, Entry entry, const Picture &in, int chromaMode, int mode,
               bool *ok) {
    Picture p = in;
    if (entry == Entry::kInPlace) {
        *ok = f->ProcessFrame(chromaMode, mode, p.width, p.height, p.luma.data(), p.cb.data(),
                              p.cr.data(), 23);
        return p;
    }
    FilteredPicture r;
    *ok = f->ProcessFrameToOwnPlanes(chromaMode, mode, p.width, p.height, p.luma.data(),
                                     p.cb.data(), p.cr.data(), 23, &r);
    const size_t cw = size_t(p.width >> 1);
    for (int y = 0; y < p.height; ++y)
        std::copy_n(r.luma + ptrdiff_t(y) * r.lumaStep, p.width, p.luma.begin() + y * p.width);
    for (int y = 0; y < (p.height >> 1); ++y) {
        std::copy_n(r.cb + ptrdiff_t(y) * r.chromaStep, cw, p.cb.begin() + ptrdiff_t(y * cw));
        std::copy_n(r.cr + ptrdiff_t(y) * r.chromaStep, cw, p.cr.begin() + ptrdiff_t(y * cw));
    }
    return p;
}

void ExpectWovenEqualsStacked(FieldLayout layout, Entry entry, int chromaMode, int mode, int w,
                              int h, int pictures, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "layout " << layout << ", " << w << "x" << h << ", mode "
                                    << mode << ", chroma " << chromaMode << ", entry "
                                    << int(entry));
    OwnedFilter woven(ChromaAdaptive, MotionAdaptive, w, h, 23);
    OwnedFilter stacked(ChromaAdaptive, MotionAdaptive, w, h, 23);
    ASSERT_TRUE(woven->SetFieldLayout(layout));
    WovenScene scene(w, h, seed);
    for (int i = 0; i < pictures; ++i) {
        const Picture in = scene.Next();
        bool wovenOk = false, stackedOk = false;
        const Picture a = Filter(woven.get(), entry, in, chromaMode, mode, &wovenOk);
        const Picture b =
            Filter(stacked.get(), entry, Restack(in, layout, true), chromaMode, mode, &stackedOk);
        ASSERT_TRUE(wovenOk) << "picture " << i;
        ASSERT_TRUE(stackedOk) << "picture " << i;
        ASSERT_TRUE(a == Restack(b, layout, false)) << "picture " << i;
    }
}

class WovenFilterTest : public CodePathTest {};

TEST_P(WovenFilterTest, FilteringWovenEqualsWeavingTheStackedResult) {
    struct Size {
        int width, height, pictures;
    };
    // Widths below, at and past whole vectors; one D1 picture size.
    const Size kSizes[] = {{64, 20, 10}, {37, 24, 8}, {130, 36, 8}, {720, 480, 4}};
    uint32_t seed = 7;
    for (FieldLayout layout : {kFieldsWovenTopFirst, kFieldsWovenBottomFirst})
        for (const Size &s : kSizes)
            for (Entry entry : {Entry::kInPlace, Entry::kOwnPlanes})
                ExpectWovenEqualsStacked(layout, entry, ChromaAdaptive, MotionAdaptive, s.width,
                                         s.height, s.pictures, seed++);
}

TEST_P(WovenFilterTest, EveryModeAndChromaModeWovenEqualsStacked) {
    struct Mode {
        int chromaMode, mode;
    };
    const Mode kModes[] = {{ChromaKeep, MotionAdaptive}, {ChromaAdaptive, FieldCopy},
                           {ChromaAdaptive, LineAverage}};
    uint32_t seed = 70;
    for (FieldLayout layout : {kFieldsWovenTopFirst, kFieldsWovenBottomFirst})
        for (const Mode &m : kModes)
            for (Entry entry : {Entry::kInPlace, Entry::kOwnPlanes})
                ExpectWovenEqualsStacked(layout, entry, m.chromaMode, m.mode, 70, 28, 5, seed++);
}

INSTANTIATE_FOR_CODE_PATHS(WovenFilterTest);

// The plain per-sample path gives the same woven pictures.
TEST(WovenFilter, TheReferencePathGivesTheSamePictures) {
    for (FieldLayout layout : {kFieldsWovenTopFirst, kFieldsWovenBottomFirst}) {
        OwnedFilter fast(ChromaAdaptive, MotionAdaptive, 66, 32, 23);
        OwnedFilter plain(ChromaAdaptive, MotionAdaptive, 66, 32, 23);
        ASSERT_TRUE(fast->SetFieldLayout(layout));
        ASSERT_TRUE(plain->SetFieldLayout(layout));
        WovenScene scene(66, 32, 3);
        for (int i = 0; i < 8; ++i) {
            Picture a = scene.Next(), b = a;
            ASSERT_TRUE(fast.Process(a));
            ASSERT_TRUE(ProcessFrameReference(plain.get(), ChromaAdaptive, MotionAdaptive, 66, 32,
                                              b.luma.data(), b.cb.data(), b.cr.data(), 23));
            ASSERT_TRUE(a == b) << "layout " << layout << ", picture " << i;
        }
    }
}

// Each rebuilt row lies between the two kept rows it is made from: top first,
// odd row 2n + 1 from rows 2n and 2n + 2; bottom first, even row 2n from rows
// 2n - 1 and 2n + 1. The one rebuilt row with a single kept neighbour (the
// last odd row, or row 0) is a copy of it.
TEST(WovenFilter, RebuiltRowsLieBetweenTheRowsTheyAreMadeFrom) {
    const int w = 16, h = 12;
    for (FieldLayout layout : {kFieldsWovenTopFirst, kFieldsWovenBottomFirst}) {
        OwnedFilter f(ChromaAdaptive, LineAverage, w, h, 23);
        ASSERT_TRUE(f->SetFieldLayout(layout));
        Picture p(w, h);
        for (int y = 0; y < h; ++y) p.FillLumaRow(y, uint8_t(10 * y));
        ASSERT_TRUE(f.Process(p, ChromaAdaptive, LineAverage));
        const int kept = layout == kFieldsWovenTopFirst ? 0 : 1;
        for (int y = 0; y < h; ++y) {
            int expect = 10 * y;  // kept rows and the rebuilt rows between two kept ones
            if (y % 2 != kept && (y == 0 || y == h - 1)) expect = 10 * (y == 0 ? 1 : h - 2);
            EXPECT_EQ(p.Y(3, y), expect) << "layout " << layout << ", row " << y;
        }
    }
}

TEST(WovenFilter, LayoutChecks) {
    OwnedFilter f(ChromaAdaptive, MotionAdaptive, 32, 22, 23);
    EXPECT_FALSE(f->SetFieldLayout(3));
    EXPECT_EQ(f->layout, kFieldsStacked);
    ASSERT_TRUE(f->SetFieldLayout(kFieldsWovenTopFirst));
    // 22 rows leave chroma fields of unequal height: refused, and the
    // picture stays as it came.
    Picture p(32, 22, 90), before = p;
    EXPECT_FALSE(f.Process(p));
    EXPECT_TRUE(p == before);
    Picture q(32, 24, 90);
    EXPECT_TRUE(f.Process(q));
}

// Switching layouts keeps the picture the filter holds: the call after the
// switch gives it back, not its own picture.
TEST(WovenFilter, ALayoutChangeKeepsTheHeldPicture) {
    OwnedFilter f(ChromaAdaptive, MotionAdaptive, 40, 16, 23);
    Picture first(40, 16, 100), second(40, 16, 100);
    for (int y = 0; y < 16; ++y) first.FillLumaRow(y, uint8_t(60 + y));
    ASSERT_TRUE(f.Process(first));
    ASSERT_TRUE(f->SetFieldLayout(kFieldsWovenTopFirst));
    ASSERT_TRUE(f.Process(second));
    // The first picture comes back, its kept (even) rows as they were.
    for (int y = 0; y < 16; y += 2) EXPECT_EQ(second.Y(5, y), 60 + y) << "row " << y;
}

}  // namespace
