// What one unit of H.265, JPEG or MPEG-4 may ask of the decoder: floods of
// NAL units and parameter sets, pictures past the memory bound, scans past
// their bound, sizes FFmpeg would complain about on standard error, all
// refused before FFmpeg sees them; the frame header found where FFmpeg finds
// it.
#include "codecs/h265/h265_sps.h"
#include "codecs/h265/h265_unit_bounds.h"
#include "codecs/jpeg/jpeg_header.h"
#include "codecs/mpeg4/mpeg4_vol.h"
#include "tests/codecs/codec_host.h"
#include "tests/pipeline/hostile_units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace {

using codectest::Bytes;
using hostile::Append;
namespace hevc = hostile::hevc;
namespace jpeg = hostile::jpeg;
namespace mpeg4 = hostile::mpeg4;

hevc::SpsFields Hevc(uint64_t width, uint64_t height, uint64_t chroma, uint64_t depth, uint64_t dpb,
                     uint64_t reorder = 0) {
    hevc::SpsFields f;
    f.width = width;
    f.height = height;
    f.chromaFormat = chroma;
    f.bitDepth = depth;
    f.dpb = dpb;
    f.reorder = reorder;
    return f;
}

H265PictureSize Read(const hevc::SpsFields &f) {
    const Bytes nal = hevc::MakeSps(f);
    H265PictureSize sps;
    ReadH265PictureSize(nal.data() + 4, nal.size() - 4, &sps);
    return sps;
}

jpeg::Frame Jpeg(uint8_t sof, int precision, int width, int height, int components, int sampling = 0x11) {
    jpeg::Frame f;
    f.sof = sof;
    f.precision = precision;
    f.width = width;
    f.height = height;
    f.components = components;
    f.sampling = sampling;
    return f;
}

// FFmpeg takes a JPEG picture only from a unit of at least a quarter byte per
// 8x8 block: zero bytes behind the EOI make it that long.
Bytes Padded(Bytes picture, size_t bytes) {
    if (picture.size() < bytes) picture.resize(bytes, 0);
    return picture;
}

TEST(H265Bounds, TheSpsReaderReadsFormatAndBuffer) {
    const H265PictureSize sps = Read(Hevc(1920, 1080, 2, 10, 5, 3));
    ASSERT_TRUE(sps.valid);
    EXPECT_EQ(sps.codedWidth, 1920);
    EXPECT_EQ(sps.codedHeight, 1080);
    EXPECT_EQ(sps.chromaFormat, 2);
    EXPECT_EQ(sps.bitDepthLuma, 10);
    EXPECT_EQ(sps.bitDepthChroma, 10);
    EXPECT_EQ(sps.dpbPictures, 5);
    EXPECT_EQ(sps.reorderPictures, 3);
}

TEST(H265Bounds, PicturesPastTheMemoryBoundOrThatTheDecoderDoesNotTake) {
    struct Case {
        const char *name;
        hevc::SpsFields sps;
        int threads;  // frame threads when > 1
        bool within;
    } cases[] = {
        {"320x240", Hevc(320, 240, 1, 8, 1), 1, true},
        {"1920x1080 4:2:0 8-bit, 6 buffered, 16 frame threads", Hevc(1920, 1080, 1, 8, 6, 5), 16, true},
        {"3840x2160 4:2:0 10-bit, 6 buffered", Hevc(3840, 2160, 1, 10, 6, 5), 1, true},
        {"3840x2160 4:2:0 10-bit, 6 buffered, 16 frame threads", Hevc(3840, 2160, 1, 10, 6, 5), 16, false},
        {"8192x4352 4:2:0 8-bit, 1 buffered", Hevc(8192, 4352, 1, 8, 1), 1, true},
        {"8192x4352 4:2:0 8-bit, level 6.2's 6 buffered", Hevc(8192, 4352, 1, 8, 6, 5), 1, false},
        {"8192x4352 4:4:4 12-bit, 16 buffered", Hevc(8192, 4352, 3, 12, 16, 15), 1, false},
        {"8192x4352 4:4:4 12-bit, 1 buffered", Hevc(8192, 4352, 3, 12, 1), 1, false},
        {"8192x4352 4:2:0 8-bit, 1 buffered, 16 frame threads", Hevc(8192, 4352, 1, 8, 1), 16, false},
        {"320x240 4:2:0 11-bit, which the decoder does not make", Hevc(320, 240, 1, 11, 1), 1, false},
        {"320x240 grey 12-bit", Hevc(320, 240, 0, 12, 1), 1, true},
    };
    for (const Case &c : cases) {
        const H265PictureSize sps = Read(c.sps);
        ASSERT_TRUE(sps.valid) << c.name;
        EXPECT_EQ(H265SpsWithinBounds(sps, c.threads, c.threads > 1), c.within) << c.name;
    }
    // A size whose lines FFmpeg would round up past the largest picture: the
    // reader refuses it before the buffer is looked at.
    H265PictureSize wide = Read(Hevc(16880, 2112, 3, 12, 1));
    EXPECT_FALSE(wide.valid);
    EXPECT_TRUE(wide.oversized);
    EXPECT_TRUE(Read(Hevc(16832, 2112, 1, 8, 1)).valid) << "16832 is a multiple of 64";
}

// A host's calls through HEVC_Decoder with a small output picture.
struct HevcCalls {
    codectest::CodecHost host{AV_CODEC_ID_HEVC, COLOR_SPACE_BGR24, 64, 48, 0};
    int Decode(const Bytes &unit) { return host.Call(unit).result; }
};

// VPS, SPS, n units of `filler`, PPS and a slice.
Bytes HevcUnitWith(const Bytes &filler, size_t n) {
    Bytes u = hevc::MakeVps();
    Append(&u, hevc::MakeSps(hevc::SpsFields{}));
    for (size_t i = 0; i < n; ++i) Append(&u, filler);
    Append(&u, hevc::MakePps());
    Append(&u, hevc::MakeSlice(0));
    return u;
}

TEST(H265Bounds, NalUnitsAndParameterSetsPerUnitUpToTheLimits) {
    struct Case {
        const char *name;
        Bytes unit;
        int result;
    } cases[] = {
        {"NAL units at the limit", HevcUnitWith(hevc::Filler(), kMaxH265NalUnitsPerUnit - 4), 1},
        {"one NAL unit more", HevcUnitWith(hevc::Filler(), kMaxH265NalUnitsPerUnit - 3), -1},
        {"PPSs at the limit", HevcUnitWith(hevc::MakePps(), kMaxH265PpsPerUnit - 1), 1},
        {"one PPS more", HevcUnitWith(hevc::MakePps(), kMaxH265PpsPerUnit), -1},
        {"SPSs at the limit", HevcUnitWith(hevc::MakeSps(hevc::SpsFields{}), kMaxH265SpsPerUnit - 1), 1},
        {"one SPS more", HevcUnitWith(hevc::MakeSps(hevc::SpsFields{}), kMaxH265SpsPerUnit), -1},
        {"VPSs at the limit", HevcUnitWith(hevc::MakeVps(), kMaxH265VpsPerUnit - 1), 1},
        {"one VPS more", HevcUnitWith(hevc::MakeVps(), kMaxH265VpsPerUnit), -1},
        {"an SPS past the memory bound", hevc::PictureUnit(Hevc(8192, 4352, 3, 12, 16, 15), 0), -1},
    };
    for (const Case &c : cases) {
        HevcCalls calls;
        EXPECT_EQ(calls.Decode(c.unit), c.result) << c.name;
        // HEVC_GetInfo hands over what stands before the slice, checked the
        // same way: the same count with a filler unit in the slice's place.
        codectest::CodecHost info(AV_CODEC_ID_HEVC, COLOR_SPACE_BGR24, 64, 48, 0);
        Bytes head(c.unit.begin(), c.unit.end() - long(hevc::MakeSlice(0).size()));
        Append(&head, hevc::Filler());
        unsigned short w = 0, h = 0;
        EXPECT_EQ(info.dec.HEVC_GetInfo(head.data(), head.size(), &w, &h, nullptr), c.result == 1 ? 1 : 0)
            << c.name;
    }
}

TEST(H265Bounds, UnitsHeldForTheNextSliceCountWithIt) {
    // Units without picture data wait for the next slice and reach the
    // decoder in one packet with it.
    Bytes head = hevc::MakeVps();
    Append(&head, hevc::MakeSps(hevc::SpsFields{}));
    Append(&head, hevc::MakePps());
    Append(&head, hevc::Repeated(hevc::Filler(), kMaxH265NalUnitsPerUnit / 2));
    HevcCalls calls;
    EXPECT_EQ(calls.Decode(head), 1);
    EXPECT_EQ(calls.Decode(head), -1) << "with the held ones, past the limit";
    EXPECT_EQ(calls.Decode(hevc::MakeSlice(0)), 1) << "the first head and the slice";
    EXPECT_EQ(calls.Decode(head), 1) << "nothing held any more";

    // Held units up to the limit: the next unit is refused and takes them
    // with it, and the one after decodes, instead of every later unit
    // finding the same held units in front of it.
    Bytes rest = hevc::Repeated(hevc::Filler(), kMaxH265NalUnitsPerUnit - kMaxH265NalUnitsPerUnit / 2 - 3);
    EXPECT_EQ(calls.Decode(rest), 1);
    EXPECT_EQ(calls.Decode(hevc::PictureUnit(hevc::SpsFields{}, 0)), -1);
    EXPECT_EQ(calls.Decode(hevc::PictureUnit(hevc::SpsFields{}, 0)), 1);
}

TEST(JpegBounds, TheFrameHeaderIsFoundAsTheDecoderFindsIt) {
    const Bytes picture = jpeg::Picture(Jpeg(0xC0, 8, 8192, 4352, 3, 0x22), 1);
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"right behind the tables", picture},
        {"behind one junk byte after the SOI", [&] { Bytes b = picture; b.insert(b.begin() + 2, 0x00); return b; }()},
        {"behind fill bytes and junk between segments",
         [&] { Bytes b = picture; b.insert(b.begin() + 2, {0x12, 0xFF, 0xFF, 0x34}); return b; }()},
        {"behind a comment that holds a marker",
         [&] {
             Bytes b = {0xFF, 0xD8};
             jpeg::Marker(&b, 0xFE, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10});
             b.insert(b.end(), picture.begin() + 2, picture.end());
             return b;
         }()},
    };
    for (const Case &c : cases) {
        const JpegPictureSize s = ReadJpegPictureSize(c.data.data(), c.data.size());
        EXPECT_TRUE(s.found) << c.name;
        EXPECT_EQ(s.width, 8192) << c.name;
        EXPECT_EQ(s.height, 4352) << c.name;
        EXPECT_EQ(s.scans, 1) << c.name;
    }
}

TEST(JpegBounds, ScansMemoryAndSizesPastTheBoundsAreRefused) {
    struct Case {
        const char *name;
        Bytes picture;
        int result;
    } cases[] = {
        {"progressive 4:2:0 8-bit 8192x4352, scans at the limit",
         Padded(jpeg::Picture(Jpeg(0xC2, 8, 8192, 4352, 3, 0x22), kMaxJpegScans), 140000), 1},
        {"one scan more", Padded(jpeg::Picture(Jpeg(0xC2, 8, 8192, 4352, 3, 0x22), kMaxJpegScans + 1), 140000), -1},
        {"baseline 4:2:0 8-bit 8192x4352", Padded(jpeg::Picture(Jpeg(0xC0, 8, 8192, 4352, 3, 0x22), 1), 140000), 1},
        {"progressive 4-component 12-bit 8192x4352",
         Padded(jpeg::Picture(Jpeg(0xC2, 12, 8192, 4352, 4), 1), 140000), -1},
        {"progressive 3-component 12-bit 8192x4352",
         Padded(jpeg::Picture(Jpeg(0xC2, 12, 8192, 4352, 3), 1), 140000), -1},
        {"baseline 8192x8192 behind a junk byte",
         [] {
             Bytes b = Padded(jpeg::Picture(Jpeg(0xC0, 8, 8192, 8192, 3), 1), 270000);
             b.insert(b.begin() + 2, 0x00);
             return b;
         }(),
         -1},
        {"a width FFmpeg rounds up past the largest picture (8200x4347)",
         Padded(jpeg::Picture(Jpeg(0xC0, 8, 8200, 4347, 1), 1), 140000), -1},
        {"a height of 0", jpeg::Picture(Jpeg(0xC0, 8, 320, 0, 1), 1), -1},
    };
    for (const Case &c : cases) {
        codectest::CodecHost host(AV_CODEC_ID_MJPEG, COLOR_SPACE_BGR24, 64, 48, 0);
        EXPECT_EQ(host.Call(c.picture).result, c.result) << c.name;
    }
}

TEST(Mpeg4Bounds, AVolOfNoSizeOrPastTheMemoryBoundIsRefused) {
    struct Case {
        const char *name;
        int width, height;
        int threads;
        bool within;
    } cases[] = {
        {"320x240", 320, 240, 1, true},
        {"0x0", 0, 0, 1, false},
        {"320x0", 320, 0, 1, false},
        {"8176x4352", 8176, 4352, 1, true},
        {"8176x4352, 16 frame threads", 8176, 4352, 16, false},
        {"1920x1080, 16 frame threads", 1920, 1080, 16, true},
    };
    for (const Case &c : cases) {
        const Bytes vol = mpeg4::Vol(c.width, c.height);
        const Mpeg4PictureSize s = ReadMpeg4VolSize(vol.data() + 4, vol.size() - 4);
        EXPECT_EQ(Mpeg4WithinBounds(s, c.threads, c.threads > 1), c.within) << c.name;
    }
    // A refused VOL opens nothing: the VOPs behind it wait for a VOL.
    codectest::CodecHost host(AV_CODEC_ID_MPEG4, COLOR_SPACE_BGR24, 64, 48, 0);
    Bytes first = mpeg4::Vol(0, 0);
    Append(&first, mpeg4::IntraVop());
    EXPECT_EQ(host.Call(first).result, -1);
    EXPECT_EQ(host.Call(mpeg4::IntraVop()).result, 0);
}

#ifdef __linux__
long ResidentMb() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4096 / (1 << 20);
}

// The units that made the decoders take seconds and gigabytes, with one and
// with 16 frame threads: each is refused and leaves little held.
TEST(CodecBounds, SmallUnitsThatAskForGigabytesAreRefused) {
    struct Case {
        const char *name;
        AVCodecID codec;
        Bytes unit;
    } cases[] = {
        {"H.265 1 MB of PPS behind an 8K SPS", AV_CODEC_ID_HEVC,
         hevc::Flood(hevc::Largest(), hevc::MakePps(), 1000000)},
        {"H.265 1 MB of five-byte units", AV_CODEC_ID_HEVC, hevc::Flood(hevc::SpsFields{}, hevc::Filler(), 985000)},
        {"H.265 8192x4352 4:4:4 12-bit, 16 buffered", AV_CODEC_ID_HEVC,
         hevc::PictureUnit(Hevc(8192, 4352, 3, 12, 16, 15), 1)},
        {"JPEG progressive 4-component 12-bit 8192x4352", AV_CODEC_ID_MJPEG,
         Padded(jpeg::Picture(Jpeg(0xC2, 12, 8192, 4352, 4), 1), 140000)},
        {"JPEG progressive grey 8192x4352, 12000 scans", AV_CODEC_ID_MJPEG,
         jpeg::Picture(Jpeg(0xC2, 8, 8192, 4352, 1), 12000)},
    };
    for (int threads : {1, 16}) {
        ASSERT_EQ(CVantorDec::SetDecoderThreads(threads, threads > 1 ? 1 : 0), 1);
        for (const Case &c : cases) {
            const long before = ResidentMb();
            codectest::CodecHost host(c.codec, COLOR_SPACE_BGR24, 64, 48, 0);
            for (int call = 0; call < 4; ++call)
                EXPECT_EQ(host.Call(c.unit).result, -1) << c.name << ", " << threads << " threads";
            EXPECT_LT(ResidentMb() - before, 100) << c.name << ", " << threads << " threads";
        }
    }
    CVantorDec::SetDecoderThreads(1, 0);
}

// FFmpeg's picture size checks log through a context of their own, past any
// log level offset: the sizes they would refuse never reach them, so nothing
// reaches the host's standard error at the default level.
TEST(CodecBounds, NoPictureSizeMessagesReachStandardError) {
    using codectest::Member;
    struct Case {
        const char *name;
        AVCodecID codec;
        std::vector<Bytes> units;
    } cases[] = {
        {"H.264 8208x4336", AV_CODEC_ID_H264,
         std::vector<Bytes>(4, hostile::PictureUnit(hostile::Sized(513, 271, 62, 1, 0, 1), 0))},
        {"H.265 16880x2112 4:4:4 12-bit", AV_CODEC_ID_HEVC,
         std::vector<Bytes>(4, hevc::PictureUnit(Hevc(16880, 2112, 3, 12, 1), 0))},
        {"MPEG-4 VOL of 0x0, then VOPs", AV_CODEC_ID_MPEG4,
         [] {
             Bytes first = mpeg4::Vol(0, 0);
             Append(&first, mpeg4::IntraVop());
             std::vector<Bytes> u = {first};
             for (int i = 0; i < 4; ++i) u.push_back(mpeg4::IntraVop());
             return u;
         }()},
        {"JPEG 8192x8192 behind one junk byte", AV_CODEC_ID_MJPEG,
         [] {
             Bytes b = Padded(jpeg::Picture(Jpeg(0xC0, 8, 8192, 8192, 3), 1), 270000);
             b.insert(b.begin() + 2, 0x00);
             return std::vector<Bytes>(3, b);
         }()},
    };
    for (const Case &c : cases) {
        std::FILE *captured = std::tmpfile();
        ASSERT_NE(captured, nullptr);
        std::fflush(stderr);
        const int saved = dup(2);
        dup2(fileno(captured), 2);
        {
            codectest::CodecHost host(c.codec, COLOR_SPACE_BGR24, 64, 48, 0);
            for (const Bytes &u : c.units) EXPECT_EQ(host.Call(u).result == 1, false) << c.name;
            host.Flush();
        }
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::rewind(captured);
        std::string text;
        char line[1024];
        while (std::fgets(line, sizeof line, captured)) text += line;
        std::fclose(captured);
        EXPECT_EQ(text, "") << c.name;
    }
}
#endif

} // namespace
