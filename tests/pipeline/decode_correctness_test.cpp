// The library's pictures against an independent decode-and-convert loop.
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

namespace {

using vtest::Bytes;

struct Case {
    const char *stream;
    bool shared; // one of the public conformance streams, which may be absent
    _COLOR_SPACE cs;
    int width, height; // 0: the stream's own size
    // A lower bound on the reference's picture count, so that two empty results cannot pass as
    // equal. 0 sets no bound.
    size_t minPictures;
};

std::string Name(const Case &c) {
    return std::string(c.stream) + " cs" + std::to_string(c.cs) + " " + std::to_string(c.width) +
           "x" + std::to_string(c.height);
}

// Decodes one stream twice, through the library's host and through the reference loop, and
// requires the same pictures in the same order. The skip and the ASSERTs return from this function
// only, so the caller's loop still goes on to its next case.
void ExpectSameAsReference(const Case &c) {
    SCOPED_TRACE(Name(c));
    const std::string path = c.shared ? vtest::SharedStreamPath(c.stream) : vtest::FixturePath(c.stream);
    if (path.empty())
        GTEST_SKIP() << "shared stream " << c.stream << " is not in " << vtest::SharedStreamsDir();
    const auto units = vtest::ReadAccessUnits(path);
    ASSERT_FALSE(units.empty());

    int width = c.width, height = c.height;
    if (!width) {
        // The size is asked of a separate object, so the decoder under test starts without having
        // seen any data.
        CVantorDec probe;
        // A copy, because the units are const and GetInfo is handed a writable pointer.
        Bytes first = units.front();
        unsigned short w = 0, h = 0;
        unsigned long reserved = 0;
        ASSERT_EQ(probe.GetInfo(first.data(), first.size(), &w, &h, &reserved), 1);
        width = w;
        height = h;
    }
    // Both sides convert to the same size and layout, so scaling and colour conversion are
    // compared along with the decoding.
    const auto reference = vtest::ReferenceDecodeAll(units, vtest::PixFmtOf(c.cs), width, height);
    vtest::Host host(c.cs, width, height, DEC_FLAG_TOPDOWN);
    // The flush brings out pictures held back for reordering; without it a stream with B-frames
    // would come up short of the reference.
    const auto pictures = host.DecodeAllAndFlush(units);

    // The counts are settled before the loop, which indexes both lists with one counter.
    ASSERT_GE(reference.size(), c.minPictures);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        ASSERT_TRUE(pictures[i] == reference[i].pixels) << "picture " << i << " differs";
}

TEST(DecodeCorrectness, FixturesInEveryColourSpaceAndSize) {
    // Zero sizes compare at the stream's own size, the others scaled. Odd widths check tightly
    // packed rows: 333 BGRA pixels take 1332 bytes and 151 RGB24 pixels take 453, with no padding
    // between rows. Streams that change resolution get a fixed size, so every picture fits the
    // same buffer.
    const Case cases[] = {
        {"progressive_352x288_bframes.264", false, COLOR_SPACE_BGR24, 0, 0, 25},
        {"progressive_352x288_bframes.264", false, COLOR_SPACE_RGBA, 640, 360, 25},
        {"progressive_352x288_bframes.264", false, COLOR_SPACE_RGB24, 176, 144, 25},
        {"progressive_352x288_bframes.264", false, COLOR_SPACE_BGRA, 0, 0, 25},
        {"progressive_352x288_bframes.264", false, COLOR_SPACE_BGRA, 64, 48, 25},
        {"baseline_320x240.264", false, COLOR_SPACE_RGB24, 0, 0, 20},
        {"baseline_320x240.264", false, COLOR_SPACE_BGRA, 333, 177, 20},
        {"fieldstacked_704x480.264", false, COLOR_SPACE_BGR24, 0, 0, 28},
        {"fieldstacked_704x480.264", false, COLOR_SPACE_RGBA, 352, 240, 28},
        {"reschange_352x288_176x144.264", false, COLOR_SPACE_BGR24, 320, 240, 20},
        {"reschange_352x288_176x144.264", false, COLOR_SPACE_RGBA, 176, 144, 20},
        {"reschange_352x144_352x288.264", false, COLOR_SPACE_RGB24, 352, 288, 10},
        {"yuv422_176x144.264", false, COLOR_SPACE_BGR24, 0, 0, 8},
        {"yuv444_176x144.264", false, COLOR_SPACE_RGBA, 0, 0, 8},
        {"yuv444_176x144.264", false, COLOR_SPACE_RGB24, 300, 200, 8},
        {"yuv420p10_176x144.264", false, COLOR_SPACE_BGRA, 0, 0, 8},
        {"odd_150x100.264", false, COLOR_SPACE_BGR24, 0, 0, 8},
        {"odd_150x100.264", false, COLOR_SPACE_RGB24, 151, 99, 8},
    };
    for (const Case &c : cases) ExpectSameAsReference(c);
}

TEST(DecodeCorrectness, ConformanceStreams) {
    // These follow the same path as the fixtures, but a stream that is absent is skipped instead
    // of failing.
    const Case cases[] = {
        {"CVFC1_Sony_C.jsv", true, COLOR_SPACE_BGR24, 0, 0, 40},     // cropped: frames wider than the crop
        {"Static.264", true, COLOR_SPACE_BGR24, 152, 100, 9},        // size not a multiple of 16
        {"HPCAMOLQ_BRCM_B.264", true, COLOR_SPACE_RGBA, 0, 0, 90},   // monochrome
        {"PPH10I1_Panasonic_A.264", true, COLOR_SPACE_RGB24, 640, 360, 9}, // 10-bit
        {"Error_I_P.264", true, COLOR_SPACE_BGR24, 352, 288, 4},     // resolution changes
        {"FRExt_MMCO4_Sony_B.264", true, COLOR_SPACE_BGRA, 352, 288, 0}, // access unit delimiters first
        {"freh4.264", true, COLOR_SPACE_BGR24, 0, 0, 90},            // field pictures
        {"VID_1920x1080_cabac_temporal_direct.264", true, COLOR_SPACE_BGR24, 0, 0, 50},
    };
    for (const Case &c : cases) ExpectSameAsReference(c);
}

} // namespace
