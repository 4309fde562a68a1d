// Reduced-size decoding: JPEG and MPEG-4 Part 2 pictures asked for at half
// their size or less are decoded at 1/2, 1/4 or 1/8 of it and scaled, byte
// for byte as FFmpeg's own decoder gives them at that lowres level; the host
// is still told the coded size; everything else decodes whole.
#include "tests/codecs/codec_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using codectest::CodecHost;
using codectest::Fixture;
using codectest::UnitsOf;
using vtest::Bytes;
using vtest::CallResult;

const Fixture kJpeg420{"mjpeg_320x240_420.mjpeg", AV_CODEC_ID_MJPEG, 320, 240};
const Fixture kJpeg422{"mjpeg_176x144_422.mjpeg", AV_CODEC_ID_MJPEG, 176, 144};
const Fixture kMpeg4{"mpeg4_320x240_bframes.m4v", AV_CODEC_ID_MPEG4, 320, 240};
const Fixture kMpeg4Gops{"mpeg4_176x144_gop4.m4v", AV_CODEC_ID_MPEG4, 176, 144};
const Fixture kMpeg4GopsB{"mpeg4_176x144_gop4_bframes.m4v", AV_CODEC_ID_MPEG4, 176, 144};
const Fixture kHevc{"hevc_320x240_bframes.265", AV_CODEC_ID_HEVC, 320, 240};
const Fixture kLossless{"ljpeg_160x120_lossless.mjpeg", AV_CODEC_ID_MJPEG, 160, 120};

std::vector<Bytes> PixelsOf(const std::vector<vtest::ReferencePicture> &pictures) {
    std::vector<Bytes> out;
    for (const auto &p : pictures) out.push_back(p.pixels);
    return out;
}

// Every picture of the units and the flush, each call that wrote checked to
// report the coded size.
std::vector<Bytes> DecodeAll(CodecHost &host, const Fixture &f, const std::vector<Bytes> &units) {
    std::vector<Bytes> pictures;
    auto take = [&](const CallResult &r) {
        EXPECT_NE(r.result, -1) << f.file;
        if (!r.wrote) return;
        EXPECT_EQ(r.width, f.width) << f.file;
        EXPECT_EQ(r.height, f.height) << f.file;
        pictures.push_back(r.picture);
    };
    for (const Bytes &u : units) take(host.Call(u));
    for (int i = 0; i < 64; ++i) {
        const CallResult r = host.Flush();
        if (r.result != 1) break;
        take(r);
    }
    return pictures;
}

TEST(ReducedDecoding, DecodesAtTheSmallestLevelThatStillCoversTheRequest) {
    const struct {
        Fixture f;
        int w, h;
        bool on;
        int level; // FFmpeg's lowres level the pictures must equal
        unsigned char flags;
    } cases[] = {
        {kJpeg420, 160, 120, true, 1, DEC_FLAG_TOPDOWN},
        {kJpeg420, 80, 60, true, 2, DEC_FLAG_TOPDOWN},
        {kJpeg420, 40, 30, true, 3, DEC_FLAG_TOPDOWN},
        {kJpeg420, 41, 30, true, 2, DEC_FLAG_TOPDOWN}, // 1/8 would be narrower than asked
        {kJpeg420, 20, 10, true, 3, DEC_FLAG_MIRROR},  // no level below 1/8
        {kJpeg420, 161, 120, true, 0, DEC_FLAG_TOPDOWN}, // more than half: whole
        {kJpeg420, 80, 60, false, 0, DEC_FLAG_TOPDOWN},  // off by default
        {kJpeg422, 44, 36, true, 2, DEC_FLAG_TOPDOWN_MIRROR | DEC_FLAG_FIELDS},
        {kMpeg4, 80, 60, true, 2, DEC_FLAG_TOPDOWN},
        {kMpeg4, 100, 50, true, 1, 0},
        {kHevc, 80, 60, true, 0, DEC_FLAG_TOPDOWN}, // H.265 always decodes whole
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.f.file) + " at " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto &units = UnitsOf(c.f);
        ASSERT_FALSE(units.empty());
        const auto expected =
            PixelsOf(vtest::ReferenceDecodeCodec(units, c.f.codec, AV_PIX_FMT_BGR24, c.w, c.h, c.level));
        ASSERT_FALSE(expected.empty());
        CodecHost host(c.f.codec, COLOR_SPACE_BGR24, c.w, c.h, c.flags);
        if (c.on) {
            ASSERT_EQ(host.dec.SetReducedDecoding(1), 1);
        }
        const auto got = DecodeAll(host, c.f, units);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == vtest::Arrange(expected[i], c.w, c.h, 3, c.flags)) << "picture " << i;
    }
}

std::vector<size_t> VolUnitsOf(const std::vector<Bytes> &units) {
    std::vector<size_t> vols;
    for (size_t i = 0; i < units.size(); ++i)
        for (size_t k = 0; k + 3 < units[i].size(); ++k)
            if (units[i][k] == 0 && units[i][k + 1] == 0 && units[i][k + 2] == 1 &&
                (units[i][k + 3] & 0xF0) == 0x20) {
                vols.push_back(i);
                break;
            }
    return vols;
}

// Turned on in the middle of a stream without B-VOPs, the setting applies
// from the next unit with a VOL header, without losing a picture: from there
// the pictures are those of a reduced decoder started at that unit. Turned
// off again, the next VOL goes back to whole pictures.
TEST(ReducedDecoding, AnMpeg4StreamChangesLevelAtItsNextVol) {
    const Fixture &f = kMpeg4Gops;
    const auto &units = UnitsOf(f);
    const std::vector<size_t> vols = VolUnitsOf(units);
    ASSERT_GE(vols.size(), 3u) << "the fixture repeats its VOL";
    const int w = 44, h = 36; // a quarter: level 2
    auto from = [&](size_t first, size_t end, int level) {
        const std::vector<Bytes> part(units.begin() + long(first), units.begin() + long(end));
        return PixelsOf(vtest::ReferenceDecodeCodec(part, f.codec, AV_PIX_FMT_BGR24, w, h, level));
    };
    std::vector<Bytes> expected = from(0, vols[1], 0);
    for (const Bytes &p : from(vols[1], vols[2], 2)) expected.push_back(p);
    for (const Bytes &p : from(vols[2], units.size(), 0)) expected.push_back(p);
    ASSERT_EQ(expected.size(), units.size());

    CodecHost host(f.codec, COLOR_SPACE_BGR24, w, h, DEC_FLAG_TOPDOWN);
    std::vector<Bytes> got;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == vols[1] - 1) {
            EXPECT_EQ(host.dec.SetReducedDecoding(1), 1);
        }
        if (i == vols[2] - 1) {
            EXPECT_EQ(host.dec.SetReducedDecoding(0), 1);
        }
        const CallResult r = host.Call(units[i]);
        EXPECT_EQ(r.result, 1) << "unit " << i;
        EXPECT_EQ(r.width, f.width) << "unit " << i;
        if (r.wrote) got.push_back(r.picture);
    }
    for (CallResult r = host.Flush(); r.result == 1; r = host.Flush()) got.push_back(r.picture);
    ASSERT_EQ(got.size(), expected.size()) << "no picture lost or added";
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "picture " << i;
}

// A stream with B-VOPs keeps its level to its end (the B-VOPs after a later
// I-VOP may refer to the picture before it); the next stream after the flush
// is decoded reduced from its start.
TEST(ReducedDecoding, AStreamWithBVopsKeepsItsLevelUntilItStartsAfresh) {
    const Fixture &f = kMpeg4GopsB;
    const auto &units = UnitsOf(f);
    ASSERT_GE(VolUnitsOf(units).size(), 3u) << "the fixture repeats its VOL";
    const int w = 44, h = 36;
    const auto whole = PixelsOf(vtest::ReferenceDecodeCodec(units, f.codec, AV_PIX_FMT_BGR24, w, h, 0));
    const auto reduced = PixelsOf(vtest::ReferenceDecodeCodec(units, f.codec, AV_PIX_FMT_BGR24, w, h, 2));
    ASSERT_EQ(whole.size(), units.size());
    CodecHost host(f.codec, COLOR_SPACE_BGR24, w, h, DEC_FLAG_TOPDOWN);
    std::vector<Bytes> got;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 1) {
            EXPECT_EQ(host.dec.SetReducedDecoding(1), 1);
        }
        const CallResult r = host.Call(units[i]);
        if (r.wrote) got.push_back(r.picture);
    }
    for (CallResult r = host.Flush(); r.result == 1; r = host.Flush()) got.push_back(r.picture);
    EXPECT_EQ(got, whole);
    EXPECT_EQ(DecodeAll(host, f, units), reduced);
}

// FFmpeg decodes a lossless JPEG only whole: such a picture among reduced
// ones is decoded whole, and the next baseline picture reduced again.
TEST(ReducedDecoding, ALosslessJpegIsDecodedWhole) {
    const auto &baseline = UnitsOf(kJpeg420);
    const auto &lossless = UnitsOf(kLossless);
    ASSERT_GE(baseline.size(), 2u);
    ASSERT_FALSE(lossless.empty());
    const int w = 40, h = 30; // 1/8 of the baseline pictures, 1/4 of the lossless one
    auto one = [&](const Bytes &u, int level) {
        const auto p = PixelsOf(vtest::ReferenceDecodeCodec({u}, AV_CODEC_ID_MJPEG, AV_PIX_FMT_BGR24, w, h, level));
        return p.empty() ? Bytes() : p[0];
    };
    const std::vector<Bytes> units = {baseline[0], lossless[0], baseline[1]};
    const std::vector<Bytes> expected = {one(units[0], 3), one(units[1], 0), one(units[2], 3)};
    CodecHost host(AV_CODEC_ID_MJPEG, COLOR_SPACE_BGR24, w, h, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(host.dec.SetReducedDecoding(1), 1);
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_FALSE(expected[i].empty());
        const CallResult r = host.Call(units[i]);
        EXPECT_EQ(r.result, 1) << "picture " << i;
        EXPECT_EQ(r.width, i == 1 ? 160 : 320) << "picture " << i;
        EXPECT_TRUE(r.wrote && r.picture == expected[i]) << "picture " << i;
    }
}

// The setting belongs to the decoder state: it survives the end of a stream
// and a switch of codec, is shared with a copy, and refuses other values.
TEST(ReducedDecoding, TheSettingSurvivesAFlushAndIsSharedWithACopy) {
    const Fixture &f = kJpeg420;
    const auto &units = UnitsOf(f);
    const auto reduced = PixelsOf(vtest::ReferenceDecodeCodec(units, f.codec, AV_PIX_FMT_BGR24, 80, 60, 2));
    CodecHost a(f.codec, COLOR_SPACE_BGR24, 80, 60, DEC_FLAG_TOPDOWN);
    CodecHost b(f.codec, COLOR_SPACE_BGR24, 80, 60, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(a.dec.SetReducedDecoding(2), 0);
    EXPECT_EQ(a.dec.SetReducedDecoding(-1), 0);
    EXPECT_EQ(a.dec.SetReducedDecoding(0), 1);
    b.dec = a.dec;
    ASSERT_EQ(b.dec.SetReducedDecoding(1), 1);
    EXPECT_EQ(DecodeAll(a, f, units), reduced);
    // A stream of another codec after the flush, then JPEG again.
    CodecHost other(kHevc.codec, COLOR_SPACE_BGR24, 80, 60, DEC_FLAG_TOPDOWN);
    other.dec = a.dec;
    EXPECT_FALSE(DecodeAll(other, kHevc, UnitsOf(kHevc)).empty());
    EXPECT_EQ(DecodeAll(a, f, units), reduced);
}

} // namespace
