// The codec rooms' own readers, on their own: the fast start-code search
// against the shared one, and the header readers on data cut short at every
// length (run under the sanitizers, a read past the end is a failure).
#include "codecs/h265/h265_sps.h"
#include "codecs/h265/h265_unit_bounds.h"
#include "pipeline/decode_context.h"
#include "codecs/jpeg/jpeg_header.h"
#include "codecs/mpeg4/mpeg4_vol.h"
#include "codecs/start_code.h"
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

} // namespace
