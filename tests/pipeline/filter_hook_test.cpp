// The deinterlacing filter as the decoder object drives it.
#include "deinterlace/deinterlace_filter.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

namespace {

using vtest::Bytes;
using vtest::Host;

// The decoded pictures of a stream as the filter sees them: each plane's
// rows at the decoder's line sizes.
struct Planes {
    int width = 0, height = 0, format = 0;
    // Bytes from one row to the next, which may exceed the picture width because of padding.
    int linesize[3] = {};
    Bytes plane[3];
};

// Copies each plane out during the callback, since the frame belongs to the decoding loop and may
// be reused for the next picture. No flush follows, which matches the plain DecodeAll used in
// these tests.
std::vector<Planes> DecodePlanes(const std::vector<Bytes> &units) {
    std::vector<Planes> out;
    vtest::DecodeFrames(units, [&](const AVFrame &f, size_t) {
        Planes p;
        p.width = f.width;
        p.height = f.height;
        p.format = f.format;
        for (int i = 0; i < 3; ++i) {
            // Chroma planes of 4:2:0 have half the rows, rounded up: 480 luma rows give 240, and
            // 101 would give 51.
            const int rows = i ? (f.height + 1) / 2 : f.height;
            p.linesize[i] = f.linesize[i];
            // Whole line sizes are kept, padding included, because the filter is given the line
            // size as its width.
            p.plane[i].assign(f.data[i], f.data[i] + size_t(f.linesize[i]) * rows);
        }
        out.push_back(std::move(p));
        return true;
    });
    return out;
}

// The planes converted as the independent loop converts a decoded frame.
Bytes ToBgr(Planes &p) {
    // The frame only borrows the plane memory: it holds no buffer references, so av_frame_free
    // releases the frame and leaves the planes with p.
    AVFrame *view = av_frame_alloc();
    view->width = p.width;
    view->height = p.height;
    view->format = p.format;
    for (int i = 0; i < 3; ++i) {
        view->data[i] = p.plane[i].data();
        view->linesize[i] = p.linesize[i];
    }
    Bytes out = vtest::ConvertFrame(*view, AV_PIX_FMT_BGR24, p.width, p.height).pixels;
    av_frame_free(&view);
    return out;
}

// Runs a filter of its own, as the decoder is meant to, on a decoded picture.
void Filter(DeinterlaceFilter *filter, Planes *p) {
    // Changes the planes in place. The filter carries state from one call to the next, so pictures
    // must be passed in stream order and each one once.
    filter->ProcessFrame(ChromaAdaptive, MotionAdaptive, p->linesize[0], p->height, p->plane[0].data(),
                         p->plane[1].data(), p->plane[2].data(), 23);
}

struct FilterOwner {
    DeinterlaceFilter *filter = new DeinterlaceFilter();
    // Sized from the first picture's line size and height, with the same modes and threshold that
    // the decoder's own filter is checked for.
    FilterOwner(const Planes &first) { filter->Initialize(ChromaAdaptive, MotionAdaptive, first.linesize[0], first.height, 23); }
    ~FilterOwner() {
        // The buffers go first, as this call needs the object still alive.
        filter->ReleaseBuffers();
        delete filter;
    }
};

class FilterHook : public ::testing::Test {
protected:
    void SetUp() override {
        units = vtest::ReadAccessUnits(vtest::FixturePath("fieldstacked_704x480.264"));
        planes = DecodePlanes(units);
        // A fatal failure in SetUp keeps the test body from running, so the tests can index the
        // first pictures without checking.
        ASSERT_GE(planes.size(), 20u);
    }
    std::vector<Bytes> units;
    std::vector<Planes> planes;
};

TEST_F(FilterHook, RunsOnePictureBehindFromTheFirstFilteredPicture) {
    Host host(COLOR_SPACE_BGR24, 704, 480, DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
    const auto pictures = host.DecodeAll(units);
    ASSERT_EQ(pictures.size(), planes.size());

    // Reads the decoder's private filter pointer, which is set once flagged pictures have been
    // decoded.
    const DeinterlaceFilter *made = FieldsOf(host.dec).m_pFilter;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, planes[0].linesize[0]) << "sized by the luma line size";
    EXPECT_EQ(made->height, 480);
    EXPECT_EQ(made->mode, MotionAdaptive);
    EXPECT_EQ(made->chromaMode, ChromaAdaptive);
    EXPECT_EQ(made->threshold, 23);

    FilterOwner own(planes[0]);
    for (size_t i = 0; i < planes.size(); ++i) {
        // Works on a copy, because filtering overwrites the rows and the checks after the loop
        // need the pictures as decoded.
        Planes p = planes[i];
        Filter(own.filter, &p);
        ASSERT_TRUE(pictures[i] == ToBgr(p)) << "picture " << i;
    }
    EXPECT_TRUE(pictures[0] == ToBgr(planes[0])) << "the first filtered picture is its own";
    // Output 1 is built from picture 0, so it matches neither picture 1 nor picture 0 as decoded.
    EXPECT_FALSE(pictures[1] == ToBgr(planes[1])) << "the second is the first one rebuilt";
    EXPECT_FALSE(pictures[1] == ToBgr(planes[0])) << "...rebuilt where it moved";
}

TEST_F(FilterHook, CallsWithoutTheFlagLeaveTheFilterIdle) {
    Host host(COLOR_SPACE_BGR24, 704, 480, DEC_FLAG_TOPDOWN);
    std::vector<Bytes> got;
    std::vector<bool> flagged;
    for (size_t i = 0; i < units.size(); ++i) {
        // The flag is off for units 8 to 13, six calls in the middle of the stream.
        const bool on = i < 8 || i >= 14;
        host.SetFlags(DEC_FLAG_TOPDOWN | (on ? DEC_FLAG_DEINTERLACE : 0));
        vtest::CallResult r = host.Call(units[i]);
        if (r.wrote) {
            got.push_back(r.picture);
            // Recorded per written picture and not per unit, since a call may write nothing and
            // the two indexes can then drift apart.
            flagged.push_back(on);
        }
    }
    ASSERT_EQ(got.size(), planes.size());
    // The filter sees only the flagged pictures and goes on from the last of
    // them; unflagged ones are written at once, as decoded.
    FilterOwner own(planes[0]);
    for (size_t i = 0; i < planes.size(); ++i) {
        Planes p = planes[i];
        // Skipped pictures never reach this filter either, so the first flagged one after the gap
        // is answered from the last flagged one before it.
        if (flagged[i]) Filter(own.filter, &p);
        ASSERT_TRUE(got[i] == ToBgr(p)) << "picture " << i << (flagged[i] ? " filtered" : " plain");
    }
}

TEST(FilterHookSizes, ANewLineSizeRestartsTheDelay) {
    const auto units = vtest::ReadAccessUnits(vtest::FixturePath("reschange_352x288_176x144.264"));
    const auto planes = DecodePlanes(units);
    ASSERT_EQ(planes.size(), 20u);
    // Checks the premise: if the line size stayed the same at picture 10, the filter would have no
    // reason to restart.
    ASSERT_NE(planes[10].linesize[0], planes[9].linesize[0]);
    // The requested size stays at 176x144 throughout, so pictures 0 to 9 are scaled down and only
    // the filter's input changes size.
    Host host(COLOR_SPACE_BGR24, 176, 144, DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
    const auto pictures = host.DecodeAll(units);
    ASSERT_EQ(pictures.size(), 20u);
    const DeinterlaceFilter *made = FieldsOf(host.dec).m_pFilter;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, planes[19].linesize[0]) << "the same filter, resized";
    EXPECT_EQ(made->height, 144);
    // The first picture at the new size comes out as decoded: scaled to the
    // same 176x144, it equals an unfiltered decode of that picture.
    const auto plain = vtest::ReferenceDecode(units, AV_PIX_FMT_BGR24, 176, 144);
    ASSERT_EQ(plain.size(), 20u);
    EXPECT_TRUE(pictures[10] == plain[10].pixels);
    // Picture 11 is built from picture 10, so it must differ from its own plain decode.
    EXPECT_FALSE(pictures[11] == plain[11].pixels) << "and the delay starts again";
}

TEST(FilterHookSizes, PicturesTheFilterCannotReadAreConvertedUnfiltered) {
    // Chroma planes of 4:2:2 and 4:4:4 have more samples than 4:2:0, and 10-bit samples take two
    // bytes each.
    for (const char *fixture : {"yuv422_176x144.264", "yuv444_176x144.264", "yuv420p10_176x144.264"}) {
        SCOPED_TRACE(fixture);
        const auto units = vtest::ReadAccessUnits(vtest::FixturePath(fixture));
        Host host(COLOR_SPACE_RGB24, 176, 144, DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
        const auto pictures = host.DecodeAll(units);
        const auto plain = vtest::ReferenceDecode(units, AV_PIX_FMT_RGB24, 176, 144);
        ASSERT_EQ(pictures.size(), plain.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == plain[i].pixels) << i;
        // The pointer is still null, so the filter was never created for these streams, not merely
        // bypassed.
        EXPECT_EQ(FieldsOf(host.dec).m_pFilter, nullptr);
    }
}

} // namespace
