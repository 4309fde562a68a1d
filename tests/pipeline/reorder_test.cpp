// Streams that reorder: every picture comes out, and no delay is added where
// the stream cannot reorder or says how much it does.
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using vtest::Bytes;
using vtest::Host;

struct StreamCase {
    const char *stream;
    bool shared;
    size_t pictures; // what ffmpeg gives with its probing (the streams' MANIFEST)
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.stream; }

// The stream's file name as a test name.
std::string NameOf(const ::testing::TestParamInfo<StreamCase> &info) {
    std::string name = info.param.stream;
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::string PathOf(const StreamCase &c) {
    return c.shared ? vtest::SharedStreamPath(c.stream) : vtest::FixturePath(c.stream);
}

// Calls (from the first one the gate lets through) until the first picture,
// and every picture with the flush's.
struct Decoded {
    int firstPictureCall = -1;
    std::vector<Bytes> pictures;
};

Decoded DecodeThroughTheLibrary(const std::vector<Bytes> &units) {
    Host host(COLOR_SPACE_BGR24, 96, 64, DEC_FLAG_TOPDOWN);
    Decoded d;
    int calls = 0;
    for (const Bytes &u : units) {
        vtest::CallResult r = host.Call(u);
        if (r.result != 0 || calls > 0) ++calls;
        if (!r.wrote) continue;
        if (d.firstPictureCall < 0) d.firstPictureCall = calls;
        d.pictures.push_back(r.picture);
    }
    for (vtest::CallResult r = host.Flush(); r.wrote; r = host.Flush()) d.pictures.push_back(r.picture);
    return d;
}

class ReorderingStream : public ::testing::TestWithParam<StreamCase> {};

// These lost pictures (the Cisco streams 7 of 9) or held them back without a
// way out: their SPS says nothing about reordering, so the decoder started
// with no delay and dropped what arrived out of order.
TEST_P(ReorderingStream, GivesEveryPicture) {
    const StreamCase &c = GetParam();
    const std::string path = PathOf(c);
    if (path.empty()) GTEST_SKIP() << "shared stream " << c.stream << " is not present";
    const auto units = vtest::ReadAccessUnits(path);
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, 96, 64);
    ASSERT_EQ(reference.size(), c.pictures);
    const Decoded d = DecodeThroughTheLibrary(units);
    ASSERT_EQ(d.pictures.size(), reference.size());
    for (size_t i = 0; i < d.pictures.size(); ++i) EXPECT_TRUE(d.pictures[i] == reference[i].pixels) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReorderingStream,
    ::testing::Values(StreamCase{"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", true, 9},
                      StreamCase{"Cisco_Men_whisper_640x320_CAVLC_Bframe_9.264", true, 9},
                      StreamCase{"FRExt_MMCO4_Sony_B.264", true, 60},
                      StreamCase{"HCAFR1_HHI.264", true, 10},
                      StreamCase{"FREXT01_JVC_D.264", true, 16},
                      StreamCase{"HCAFF1_HHI.264", true, 10},
                      StreamCase{"freh4.264", true, 100},
                      StreamCase{"HPCAMOLQ_BRCM_B.264", true, 100},
                      StreamCase{"VID_1920x1080_cabac_temporal_direct.264", true, 54},
                      StreamCase{"progressive_352x288_bframes.264", false, 30}),
    NameOf);

// Frame threads take the decoder's settings when it opens; the delay the
// SPS asks for must reach them too, or the same pictures are lost again.
TEST(ReorderingStream, GivesEveryPictureWithFrameThreads) {
    const StreamCase c{"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", true, 9};
    const std::string path = PathOf(c);
    if (path.empty()) GTEST_SKIP() << "shared stream " << c.stream << " is not present";
    const auto units = vtest::ReadAccessUnits(path);
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, 96, 64);
    ASSERT_EQ(CVantorDec::SetDecoderThreads(4, 1), 1);
    const Decoded d = DecodeThroughTheLibrary(units);
    ASSERT_EQ(CVantorDec::SetDecoderThreads(1, 0), 1);
    ASSERT_EQ(d.pictures.size(), c.pictures);
    for (size_t i = 0; i < d.pictures.size(); ++i) EXPECT_TRUE(d.pictures[i] == reference[i].pixels) << i;
}

class UndelayedStream : public ::testing::TestWithParam<StreamCase> {};

// Baseline streams cannot reorder, and x264's say how much they do: their
// first picture comes on the same call as with a decoder that was given no
// delay at all, and the flush has as much left as that decoder held.
TEST_P(UndelayedStream, GetsNoAddedDelay) {
    const StreamCase &c = GetParam();
    const std::string path = PathOf(c);
    if (path.empty()) GTEST_SKIP() << "shared stream " << c.stream << " is not present";
    const auto units = vtest::ReadAccessUnits(path);
    int plainFirst = -1;
    size_t plainPictures = 0;
    vtest::DecodeFrames(units, [&](const AVFrame &, size_t unit) {
        if (plainFirst < 0) plainFirst = int(unit) + 1;
        ++plainPictures;
        return true;
    });
    const Decoded d = DecodeThroughTheLibrary(units);
    EXPECT_EQ(d.firstPictureCall, plainFirst);
    EXPECT_EQ(d.pictures.size(), c.pictures);
    EXPECT_LE(d.pictures.size() - plainPictures, 3u) << "held back at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UndelayedStream,
    ::testing::Values(StreamCase{"BA1_Sony_D.jsv", true, 17}, StreamCase{"Zhling_1280x720.264", true, 19},
                      StreamCase{"MR1_BT_A.h264", true, 62}, StreamCase{"cars_320x240.h264", true, 30},
                      StreamCase{"baseline_320x240.264", false, 20},
                      StreamCase{"progressive_352x288_bframes.264", false, 30}),
    NameOf);

} // namespace
