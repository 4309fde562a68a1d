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

// One decoder object asked for each size in turn: the units up to the first
// picture are fed for each size, and the flush at the end of each round
// gives a picture still held back and leaves the decoder ready to start
// again from the keyframe.
void ExpectAllSizes(const std::string &path, const std::vector<std::pair<int, int>> &sizes) {
    DecodedPicture pic;
    ASSERT_TRUE(DecodeFirstPicture(path, &pic)) << path;
    CVantorDec dec;
    for (_COLOR_SPACE cs : kColourSpaces) {
        for (const auto &[W, H] : sizes) {
            SCOPED_TRACE(path + " " + std::to_string(W) + "x" + std::to_string(H) + " cs" + std::to_string(cs));
            const int B = vtest::BytesPerPixel(cs);
            // Guard bytes on both sides of the host's buffer.
            Bytes host(size_t(W) * H * B + 64, 0xC3);
            const Bytes expected = vtest::ConvertFrame(*pic.frame, vtest::PixFmtOf(cs), W, H).pixels;
            ASSERT_FALSE(expected.empty());
            bool first = true;
            auto checkFirst = [&] {
                if (!first || dec.PictureWritten() != 1) return;
                first = false;
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), host.begin() + 32));
            };
            for (Bytes u : pic.units) {
                unsigned short w = W, h = H;
                ASSERT_EQ(dec.AVC_Decoder(cs, u.data(), u.size(), host.data() + 32, &w, &h, DEC_FLAG_TOPDOWN), 1);
                checkFirst();
            }
            for (;;) {
                unsigned short w = W, h = H;
                const int r = dec.AVC_Flush(cs, host.data() + 32, &w, &h, DEC_FLAG_TOPDOWN);
                ASSERT_GE(r, 0);
                if (r == 0) break;
                checkFirst();
            }
            EXPECT_FALSE(first) << "no picture came out";
            for (int g = 0; g < 32; ++g) {
                ASSERT_EQ(host[g], 0xC3);
                ASSERT_EQ(host[host.size() - 1 - g], 0xC3);
            }
        }
    }
}

std::vector<std::pair<int, int>> SweepSizes(int ownW, int ownH) {
    std::vector<std::pair<int, int>> sizes = {{ownW, ownH}};
    for (int w = 1; w <= 256; ++w) sizes.push_back({w, 1 + (w * 37) % 131});
    return sizes;
}

TEST(ConversionWidths, FixturesAtWidthsOneTo256) {
    ExpectAllSizes(vtest::FixturePath("baseline_320x240.264"), SweepSizes(320, 240));
    ExpectAllSizes(vtest::FixturePath("odd_150x100.264"), SweepSizes(150, 100));
}

TEST(ConversionWidths, NonYuv420FixturesAtTheirOwnAndOddSizes) {
    for (const char *f : {"yuv422_176x144.264", "yuv444_176x144.264", "yuv420p10_176x144.264"})
        ExpectAllSizes(vtest::FixturePath(f), {{176, 144}, {1, 1}, {151, 97}, {255, 3}, {353, 289}});
}

TEST(ConversionWidths, ConformanceStreamsAtTheirOwnSizes) {
    const struct {
        const char *name;
        int w, h;
    } streams[] = {
        {"Static.264", 152, 100},     {"CVFC1_Sony_C.jsv", 326, 168}, {"HPCAMOLQ_BRCM_B.264", 352, 288},
        {"BA1_Sony_D.jsv", 176, 144}, {"cars_128x96_10.h264", 128, 96},
    };
    int present = 0;
    for (const auto &s : streams) {
        const std::string path = vtest::SharedStreamPath(s.name);
        if (path.empty()) continue;
        ++present;
        ExpectAllSizes(path, {{s.w, s.h}, {s.w - 1, s.h + 1}, {7, 5}});
    }
    if (!present) GTEST_SKIP() << "no shared conformance streams present";
}

} // namespace
