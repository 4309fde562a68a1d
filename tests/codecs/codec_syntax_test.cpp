// The codec rooms' own readers, on their own: the fast start-code search
// against the shared one, and the header readers on data cut short at every
// length (run under the sanitizers, a read past the end is a failure).
#include "codecs/h265/h265_field_coding.h"
#include "codecs/h265/h265_ref_pic_set.h"
#include "codecs/h265/h265_sps.h"
#include "codecs/h265/h265_unit_bounds.h"
#include "pipeline/decode_context.h"
#include "codecs/jpeg/jpeg_header.h"
#include "codecs/mpeg4/mpeg4_vol.h"
#include "codecs/start_code.h"
#include "tests/decoder/sps_writer.h"
#include "tests/support/codec_units.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using vtest::Bytes;

// The start code search's definition, a byte at a time.
unsigned long PlainNextStartCode(const unsigned char *data, unsigned long length, unsigned long from) {
    for (unsigned long i = from; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return length;
}

TEST(CodecScan, TheFastSearchFindsWhatTheSharedOneFinds) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Mostly zeros and ones, so start codes, near misses and ones at the
        // very start and end all come up.
        Bytes data(size_t(rng() % 64));
        for (uint8_t &b : data) b = uint8_t(rng() % 4 == 0 ? 1 : rng() % 3 == 0 ? 0x55 : 0);
        for (unsigned long from = 0; from <= data.size() + 1; ++from)
            ASSERT_EQ(NextStartCodePrefix(data.data(), data.size(), from),
                      PlainNextStartCode(data.data(), data.size(), from))
                << "round " << round << " from " << from;
    }
}

// Every prefix of a real header in a buffer of exactly its length.
template <typename Read> void ReadEveryPrefix(const Bytes &header, Read read) {
    for (size_t n = 0; n <= header.size(); ++n) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n ? n : 1]);
        std::copy(header.begin(), header.begin() + long(n), exact.get());
        read(exact.get(), n);
    }
}

TEST(CodecHeaders, ReadersGiveTheFixturesSizesAndNeverReadPastTheirData) {
    // H.265: the SPS of the 150x100 fixture (coded 152x104).
    const Bytes key = vtest::ReadCodecUnits(vtest::FixturePath("hevc_odd_150x100.265"), AV_CODEC_ID_HEVC)[0];
    long start = -1;
    H265PictureSize size;
    ASSERT_TRUE(ReadOpeningH265Sps(key.data(), key.size(), &start, &size));
    EXPECT_EQ(size.codedWidth, 152);
    EXPECT_EQ(size.codedHeight, 104);
    EXPECT_EQ(size.width, 150);
    EXPECT_EQ(size.height, 100);
    ReadEveryPrefix(key, [](const unsigned char *d, size_t n) {
        long s;
        H265PictureSize p;
        ReadOpeningH265Sps(d, n, &s, &p);
        DecodeContext ctx{};
        AdmitH265AccessUnit(&ctx, d, n);
    });

    const Bytes jpeg = vtest::ReadCodecUnits(vtest::FixturePath("mjpeg_176x144_422.mjpeg"), AV_CODEC_ID_MJPEG)[0];
    const JpegPictureSize j = ReadJpegPictureSize(jpeg.data(), jpeg.size());
    EXPECT_TRUE(j.found);
    EXPECT_EQ(j.width, 176);
    EXPECT_EQ(j.height, 144);
    ReadEveryPrefix(Bytes(jpeg.begin(), jpeg.begin() + 700), [](const unsigned char *d, size_t n) {
        if (FindJpegStart(d, n) == 0) ReadJpegPictureSize(d, n);
    });

    const Bytes m4v = vtest::ReadCodecUnits(vtest::FixturePath("mpeg4_320x240_bframes.m4v"), AV_CODEC_ID_MPEG4)[0];
    size_t vol = 0;
    while (vol + 4 < m4v.size() && !(m4v[vol] == 0 && m4v[vol + 1] == 0 && m4v[vol + 2] == 1 && m4v[vol + 3] == 0x20)) ++vol;
    ASSERT_LT(vol + 4, m4v.size());
    const Mpeg4PictureSize m = ReadMpeg4VolSize(m4v.data() + vol + 4, m4v.size() - vol - 4);
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    ReadEveryPrefix(Bytes(m4v.begin(), m4v.begin() + long(std::min<size_t>(m4v.size(), vol + 64))),
                    [](const unsigned char *d, size_t n) { CheckMpeg4Headers(nullptr, d, n); });
}

// Short-term reference picture sets: one coded on its own, one of the SPS
// predicted from the set before it, a slice header's own predicted from an
// earlier SPS set by its index; and refused: a reference index beyond the
// sets, more than 16 pictures, data ending inside the set.
TEST(CodecHeaders, H265ShortTermReferencePictureSets) {
    struct Expected {
        std::vector<int> delta0, used0, delta1, used1;
    };
    auto sideOf = [](const int *delta, const bool *used, int n, std::vector<int> *d, std::vector<int> *u) {
        for (int i = 0; i < n; ++i) {
            d->push_back(delta[i]);
            u->push_back(used[i]);
        }
    };
    auto read = [&](spstest::BitWriter w, int index, const H265ShortTermSet *sets, int numSets,
                    H265ShortTermSet *out, size_t keep = 0) {
        Bytes bytes = w.NalUnit(0);
        bytes.erase(bytes.begin(), bytes.begin() + 5);
        if (keep) bytes.resize(keep);
        BitReader r = MakeBitReader(bytes.data(), bytes.size());
        return ReadH265ShortTermSet(&r, index, sets, numSets, out);
    };
    auto check = [&](const H265ShortTermSet &s, const Expected &e, const char *what) {
        Expected got;
        sideOf(s.delta0, s.used0, s.negative, &got.delta0, &got.used0);
        sideOf(s.delta1, s.used1, s.positive, &got.delta1, &got.used1);
        EXPECT_EQ(got.delta0, e.delta0) << what;
        EXPECT_EQ(got.used0, e.used0) << what;
        EXPECT_EQ(got.delta1, e.delta1) << what;
        EXPECT_EQ(got.used1, e.used1) << what;
    };
    H265ShortTermSet sets[2], own;
    // -1 (used) and -3 (not) before, +2 (used) after.
    spstest::BitWriter explicitSet;
    explicitSet.Ue(2), explicitSet.Ue(1);
    explicitSet.Ue(0), explicitSet.Flag(true), explicitSet.Ue(1), explicitSet.Flag(false);
    explicitSet.Ue(1), explicitSet.Flag(true);
    ASSERT_TRUE(read(explicitSet, 0, sets, 2, &sets[0]));
    check(sets[0], {{-1, -3}, {1, 0}, {2}, {1}}, "coded on its own");
    // Set 0 moved by -1: -1 -> -2 (used), -3 dropped, +2 -> +1 (kept, not
    // used), and set 0's picture itself at -1 (used).
    spstest::BitWriter predicted;
    predicted.Flag(true), predicted.Flag(true), predicted.Ue(0);
    predicted.Flag(true), predicted.Flag(false), predicted.Flag(false), predicted.Flag(false), predicted.Flag(true);
    predicted.Flag(true);
    ASSERT_TRUE(read(predicted, 1, sets, 2, &sets[1]));
    check(sets[1], {{-1, -2}, {1, 1}, {1}, {0}}, "predicted from the set before");
    // A slice header's set, from set 0 (delta_idx 2) moved by +2: -3 -> -1,
    // -1 -> +1, set 0's picture at +2, +2 -> +4 dropped.
    spstest::BitWriter sliceSet;
    sliceSet.Flag(true), sliceSet.Ue(1), sliceSet.Flag(false), sliceSet.Ue(1);
    sliceSet.Flag(true), sliceSet.Flag(true), sliceSet.Flag(false), sliceSet.Flag(false), sliceSet.Flag(true);
    ASSERT_TRUE(read(sliceSet, 2, sets, 2, &own));
    check(own, {{-1}, {1}, {1, 2}, {1, 1}}, "a slice header's own");

    spstest::BitWriter beyond;
    beyond.Flag(true), beyond.Ue(2), beyond.Flag(false), beyond.Ue(0);
    EXPECT_FALSE(read(beyond, 2, sets, 2, &own)) << "a reference index beyond the sets";
    spstest::BitWriter tooMany;
    tooMany.Ue(9), tooMany.Ue(8);
    for (int i = 0; i < 17; ++i) tooMany.Ue(0), tooMany.Flag(true);
    EXPECT_FALSE(read(tooMany, 0, sets, 2, &own)) << "17 pictures";
    EXPECT_FALSE(read(explicitSet, 0, sets, 2, &own, 1)) << "cut short";
}

// The SPS read through its reference picture sets, scaling lists and VUI to
// field_seq_flag: the field streams say fields, the others frames (the whole
// stream's SPSs, reference picture sets predicted from each other among
// them); cut short anywhere, nothing is read past the data and nothing is
// claimed.
TEST(CodecHeaders, TheFieldCodingOfAnH265Sps) {
    const struct {
        const char *file;
        int coding;
    } cases[] = {{"hevc_fields_tff_176x144.265", kH265FieldPictures},
                 {"hevc_fields_bff_160x128.265", kH265FieldPictures},
                 {"hevc_320x240_bframes.265", kH265Frames},
                 {"hevc_fieldstacked_352x288.265", kH265Frames},
                 {"hevc_odd_150x100.265", kH265Frames}};
    for (const auto &c : cases) {
        const Bytes key = vtest::ReadCodecUnits(vtest::FixturePath(c.file), AV_CODEC_ID_HEVC)[0];
        EXPECT_EQ(FindH265FieldCoding(key.data(), key.size()), c.coding) << c.file;
        ReadEveryPrefix(Bytes(key.begin(), key.begin() + long(std::min<size_t>(key.size(), 400))),
                        [](const unsigned char *d, size_t n) { FindH265FieldCoding(d, n); });
    }
    // No SPS: nothing said.
    const Bytes slice = {0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x00};
    EXPECT_EQ(FindH265FieldCoding(slice.data(), slice.size()), kH265FieldCodingUnknown);
}

} // namespace
