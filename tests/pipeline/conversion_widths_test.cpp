// Real decoded pictures converted at many output sizes in every colour space,
// against libswscale run straight on the decoder's frame. Also run under
// valgrind, which sees the writes libswscale's assembly makes and the
// sanitizers do not.
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

namespace {

using vtest::Bytes;

constexpr _COLOR_SPACE kColourSpaces[] = {COLOR_SPACE_BGR24, COLOR_SPACE_RGBA, COLOR_SPACE_RGB24,
                                          COLOR_SPACE_BGRA};
constexpr unsigned char kLayouts[] = {0x10, 0x00, 0x20, 0x08, 0x04, 0x14, 0x24, 0x0C};

// An output size and the layouts it is written in: the layout moves with the
// colour space, so each size is written in four of them.
struct Request {
    int width, height;
    bool everyLayout; // all eight in every colour space
};

// The first picture of a stream, decoded once with libavcodec alone.
struct DecodedPicture {
    AVFrame *frame = av_frame_alloc();
    std::vector<Bytes> units; // the access units up to and including the one that gave it
    ~DecodedPicture() { av_frame_free(&frame); }
};

bool DecodeFirstPicture(const std::string &path, DecodedPicture *pic) {
    const auto all = vtest::ReadAccessUnits(path);
    bool got = false;
    vtest::DecodeFrames(all, [&](const AVFrame &f, size_t unit) {
        got = av_frame_ref(pic->frame, &f) >= 0;
        pic->units.assign(all.begin(), all.begin() + unit + 1);
        return false;
    });
    return got && pic->frame->width > 0;
}

// One request: the units up to the first picture, then the flush; the first
// picture written must be the independent conversion arranged in the layout,
// and nothing may be written outside the host's buffer.
void ExpectOneRequest(const DecodedPicture &pic, CVantorDec &dec, _COLOR_SPACE cs, int W, int H,
                      unsigned char flags) {
    const int B = vtest::BytesPerPixel(cs);
    // Guard bytes on both sides of the host's buffer, which starts at any
    // alignment: rows are converted straight into it.
    const size_t at = 32 + size_t(W % 4);
    Bytes host(size_t(W) * H * B + 68, 0xC3);
    const Bytes topDown = vtest::ConvertFrame(*pic.frame, vtest::PixFmtOf(cs), W, H).pixels;
    ASSERT_FALSE(topDown.empty());
    const Bytes expected = vtest::Arrange(topDown, W, H, B, flags);
    bool first = true;
    auto checkFirst = [&] {
        if (!first || dec.PictureWritten() != 1) return;
        first = false;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), host.begin() + at));
    };
    for (Bytes u : pic.units) {
        unsigned short w = W, h = H;
        ASSERT_EQ(dec.AVC_Decoder(cs, u.data(), u.size(), host.data() + at, &w, &h, flags), 1);
        checkFirst();
    }
    for (;;) {
        unsigned short w = W, h = H;
        const int r = dec.AVC_Flush(cs, host.data() + at, &w, &h, flags);
        ASSERT_GE(r, 0);
        if (r == 0) break;
        checkFirst();
    }
    EXPECT_FALSE(first) << "no picture came out";
    for (size_t g = 0; g < at; ++g) ASSERT_EQ(host[g], 0xC3) << "before the buffer";
    for (size_t g = at + size_t(W) * H * B; g < host.size(); ++g) ASSERT_EQ(host[g], 0xC3) << "after it";
}

// One decoder object asked for each size in turn: the units up to the first
// picture are fed for each size, and the flush at the end of each round
// gives a picture still held back and leaves the decoder ready to start
// again from the keyframe.
void ExpectAllSizes(const std::string &path, const std::vector<Request> &sizes) {
    DecodedPicture pic;
    ASSERT_TRUE(DecodeFirstPicture(path, &pic)) << path;
    CVantorDec dec;
    for (size_t c = 0; c < 4; ++c) {
        const _COLOR_SPACE cs = kColourSpaces[c];
        for (size_t i = 0; i < sizes.size(); ++i) {
            const int W = sizes[i].width, H = sizes[i].height;
            for (size_t l = 0; l < 8; ++l) {
                const unsigned char flags = kLayouts[(i + c + l) % 8];
                if (l > 0 && !sizes[i].everyLayout) break;
                SCOPED_TRACE(path + " " + std::to_string(W) + "x" + std::to_string(H) + " cs" +
                             std::to_string(cs) + " flags " + std::to_string(flags));
                ExpectOneRequest(pic, dec, cs, W, H, flags);
            }
        }
    }
}

std::vector<Request> SweepSizes(int ownW, int ownH) {
    std::vector<Request> sizes = {{ownW, ownH, true}};
    for (int w = 1; w <= 256; ++w) sizes.push_back({w, 1 + (w * 37) % 131, false});
    return sizes;
}

TEST(ConversionWidths, FixturesAtWidthsOneTo256) {
    ExpectAllSizes(vtest::FixturePath("baseline_320x240.264"), SweepSizes(320, 240));
    ExpectAllSizes(vtest::FixturePath("odd_150x100.264"), SweepSizes(150, 100));
}

// Rows of more than 8 KB: the mirrored layouts take them in bands of another
// height (16 rows here, in several bands per picture and per field).
TEST(ConversionWidths, WideRowsAtTheirOwnSize) {
    ExpectAllSizes(vtest::FixturePath("wide_2752x64.264"), {{2752, 64, true}});
}

TEST(ConversionWidths, NonYuv420FixturesAtTheirOwnAndOddSizes) {
    for (const char *f : {"yuv422_176x144.264", "yuv444_176x144.264", "yuv420p10_176x144.264"})
        ExpectAllSizes(vtest::FixturePath(f), {{176, 144, true}, {1, 1, false}, {151, 97, false}, {255, 3, false}, {353, 289, false}});
}

TEST(ConversionWidths, ConformanceStreamsAtTheirOwnSizes) {
    const struct {
        const char *name;
        int w, h;
    } streams[] = {
        {"Static.264", 152, 100},     {"CVFC1_Sony_C.jsv", 300, 168}, {"HPCAMOLQ_BRCM_B.264", 352, 288},
        {"BA1_Sony_D.jsv", 176, 144}, {"cars_128x96_10.h264", 128, 96},
    };
    std::string missing;
    bool checked = false;
    for (const auto &s : streams) {
        const std::string path = vtest::SharedStreamPath(s.name);
        if (path.empty()) {
            missing += std::string(missing.empty() ? "" : ", ") + s.name;
            continue;
        }
        ExpectAllSizes(path, {{s.w, s.h, true}, {s.w - 1, s.h + 1, false}, {7, 5, false}});
        checked = true;
    }
    // A stream that is not there is said to be missing, not passed over.
    if (!missing.empty())
        GTEST_SKIP() << "shared streams not in " << vtest::SharedStreamsDir() << ": " << missing
                     << (checked ? " (the others were checked)" : "");
}

} // namespace
