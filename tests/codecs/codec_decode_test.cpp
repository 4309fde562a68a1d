// The H.265, Motion JPEG and MPEG-4 Part 2 members over the public header:
// pictures equal to FFmpeg's own decode, every layout and colour space, the
// deinterlacing flag, the starts and gates, one codec per object, and the
// picture-size bound.
#include "tests/codecs/codec_host.h"
#include "pipeline/decode_context.h"
#include "tests/decoder/sps_writer.h"
#include "tests/decoder_fields.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using codectest::CodecHost;
using codectest::Fixture;
using codectest::UnitsOf;
using vtest::Bytes;
using vtest::CallResult;

const Fixture kHevc{"hevc_320x240_bframes.265", AV_CODEC_ID_HEVC, 320, 240};
const Fixture kHevcOdd{"hevc_odd_150x100.265", AV_CODEC_ID_HEVC, 150, 100};
const Fixture kHevcFields{"hevc_fieldstacked_352x288.265", AV_CODEC_ID_HEVC, 352, 288};
const Fixture kJpeg420{"mjpeg_320x240_420.mjpeg", AV_CODEC_ID_MJPEG, 320, 240};
const Fixture kJpeg422{"mjpeg_176x144_422.mjpeg", AV_CODEC_ID_MJPEG, 176, 144};
const Fixture kMpeg4{"mpeg4_320x240_bframes.m4v", AV_CODEC_ID_MPEG4, 320, 240};
const Fixture kAll[] = {kHevc, kHevcOdd, kHevcFields, kJpeg420, kJpeg422, kMpeg4};

std::string NameOf(const Fixture &f) { return f.file; }

// Every fixture, at its own size and scaled, in each colour space and layout,
// equals FFmpeg's pictures laid out as the flags say; nothing is lost at the
// end of the stream.
TEST(CodecDecode, EveryFixtureEqualsFFmpegInEveryLayout) {
    const struct {
        _COLOR_SPACE cs;
        unsigned char flags;
        bool scaled;
    } requests[] = {
        {COLOR_SPACE_BGR24, DEC_FLAG_TOPDOWN, false},
        {COLOR_SPACE_RGBA, 0, false},
        {COLOR_SPACE_RGB24, DEC_FLAG_MIRROR | DEC_FLAG_FIELDS, true},
        {COLOR_SPACE_BGRA, DEC_FLAG_TOPDOWN_MIRROR, true},
    };
    for (const Fixture &f : kAll) {
        const auto &units = UnitsOf(f);
        ASSERT_FALSE(units.empty()) << NameOf(f);
        for (const auto &q : requests) {
            const int w = q.scaled ? f.width / 2 + 7 : f.width;
            const int h = q.scaled ? f.height / 2 + 3 : f.height;
            const auto reference = vtest::ReferenceDecodeCodec(units, f.codec, vtest::PixFmtOf(q.cs), w, h);
            ASSERT_FALSE(reference.empty()) << NameOf(f);
            CodecHost host(f.codec, q.cs, w, h, q.flags);
            int failures = 0;
            const auto pictures = host.DecodeAllAndFlush(units, &failures);
            EXPECT_EQ(failures, 0) << NameOf(f);
            ASSERT_EQ(pictures.size(), reference.size()) << NameOf(f) << " flags " << int(q.flags);
            const int B = vtest::BytesPerPixel(q.cs);
            for (size_t i = 0; i < pictures.size(); ++i) {
                EXPECT_EQ(reference[i].decodedWidth, f.width);
                EXPECT_TRUE(pictures[i] == vtest::Arrange(reference[i].pixels, w, h, B, q.flags))
                    << NameOf(f) << " picture " << i << " flags " << int(q.flags);
            }
        }
    }
}

// The decoded size comes back through the size variables, the crop applied.
TEST(CodecDecode, TheSizeVariablesReceiveTheDecodedSize) {
    for (const Fixture &f : {kHevcOdd, kJpeg422, kMpeg4}) {
        CodecHost host(f.codec, COLOR_SPACE_BGR24, 64, 48, 0);
        bool any = false;
        for (const Bytes &u : UnitsOf(f)) {
            const auto r = host.Call(u);
            if (!r.wrote) continue;
            any = true;
            EXPECT_EQ(r.width, f.width) << NameOf(f);
            EXPECT_EQ(r.height, f.height) << NameOf(f);
            EXPECT_EQ(host.dec.PictureWritten(), 1);
            break;
        }
        EXPECT_TRUE(any) << NameOf(f);
    }
}

// The filter rebuilds 8-bit 4:2:0 pictures of any codec, one picture behind;
// 4:2:2 JPEG pictures it cannot take come out unfiltered, as they decode.
TEST(CodecDecode, TheDeinterlacingFlagFiltersEveryCodecsFourTwoZeroPictures) {
    for (const Fixture &f : {kHevcFields, kJpeg420}) {
        CodecHost plain(f.codec, COLOR_SPACE_BGR24, f.width, f.height, DEC_FLAG_TOPDOWN);
        CodecHost filtered(f.codec, COLOR_SPACE_BGR24, f.width, f.height,
                           DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
        const auto a = plain.DecodeAllAndFlush(UnitsOf(f));
        const auto b = filtered.DecodeAllAndFlush(UnitsOf(f));
        // One behind: the first picture goes out as it is and again rebuilt,
        // and the flush adds the last one rebuilt.
        ASSERT_EQ(b.size(), a.size() + 1) << NameOf(f);
        EXPECT_TRUE(b[0] == a[0]) << NameOf(f);
        size_t changed = 0;
        for (size_t i = 1; i < b.size(); ++i) changed += b[i] != a[i - 1];
        EXPECT_GT(changed, 0u) << NameOf(f) << ": the filter did nothing";
    }
    CodecHost plain(kJpeg422.codec, COLOR_SPACE_BGR24, kJpeg422.width, kJpeg422.height, 0);
    CodecHost filtered(kJpeg422.codec, COLOR_SPACE_BGR24, kJpeg422.width, kJpeg422.height,
                       DEC_FLAG_DEINTERLACE);
    EXPECT_EQ(plain.DecodeAllAndFlush(UnitsOf(kJpeg422)), filtered.DecodeAllAndFlush(UnitsOf(kJpeg422)));
}

// The data from the first unit that has picture data: what stands behind the
// parameter sets of an H.265 access unit.
Bytes From(const Bytes &unit, size_t offset) { return Bytes(unit.begin() + long(offset), unit.end()); }

size_t FirstSliceOffset(const Bytes &unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && ((unit[i + 3] >> 1) & 0x3F) <= 31)
            return i;
    return unit.size();
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// H.265 decoding opens at the first access unit with a VPS or SPS that only
// non-VCL units stand in front of, with three- or four-byte start codes;
// a slice in front keeps it shut.
TEST(CodecGate, HevcOpensAtParameterSetsWithNothingButNonVclUnitsInFront) {
    const auto &units = UnitsOf(kHevc);
    const Bytes &key = units[0];
    const size_t slice = FirstSliceOffset(key);
    ASSERT_LT(slice, key.size());
    const Bytes params(key.begin(), key.begin() + long(slice));
    const Bytes sliceOnly = From(key, slice);
    const Bytes aud = {0, 0, 1, 0x46, 0x01, 0x50}; // access unit delimiter (type 35)

    CodecHost host(AV_CODEC_ID_HEVC, COLOR_SPACE_BGR24, 320, 240, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(host.Call(sliceOnly).result, 0);
    EXPECT_EQ(host.Call(Join({sliceOnly, params})).result, 0) << "a slice stood before the VPS";
    EXPECT_EQ(host.Call(Bytes{0, 0, 1}).result, 0);
    EXPECT_EQ(host.dec.PictureWritten(), 0);
    // Three-byte start code first, behind an AUD and a few stray bytes.
    Bytes opening = Join({Bytes{0x12, 0x34}, aud, key});
    const CallResult first = host.Call(opening);
    EXPECT_EQ(first.result, 1);
    // From here the stream decodes as if nothing had come before.
    std::vector<Bytes> pictures;
    if (first.wrote) pictures.push_back(first.picture);
    const auto rest = host.DecodeAllAndFlush(std::vector<Bytes>(units.begin() + 1, units.end()));
    pictures.insert(pictures.end(), rest.begin(), rest.end());
    const auto reference = vtest::ReferenceDecodeCodec(units, AV_CODEC_ID_HEVC, AV_PIX_FMT_BGR24, 320, 240);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
}

TEST(CodecGate, Mpeg4WaitsForAVolAndJpegForNothingButItsSoi) {
    const auto &m4v = UnitsOf(kMpeg4);
    ASSERT_GT(m4v.size(), 2u);
    CodecHost mpeg4(AV_CODEC_ID_MPEG4, COLOR_SPACE_BGR24, 320, 240, 0);
    EXPECT_EQ(mpeg4.Call(m4v[1]).result, 0) << "a VOP before any VOL";
    EXPECT_EQ(mpeg4.Call(m4v[0]).result, 1);

    const auto &jpg = UnitsOf(kJpeg420);
    CodecHost jpeg(AV_CODEC_ID_MJPEG, COLOR_SPACE_BGR24, 320, 240, 0);
    EXPECT_EQ(jpeg.Call(Bytes{1, 2, 3, 0xFF, 0xD9}).result, 0) << "no SOI";
    EXPECT_TRUE(jpeg.Call(Join({Bytes{0, 0, 7}, jpg[2]})).wrote) << "any picture, junk in front";
}

// One codec per object until a flush has emptied it.
TEST(CodecBinding, AnotherCodecsCallIsRefusedUntilAFlushReturnedZero) {
    const auto &hevc = UnitsOf(kHevc);
    const auto h264 = vtest::ReadAccessUnits(vtest::FixturePath("baseline_320x240.264"));
    ASSERT_FALSE(h264.empty());
    CodecHost host(AV_CODEC_ID_HEVC, COLOR_SPACE_BGR24, 320, 240, DEC_FLAG_TOPDOWN);
    const codectest::Member avc = &CVantorDec::AVC_Decoder;
    ASSERT_EQ(host.Call(hevc[0]).result, 1);
    ASSERT_EQ(host.Call(hevc[1]).result, 1);

    unsigned short w = 0, h = 0;
    unsigned long reserved = 5;
    EXPECT_EQ(host.CallWith(avc, h264[0]).result, -1);
    EXPECT_EQ(host.CallWith(&CVantorDec::MJPEG_Decoder, UnitsOf(kJpeg420)[0]).result, -1);
    EXPECT_EQ(host.CallWith(&CVantorDec::MPEG4_Decoder, UnitsOf(kMpeg4)[0]).result, -1);
    Bytes sps = h264[0];
    EXPECT_EQ(host.dec.GetInfo(sps.data(), sps.size(), &w, &h, &reserved), -1);
    EXPECT_EQ(reserved, 5u);
    EXPECT_EQ(host.dec.PictureWritten(), 0) << "a refused call wrote no picture";

    // The HEVC stream goes on undisturbed, then drains.
    for (size_t i = 2; i < hevc.size(); ++i) ASSERT_EQ(host.Call(hevc[i]).result, 1) << i;
    int flushed = 0;
    for (CallResult r = host.Flush(); r.result == 1; r = host.Flush()) {
        ++flushed;
        // Still bound while pictures come out.
        EXPECT_EQ(host.CallWith(avc, h264[0]).result, -1);
    }
    EXPECT_GT(flushed, 0);

    // Free again: the object takes H.264 now.
    vtest::Host avcHost(COLOR_SPACE_BGR24, 320, 240, DEC_FLAG_TOPDOWN);
    const auto expected = avcHost.DecodeAllAndFlush(h264);
    std::vector<Bytes> got;
    for (const Bytes &u : h264) {
        auto r = host.CallWith(avc, u);
        ASSERT_EQ(r.result, 1);
        if (r.wrote) got.push_back(r.picture);
    }
    // Bound to H.264 now: HEVC_GetInfo and HEVC_Decoder refuse.
    Bytes key = hevc[0];
    EXPECT_EQ(host.dec.HEVC_GetInfo(key.data(), key.size(), &w, &h, &reserved), -1);
    EXPECT_EQ(host.Call(hevc[0]).result, -1);
    for (CallResult r = host.Flush(); r.result == 1; r = host.Flush()) got.push_back(r.picture);
    EXPECT_EQ(got, expected);
}

TEST(CodecInfo, HevcGetInfoReportsTheCroppedSizeAndTeachesTheDecoder) {
    Bytes key = UnitsOf(kHevcOdd)[0];
    CVantorDec dec;
    unsigned short w = 0, h = 0;
    unsigned long reserved = 9;
    EXPECT_EQ(dec.HEVC_GetInfo(key.data(), key.size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 150);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(dec.HEVC_GetInfo(nullptr, 4, &w, &h, &reserved), -1);
    Bytes slice = From(key, FirstSliceOffset(key));
    EXPECT_EQ(dec.HEVC_GetInfo(slice.data(), slice.size(), &w, &h, &reserved), 0);
    Bytes shortData(key.begin(), key.begin() + 4);
    EXPECT_EQ(dec.HEVC_GetInfo(shortData.data(), shortData.size(), &w, &h, &reserved), 0);
    // An H.265 query leaves the object free: H.264's GetInfo still answers.
    auto h264 = vtest::ReadAccessUnits(vtest::FixturePath("baseline_320x240.264"));
    EXPECT_EQ(dec.GetInfo(h264[0].data(), h264[0].size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 320);
}

// ---- The picture-size bound, with headers made here. ----

// A minimal reader of the bits the test rewrites.
struct Bits {
    const Bytes &b;
    size_t pos = 0;
    uint32_t Read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((b[pos / 8] >> (7 - pos % 8)) & 1);
        return v;
    }
    uint32_t Ue() {
        int z = 0;
        while (Read(1) == 0) ++z;
        return (1u << z) - 1 + Read(z);
    }
};

Bytes Unescape(const Bytes &nal) {
    Bytes out;
    int zeros = 0;
    for (uint8_t c : nal) {
        if (zeros >= 2 && c == 3) { zeros = 0; continue; }
        zeros = c == 0 ? zeros + 1 : 0;
        out.push_back(c);
    }
    return out;
}

// The fixture's first access unit with its SPS rewritten to ask for
// width x height (no conformance window), everything else kept.
Bytes HevcKeyframeOfSize(uint32_t width, uint32_t height) {
    const Bytes &key = UnitsOf(kHevc)[0];
    Bytes out;
    for (size_t i = 0; i + 3 < key.size();) {
        size_t next = i + 3;
        while (next + 2 < key.size() && !(key[next] == 0 && key[next + 1] == 0 && key[next + 2] == 1)) ++next;
        if (next + 2 >= key.size()) next = key.size();
        const Bytes nal(key.begin() + long(i + 3), key.begin() + long(next));
        if (((nal[0] >> 1) & 0x3F) != 33) {
            out.insert(out.end(), key.begin() + long(i), key.begin() + long(next));
            i = next;
            continue;
        }
        const Bytes rbsp = Unescape(Bytes(nal.begin() + 2, nal.end()));
        Bits r{rbsp};
        spstest::BitWriter w;
        w.Bits(nal[1], 8); // second header byte
        w.Bits(r.Read(4), 4);
        const uint32_t subLayers = r.Read(3);
        EXPECT_EQ(subLayers, 0u) << "the fixture has one temporal layer";
        w.Bits(subLayers, 3);
        w.Bits(r.Read(1), 1);
        for (int k = 0; k < 12; ++k) w.Bits(r.Read(8), 8); // profile, tier and level
        w.Ue(r.Ue());                                      // sps id
        const uint32_t chroma = r.Ue();
        w.Ue(chroma);
        if (chroma == 3) w.Bits(r.Read(1), 1);
        r.Ue();
        r.Ue();
        w.Ue(width);
        w.Ue(height);
        if (r.Read(1)) for (int k = 0; k < 4; ++k) r.Ue();
        w.Bits(0, 1);
        // The rest up to the trailing bits, as it was.
        size_t last = rbsp.size() * 8 - 1;
        while (!((rbsp[last / 8] >> (7 - last % 8)) & 1)) --last;
        while (r.pos < last) w.Bits(r.Read(1), 1);
        Bytes unit = w.NalUnit(nal[0]);
        out.insert(out.end(), unit.begin(), unit.end());
        i = next;
    }
    return out;
}

// JPEG: SOI, a baseline frame header of width x height, EOI.
Bytes JpegOfSize(int width, int height) {
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, uint8_t(height >> 8), uint8_t(height),
            uint8_t(width >> 8), uint8_t(width), 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
}

// MPEG-4: a VOL header of width x height, then the fixture's first VOP.
Bytes Mpeg4VolOfSize(int width, int height) {
    spstest::BitWriter w;
    w.Bits(0, 1);     // random_accessible_vol
    w.Bits(1, 8);     // simple object
    w.Bits(0, 1);     // no object layer identifier
    w.Bits(1, 4);     // square pixels
    w.Bits(0, 1);     // no control parameters
    w.Bits(0, 2);     // rectangular
    w.Bits(1, 1);     // marker
    w.Bits(25, 16);   // vop_time_increment_resolution
    w.Bits(1, 1);     // marker
    w.Bits(0, 1);     // no fixed rate
    w.Bits(1, 1);
    w.Bits(uint32_t(width), 13);
    w.Bits(1, 1);
    w.Bits(uint32_t(height), 13);
    w.Bits(1, 1);
    w.Bits(0, 1);     // not interlaced
    w.Bits(1, 1);     // OBMC disabled
    w.Bits(0, 1);     // no sprite
    w.Bits(0, 1);     // not 8 bits
    w.Bits(0, 1);     // H.263 quantisation
    w.Bits(1, 1);     // complexity estimation disabled
    w.Bits(1, 1);     // resync marker disabled
    w.Bits(0, 1);     // no data partitioning
    w.Bits(0, 1);     // no scalability
    Bytes vol = w.NalUnit(0x20);
    vol.erase(vol.begin()); // three-byte start code
    const Bytes &first = UnitsOf(kMpeg4)[0];
    for (size_t i = 0; i + 3 < first.size(); ++i)
        if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && first[i + 3] == 0xB6)
            vol.insert(vol.end(), first.begin() + long(i), first.end());
    return vol;
}

// The process's peak memory; 0 where the platform does not tell (Windows).
long PeakKilobytes() {
#ifndef _WIN32
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
#else
    return 0;
#endif
}

// A header that asks for more than 35,651,584 samples is refused at once, and
// the object decodes on at the next sane data; the largest allowed size is
// not refused.
TEST(CodecBound, OversizedHeadersAreRefusedBeforeAnyAllocationAndTheObjectDecodesOn) {
    const struct {
        Fixture f;
        Bytes hostile, largest;
    } cases[] = {
        {kHevc, HevcKeyframeOfSize(16384, 8192), HevcKeyframeOfSize(8192, 4352)},
        {kJpeg420, JpegOfSize(8192, 8192), JpegOfSize(8192, 4352)},
        {kMpeg4, Mpeg4VolOfSize(8191, 8191), Mpeg4VolOfSize(8192 - 8, 4352)},
    };
    for (const auto &c : cases) {
        CodecHost host(c.f.codec, COLOR_SPACE_BGR24, c.f.width, c.f.height, DEC_FLAG_TOPDOWN);
        const long before = PeakKilobytes();
        EXPECT_EQ(host.Call(c.hostile).result, -1) << NameOf(c.f);
        // The decoder never saw it: it knows no size, and nothing is kept for later.
        const DecodeContext *ctx = FieldsOf(host.dec).m_pContext;
        EXPECT_EQ(ctx->codecContext->width, 0) << NameOf(c.f);
        EXPECT_EQ(ctx->heldUnitsSize, 0u) << NameOf(c.f);
        EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << NameOf(c.f) << ": kilobytes of peak memory grown";
        const auto reference = vtest::ReferenceDecodeCodec(UnitsOf(c.f), c.f.codec, AV_PIX_FMT_BGR24,
                                                           c.f.width, c.f.height);
        int failures = 0;
        const auto pictures = host.DecodeAllAndFlush(UnitsOf(c.f), &failures);
        EXPECT_EQ(failures, 0) << NameOf(c.f);
        ASSERT_EQ(pictures.size(), reference.size()) << NameOf(c.f);
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i] == reference[i].pixels) << NameOf(c.f) << " " << i;

        CodecHost big(c.f.codec, COLOR_SPACE_BGR24, 64, 64, 0);
        EXPECT_NE(big.Call(c.largest).result, 0) << NameOf(c.f);
    }
}

} // namespace
