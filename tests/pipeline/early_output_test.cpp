// Pictures written as early as the stream allows when its SPS says nothing
// about reordering, exact left crops, and damaged streams decoded as FFmpeg
// decodes them.
#include "codecs/h264/h264_sps.h"
#include "tests/pipeline/decode_test_util.h"
#include "tests/pipeline/without_reorder_info.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <ostream>

namespace {

using vtest::Bytes;
using vtest::Host;
using vtest::RewrittenFixture;

constexpr int kW = 96, kH = 64;

// Every call's outcome and the pictures of the flush.
struct HostRun {
    std::vector<vtest::CallResult> calls;
    std::vector<Bytes> flushed;
};

HostRun DecodeAndFlush(const std::vector<Bytes> &units, int width = kW, int height = kH) {
    Host host(COLOR_SPACE_BGR24, width, height, DEC_FLAG_TOPDOWN);
    HostRun run;
    for (const Bytes &u : units) run.calls.push_back(host.Call(u));
    for (int i = 0; i < 32; ++i) {
        vtest::CallResult r = host.Flush();
        if (!r.wrote) break;
        run.flushed.push_back(std::move(r.picture));
    }
    return run;
}

std::vector<Bytes> AllPictures(const HostRun &run) {
    std::vector<Bytes> pictures;
    for (const auto &c : run.calls)
        if (c.wrote) pictures.push_back(c.picture);
    pictures.insert(pictures.end(), run.flushed.begin(), run.flushed.end());
    return pictures;
}

// The rewritten SPS describes the same pictures: FFmpeg decodes the two
// streams alike.
TEST(WithoutReorderInfo, RewriteKeepsThePictures) {
    for (const char *name : {"mbaff_ip_176x144.264", "progressive_352x288_bframes.264"}) {
        int depth = -1;
        const auto &rewritten = RewrittenFixture(name, &depth);
        const auto a = vtest::ReferenceDecodeAll(vtest::FixtureUnits(name), AV_PIX_FMT_BGR24, kW, kH);
        const auto b = vtest::ReferenceDecodeAll(rewritten, AV_PIX_FMT_BGR24, kW, kH);
        ASSERT_EQ(a.size(), b.size()) << name;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].pixels == b[i].pixels) << name << " " << i;
    }
}

// A High profile stream of I and P pictures whose SPS says nothing about
// reordering: the picture of every call comes out on that call, from the
// first one on (it used to wait for as many pictures as the level allows).
TEST(EarlyOutput, PicturesThatNeverReorderComeOutOnTheirOwnCall) {
    int depth = -1;
    const auto &units = RewrittenFixture("mbaff_ip_176x144.264", &depth);
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    ASSERT_EQ(reference.size(), units.size());
    const HostRun run = DecodeAndFlush(units);
    for (size_t k = 0; k < units.size(); ++k) {
        ASSERT_TRUE(run.calls[k].wrote) << "call " << k;
        EXPECT_TRUE(run.calls[k].picture == reference[k].pixels) << "call " << k;
    }
    EXPECT_TRUE(run.flushed.empty());
}

// B-frames (x264's pyramid) without reorder information: every picture in
// display order, none held back longer than the depth the stream really has
// (which the original SPS stated).
TEST(EarlyOutput, ReorderingStreamWaitsOnlyItsRealDepth) {
    int depth = -1;
    const auto &units = RewrittenFixture("progressive_352x288_bframes.264", &depth);
    ASSERT_GT(depth, 0);
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    const HostRun run = DecodeAndFlush(units);
    const auto pictures = AllPictures(run);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
    int written = 0, largestDelay = 0;
    for (size_t k = 0; k < run.calls.size(); ++k) {
        written += run.calls[k].wrote ? 1 : 0;
        largestDelay = std::max(largestDelay, int(k + 1) - written);
    }
    EXPECT_LE(largestDelay, depth);
    EXPECT_EQ(int(run.flushed.size()), largestDelay);
}

// Damaged copies: bytes changed in the slices of a few pictures. The
// library's pictures are FFmpeg's, decoded as its command line tool does
// (one thread, a reorder delay learnt from the stream, every picture kept).
struct Damage {
    const char *name;
    const char *shared;         // a shared stream, or null for the rewritten fixture
    std::vector<size_t> units;  // the access units changed, at their middle
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class DamagedStream : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStream, DecodesAsFFmpegDoes) {
    const Damage &d = GetParam();
    int depth = -1;
    std::vector<Bytes> units;
    if (d.shared) {
        const std::string path = vtest::SharedStreamPath(d.shared);
        if (path.empty()) GTEST_SKIP() << "shared stream " << d.shared << " is not in " << vtest::SharedStreamsDir();
        units = vtest::ReadAccessUnits(path);
    } else {
        units = RewrittenFixture("progressive_352x288_bframes.264", &depth);
    }
    for (size_t u : d.units) {
        ASSERT_LT(u, units.size());
        Bytes &au = units[u];
        for (size_t i = au.size() / 2; i < au.size() / 2 + 4 && i < au.size(); ++i) au[i] ^= 0x5A;
    }
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    const auto pictures = AllPictures(DecodeAndFlush(units));
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
}

INSTANTIATE_TEST_SUITE_P(Copies, DamagedStream,
                         ::testing::Values(Damage{"bframes", nullptr, {3, 7, 11}},
                                           Damage{"idr_and_later", nullptr, {0, 14, 22}},
                                           Damage{"freh4", "freh4.264", {9, 60, 131}},
                                           Damage{"FRExt2", "FRExt2_Panasonic.avc", {4, 11}},
                                           Damage{"HPCAMOLQ", "HPCAMOLQ_BRCM_B.264", {7, 40, 77}},
                                           Damage{"HPCAMAPALQ", "HPCAMAPALQ_BRCM_B.264", {12, 200, 351}},
                                           Damage{"HCAFF1", "HCAFF1_HHI.264", {3, 8}}),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// FFmpeg's decode with the exact crop (`-flags unaligned`), converted at the
// picture's own size.
std::vector<vtest::ReferencePicture> ExactlyCropped(const std::vector<Bytes> &units, int width, int height) {
    std::vector<vtest::ReferencePicture> pictures;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
    ctx->thread_count = 1;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            pictures.push_back(vtest::ConvertFrame(*frame, AV_PIX_FMT_BGR24, width, height));
            av_frame_unref(frame);
        }
    };
    for (const Bytes &u : units) {
        Bytes padded(u);
        padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = int(u.size());
        avcodec_send_packet(ctx, pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

struct CropCase {
    const char *stream;
    bool shared;
    int width, height;  // what the SPS crops to
};

void PrintTo(const CropCase &c, std::ostream *os) { *os << c.stream; }

class LeftCrop : public ::testing::TestWithParam<CropCase> {};

// A left crop the decoder's planes cannot stay aligned to: the host gets
// the cropped picture itself, at the size GetInfo reports, not the wider
// picture squeezed into it.
TEST_P(LeftCrop, GivesTheCroppedPicture) {
    const CropCase &c = GetParam();
    const std::string path = c.shared ? vtest::SharedStreamPath(c.stream) : vtest::FixturePath(c.stream);
    if (path.empty())
        GTEST_SKIP() << "shared stream " << c.stream << " is not in " << vtest::SharedStreamsDir();
    const auto units = vtest::ReadAccessUnits(path);
    ASSERT_FALSE(units.empty());
    Host host(COLOR_SPACE_BGR24, c.width, c.height, DEC_FLAG_TOPDOWN);
    unsigned short w = 0, h = 0;
    Bytes first = units[0];
    ASSERT_EQ(host.dec.GetInfo(first.data(), first.size(), &w, &h, nullptr), 1);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    const auto reference = ExactlyCropped(units, c.width, c.height);
    const auto pictures = host.DecodeAllAndFlush(units);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(reference[i].decodedWidth, c.width);
        EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LeftCrop,
                         ::testing::Values(CropCase{"crop_left16_304x240.264", false, 304, 240},
                                           CropCase{"CVFC1_Sony_C.jsv", true, 300, 168}),
                         [](const ::testing::TestParamInfo<CropCase> &i) {
                             std::string n = i.param.stream;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

} // namespace
