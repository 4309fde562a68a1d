// The members around a written picture: SetUnitTag, GetPictureInfo and
// SetDamagePolicy, on the project's own fixtures.
#include "tests/facts/stream_tags.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using facttest::Stream;
using vtest::Bytes;

Stream Fixture(const char *name, AVCodecID codec) {
    const std::string path = vtest::FixturePath(name);
    return {name, codec, codec == AV_CODEC_ID_H264 ? vtest::ReadAccessUnits(path) : vtest::ReadCodecUnits(path, codec)};
}

class PictureInfo : public ::testing::Test {
protected:
    void SetUp() override { facttest::UseObjectLocks(); }
};

TEST_F(PictureInfo, AnswersOnlyForAWrittenPictureAndAFittingStruct) {
    const Stream s = Fixture("baseline_320x240.264", AV_CODEC_ID_H264);
    vtest::Host host(COLOR_SPACE_BGR24, 176, 144, 0);
    CVantorDec &dec = host.dec;
    VANTORDEC_PICTURE_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    info.cbSize = sizeof info;
    EXPECT_EQ(dec.GetPictureInfo(nullptr), -1);
    EXPECT_EQ(dec.GetPictureInfo(&info), 0);  // nothing written yet
    ASSERT_TRUE(host.Call(s.units[0]).wrote);
    info.cbSize = 15;
    EXPECT_EQ(dec.GetPictureInfo(&info), -1);
    // 16 bytes: the tag, and nothing behind it.
    info.cbSize = 16;
    ASSERT_EQ(dec.GetPictureInfo(&info), 1);
    EXPECT_EQ(info.llTag, 1);
    EXPECT_EQ(info.nCodec, 0x5A5A5A5A);
    // A larger struct of a later version: what this one has, the rest untouched.
    struct Larger {
        VANTORDEC_PICTURE_INFO info;
        int later;
    } larger;
    std::memset(&larger, 0x5A, sizeof larger);
    larger.info.cbSize = sizeof larger;
    ASSERT_EQ(dec.GetPictureInfo(&larger.info), 1);
    EXPECT_EQ(larger.info.cbSize, sizeof larger);
    EXPECT_EQ(larger.later, 0x5A5A5A5A);
    EXPECT_EQ(larger.info.nCodec, VANTORDEC_CODEC_H264);
    // A call that writes nothing: 0, and the struct stays as it was.
    ASSERT_EQ(host.Call(Bytes{0, 0, 0, 1, 0x09, 0x10}).result, 1);  // an access unit delimiter alone
    std::memset(&info, 0x5A, sizeof info);
    info.cbSize = sizeof info;
    EXPECT_EQ(dec.GetPictureInfo(&info), 0);
    EXPECT_EQ(info.llTag, 0x5A5A5A5A5A5A5A5ALL);
}

TEST_F(PictureInfo, FactsOfThePictures) {
    struct Case {
        const char *fixture;
        AVCodecID codec;
        int type, key, interlaced, matrix, range, depth, chroma;
    };
    const Case cases[] = {
        {"progressive_352x288_bframes.264", AV_CODEC_ID_H264, VANTORDEC_PICTURE_I, 1, 0, 5, VANTORDEC_RANGE_LIMITED, 8, 1},
        {"colour_bt709_pc_320x180.264", AV_CODEC_ID_H264, VANTORDEC_PICTURE_I, 1, 0, 1, VANTORDEC_RANGE_FULL, 8, 1},
        {"yuv422_176x144.264", AV_CODEC_ID_H264, VANTORDEC_PICTURE_I, 1, 0, 5, VANTORDEC_RANGE_LIMITED, 8, 2},
        {"yuv420p10_176x144.264", AV_CODEC_ID_H264, VANTORDEC_PICTURE_I, 1, 0, 5, VANTORDEC_RANGE_LIMITED, 10, 1},
        {"mbaff_ip_176x144.264", AV_CODEC_ID_H264, VANTORDEC_PICTURE_I, 1, 1, 5, VANTORDEC_RANGE_LIMITED, 8, 1},
        {"hevc_320x240_bframes.265", AV_CODEC_ID_HEVC, VANTORDEC_PICTURE_I, 1, 0, 5, VANTORDEC_RANGE_LIMITED, 8, 1},
        {"mjpeg_176x144_422.mjpeg", AV_CODEC_ID_MJPEG, VANTORDEC_PICTURE_I, 1, 0, 5, VANTORDEC_RANGE_FULL, 8, 2},
        {"mpeg4_320x240_bframes.m4v", AV_CODEC_ID_MPEG4, VANTORDEC_PICTURE_I, 1, 0, 5, VANTORDEC_RANGE_LIMITED, 8, 1},
    };
    for (const Case &c : cases) {
        const Stream s = Fixture(c.fixture, c.codec);
        const auto ref = facttest::ReferenceOrder(s);
        ASSERT_FALSE(ref.empty()) << c.fixture;
        CVantorDec dec;
        const auto written = facttest::DecodeTagged(dec, s.codec, s.units, {}, 0, 64, 40, false);
        ASSERT_FALSE(written.empty()) << c.fixture;
        const VANTORDEC_PICTURE_INFO &first = written[0].info;
        EXPECT_EQ(first.nPictureType, c.type) << c.fixture;
        EXPECT_EQ(first.bKeyPicture, c.key) << c.fixture;
        EXPECT_EQ(first.bInterlaced, c.interlaced) << c.fixture;
        EXPECT_EQ(first.nColorMatrix, c.matrix) << c.fixture;
        EXPECT_EQ(first.nColorRange, c.range) << c.fixture;
        EXPECT_EQ(first.nBitDepth, c.depth) << c.fixture;
        EXPECT_EQ(first.nChromaFormat, c.chroma) << c.fixture;
        EXPECT_EQ(first.nDecodedWidth, ref[0].width) << c.fixture;
        EXPECT_EQ(first.nDecodedHeight, ref[0].height) << c.fixture;
        EXPECT_EQ(first.nWrittenWidth, 64) << c.fixture;
        EXPECT_EQ(first.nWrittenHeight, 40) << c.fixture;
        EXPECT_EQ(first.nDamage, 0) << c.fixture;
        EXPECT_EQ(first.bFiltered, 0) << c.fixture;
        EXPECT_EQ(first.nUnitsNotShown, 0) << c.fixture;
        // Every later picture of these streams is no key picture but the
        // JPEGs, and the B-frame streams show B pictures.
        bool sawB = false;
        for (size_t i = 1; i < written.size(); ++i) {
            if (c.codec != AV_CODEC_ID_MJPEG) {
                EXPECT_EQ(written[i].info.bKeyPicture, 0) << c.fixture << " " << i;
            }
            sawB = sawB || written[i].info.nPictureType == VANTORDEC_PICTURE_B;
        }
        if (std::strstr(c.fixture, "bframes")) {
            EXPECT_TRUE(sawB) << c.fixture;
        }
    }
}

TEST_F(PictureInfo, TagsAreCallNumbersUnlessSetAndSurviveFlushesAndCopies) {
    const Stream s = Fixture("progressive_352x288_bframes.264", AV_CODEC_ID_H264);
    const auto ref = facttest::ReferenceOrder(s);
    vtest::Host host(COLOR_SPACE_BGR24, 64, 40, 0), other(COLOR_SPACE_BGR24, 64, 40, 0);
    CVantorDec &a = host.dec;
    std::vector<long long> tags;
    auto note = [&](CVantorDec &d) {
        VANTORDEC_PICTURE_INFO info{};
        info.cbSize = sizeof info;
        if (d.GetPictureInfo(&info) == 1) tags.push_back(info.llTag);
    };
    // Two calls that decode nothing count too: the first unit is call 3.
    Bytes junk = {0, 0, 0, 1, 0x09, 0x10};
    EXPECT_EQ(host.Call(junk).result, 0);
    EXPECT_EQ(host.Call(junk).result, 0);
    for (const Bytes &u : s.units) {
        host.Call(u);
        note(a);
    }
    while (host.Flush().result == 1) note(a);
    ASSERT_EQ(tags.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(tags[i], ref[i].pts + 3) << i;

    // The count goes on after the flush, and a copy shares the state: the
    // tag one object sets goes with the other's next call.
    const Stream baseline = Fixture("baseline_320x240.264", AV_CODEC_ID_H264);
    CVantorDec &b = other.dec;
    b = a;
    ASSERT_EQ(a.SetUnitTag(-7), 1);
    other.Call(baseline.units[0]);
    VANTORDEC_PICTURE_INFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(b.GetPictureInfo(&info), 1);
    EXPECT_EQ(info.llTag, -7);
    host.Call(baseline.units[0]);  // the gate flag is the object's own: a waits for an SPS
    ASSERT_EQ(a.GetPictureInfo(&info), 1);
    EXPECT_EQ(info.llTag, 2 + (long long)s.units.size() + 2);
}

TEST_F(PictureInfo, FilteredPicturesCarryTheTagOfThePictureTheyShow) {
    const Stream s = Fixture("fieldstacked_704x480.264", AV_CODEC_ID_H264);
    CVantorDec dec;
    const auto written = facttest::DecodeTagged(dec, s.codec, s.units, {}, DEC_FLAG_DEINTERLACE, 64, 48, false);
    ASSERT_GE(written.size(), 3u);
    // The first picture as it came, then rebuilt, then one behind the decoder.
    EXPECT_EQ(written[0].info.bFiltered, 0);
    EXPECT_EQ(written[1].info.bFiltered, 1);
    EXPECT_EQ(written[0].info.llTag, written[1].info.llTag);
    for (size_t i = 1; i < written.size(); ++i) EXPECT_EQ(written[i].info.bFiltered, 1) << i;
}

TEST_F(PictureInfo, DamagePolicyWithholdsAndCountsWhatItWithholds) {
    const Stream s = Fixture("baseline_320x240.264", AV_CODEC_ID_H264);
    vtest::Host host(COLOR_SPACE_BGR24, 64, 48, 0);
    CVantorDec &dec = host.dec;
    EXPECT_EQ(dec.SetDamagePolicy(2), 0);
    EXPECT_EQ(dec.SetDamagePolicy(-1), 0);
    ASSERT_EQ(dec.SetDamagePolicy(1), 1);
    ASSERT_TRUE(host.Call(s.units[0]).wrote);
    // Unit 1 is lost: every picture after it (the stream has one key picture)
    // lacks its reference, and is withheld with result 1.
    const size_t last = s.units.size() - 1;
    for (size_t i = 2; i < last; ++i) {
        const auto r = host.Call(s.units[i]);
        EXPECT_EQ(r.result, 1) << i;
        EXPECT_FALSE(r.wrote) << i;
        EXPECT_EQ(dec.PictureWritten(), 0) << i;
    }
    // Under policy 0 the next picture is written, damaged, and counts the
    // withheld ones.
    ASSERT_EQ(dec.SetDamagePolicy(0), 1);
    ASSERT_TRUE(host.Call(s.units[last]).wrote);
    VANTORDEC_PICTURE_INFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(dec.GetPictureInfo(&info), 1);
    EXPECT_EQ(info.nUnitsNotShown, int(last) - 2);
    EXPECT_EQ(info.llTag, (long long)last);
    EXPECT_EQ(info.nDamage, VANTORDEC_DAMAGE_FROM_DAMAGED_REF);
}

// The filter holds a picture from one call to the next: one it took in
// under policy 0 is withheld when policy 1 has been chosen since.
TEST_F(PictureInfo, ThePictureTheFilterHoldsFollowsTheLaterPolicy) {
    const Stream s = Fixture("baseline_320x240.264", AV_CODEC_ID_H264);
    ASSERT_GT(s.units.size(), 4u);
    vtest::Host host(COLOR_SPACE_BGR24, 64, 48, DEC_FLAG_DEINTERLACE);
    CVantorDec &dec = host.dec;
    ASSERT_TRUE(host.Call(s.units[0]).wrote);
    // Unit 1 lost: unit 2 comes out damaged, and the filter holds it.
    ASSERT_EQ(host.Call(s.units[2]).result, 1);
    VANTORDEC_PICTURE_INFO info{};
    info.cbSize = sizeof info;
    ASSERT_EQ(dec.GetPictureInfo(&info), 1);
    EXPECT_EQ(info.llTag, 1);  // the first picture, rebuilt
    ASSERT_EQ(dec.SetDamagePolicy(1), 1);
    const auto r = host.Flush();
    EXPECT_EQ(r.result, 1);
    EXPECT_FALSE(r.wrote);
    EXPECT_EQ(dec.PictureWritten(), 0);
    EXPECT_EQ(host.Flush().result, 0);
}

} // namespace
