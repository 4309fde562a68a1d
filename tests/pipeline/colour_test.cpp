// Colours follow the matrix and range a stream signals.
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace {

using vtest::Bytes;
using vtest::Host;

struct Difference {
    double mean = 0;
    int max = 0;
};

Difference Compare(const Bytes &a, const Bytes &b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {1e9, 255};
    long long sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        if (e > d.max) d.max = e;
    }
    d.mean = double(sum) / double(a.size());
    return d;
}

Bytes Png(const std::string &name) {
    int w = 0, h = 0;
    Bytes pixels;
    EXPECT_EQ(vtest::ReadPng(vtest::FixturePath(name), AV_PIX_FMT_RGB24, &w, &h, &pixels), 0) << name;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    return pixels;
}

Bytes FirstPicture(const std::string &fixture) {
    Host host(COLOR_SPACE_RGB24, 320, 180, DEC_FLAG_TOPDOWN);
    for (const Bytes &u : vtest::ReadAccessUnits(vtest::FixturePath(fixture))) {
        vtest::CallResult r = host.Call(u);
        if (r.wrote) return r.picture;
    }
    return {};
}

struct ColourCase {
    const char *name;
    const char *fixture;
    const char *ffmpeg;
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.fixture; }

class SignalledColours : public ::testing::TestWithParam<ColourCase> {};

// Against FFmpeg's own conversion of the same picture, and against the
// source picture before it was encoded. Before the library followed the
// signalled matrix, the BT.709 picture's red bar came out at 230 where the
// source has 253 (a mean error of 7 levels), and the full-range one was
// converted as limited range.
TEST_P(SignalledColours, ComeOutAsFFmpegConvertsThem) {
    const ColourCase &c = GetParam();
    const Bytes picture = FirstPicture(c.fixture);
    ASSERT_FALSE(picture.empty());
    const Difference toFfmpeg = Compare(picture, Png(c.ffmpeg));
    const Difference toSource = Compare(picture, Png("colour_src_320x180.png"));
    EXPECT_LE(toFfmpeg.mean, 2.0) << "max " << toFfmpeg.max;
    EXPECT_LE(toSource.mean, 3.0) << "max " << toSource.max;
}

INSTANTIATE_TEST_SUITE_P(
    Colours, SignalledColours,
    ::testing::Values(
        ColourCase{"Bt709Limited", "colour_bt709_tv_320x180.264", "colour_bt709_tv_320x180_ffmpeg.png"},
        ColourCase{"Bt601Limited", "colour_bt601_tv_320x180.264", "colour_bt601_tv_320x180_ffmpeg.png"},
        ColourCase{"Bt709Full", "colour_bt709_pc_320x180.264", "colour_bt709_pc_320x180_ffmpeg.png"}),
    [](const ::testing::TestParamInfo<ColourCase> &info) { return std::string(info.param.name); });

// A stream that signals nothing keeps the plain BT.601 conversion, byte for
// byte: the independent loop converts with libswscale's defaults.
TEST(SignalledColours, AnUnflaggedStreamIsConvertedByDefault) {
    const auto units = vtest::ReadAccessUnits(vtest::FixturePath("progressive_352x288_bframes.264"));
    const auto reference = vtest::ReferenceDecode(units, AV_PIX_FMT_RGB24, 352, 288);
    ASSERT_FALSE(reference.empty());
    Host host(COLOR_SPACE_RGB24, 352, 288, DEC_FLAG_TOPDOWN);
    const auto pictures = host.DecodeAll(units);
    ASSERT_GE(pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
}

} // namespace
