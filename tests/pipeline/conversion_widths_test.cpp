// Real decoded pictures converted at many output sizes in every colour space,
// against libswscale run straight on the decoder's frame. Also run under
// valgrind, which sees the writes libswscale's assembly makes and the
// sanitizers do not.
#include "tests/pipeline/decode_test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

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
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    const bool open = ctx && pkt && avcodec_open2(ctx, codec, nullptr) >= 0;
    bool got = false;
    for (size_t i = 0; open && !got && i < all.size(); ++i) {
        pic->units.push_back(all[i]);
        if (av_new_packet(pkt, int(all[i].size())) < 0) break;
        std::copy(all[i].begin(), all[i].end(), pkt->data);
        const bool sent = avcodec_send_packet(ctx, pkt) >= 0;
        av_packet_unref(pkt);
        got = sent && avcodec_receive_frame(ctx, pic->frame) >= 0;
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return got && pic->frame->width > 0;
}

// The frame converted to W x H, rows packed top-down.
Bytes Convert(const AVFrame *f, _COLOR_SPACE cs, int W, int H) {
    const AVPixelFormat fmt = vtest::PixFmtOf(cs);
    SwsContext *sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), W, H, fmt,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const int B = vtest::BytesPerPixel(cs);
    const int stride = FFALIGN(FFALIGN(W, 32) * B, 64);
    Bytes padded(size_t(stride) * H + 256);
    uint8_t *dst[4] = {padded.data()};
    int dstStride[4] = {stride};
    const int rows = sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    sws_freeContext(sws);
    if (rows < 0) return {};
    Bytes out(size_t(W) * H * B);
    for (int y = 0; y < H; ++y) std::copy_n(&padded[size_t(y) * stride], size_t(W) * B, &out[size_t(y) * W * B]);
    return out;
}

// One decoder object asked for each size in turn: every change of request
// reopens it, so the units are fed again from the keyframe.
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
            for (Bytes u : pic.units) {
                unsigned short w = W, h = H;
                ASSERT_EQ(dec.AVC_Decoder(cs, u.data(), u.size(), host.data() + 32, &w, &h, DEC_FLAG_TOPDOWN), 1);
            }
            for (int g = 0; g < 32; ++g) {
                ASSERT_EQ(host[g], 0xC3);
                ASSERT_EQ(host[host.size() - 1 - g], 0xC3);
            }
            const Bytes expected = Convert(pic.frame, cs, W, H);
            ASSERT_FALSE(expected.empty());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), host.begin() + 32));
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
