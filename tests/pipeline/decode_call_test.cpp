// Result codes, the start-code scan, the SPS gate, reopening and buffers.
#include "codecs/h264/h264_start.h"
#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

using vtest::Bytes;
using vtest::CallResult;
using vtest::Host;

const std::vector<Bytes> &Units(const char *fixture) { return vtest::FixtureUnits(fixture); }

Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StartCodeScan, FindsTheFirstAcceptedFourByteStartCode) {
    const struct {
        Bytes data;
        long start;
    } cases[] = {
        {{0, 0, 0, 1, 0x67, 1}, 0},
        {{0, 0, 0, 1, 0x1E, 5, 0, 0, 0, 1, 0x67, 1}, 6},             // type 30 skipped
        {{0, 0, 0, 1, 0x1F, 0, 0, 0, 1, 0x7E, 0, 0, 0, 1}, -1}, // 31, 30, and no type byte
        {{0, 0, 0, 1, 0x1F, 0, 0, 0, 1, 0x7E, 0, 0, 0, 1, 0x09}, 10},   // the last five bytes
        {{0, 0, 1, 0x67, 1, 2, 3}, -1},                               // three-byte start code
        {{9, 0, 0, 0, 1, 0x65, 0}, 1},
        {{0, 0, 0, 1}, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(FindAcceptedStartCode(c.data.data(), c.data.size()), c.start);
    EXPECT_EQ(FindAcceptedStartCode(nullptr, 100), -1);
    for (unsigned long n = 1; n < 5; ++n) { // allocations of exactly n bytes: an over-read shows
        std::unique_ptr<uint8_t[]> p(new uint8_t[n]());
        EXPECT_EQ(FindAcceptedStartCode(p.get(), n), -1);
    }
}

class DecodeCall : public ::testing::Test {
protected:
    const std::vector<Bytes> &units = Units("progressive_352x288_bframes.264");
    void SetUp() override { ASSERT_GT(units.size(), 10u); }
};

// What may stand in front of the SPS that opens decoding, with the data
// starting at an accepted start code.
TEST(OpeningSps, OnlyUnitsWithoutPictureDataMayComeFirst) {
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
    const struct {
        const char *what;
        Bytes front;
        bool opens;
    } cases[] = {
        {"nothing", {}, true},
        {"AUD", {0, 0, 0, 1, 0x09, 0xF0}, true},
        {"SEI", {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80}, true},
        {"AUD, SEI behind a three-byte start code", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x06, 0x01, 0x01, 0x00, 0x80}, true},
        {"PPS", {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}, true},
        {"end of sequence, end of stream, filler", {0, 0, 0, 1, 0x0A, 0, 0, 1, 0x0B, 0, 0, 1, 0x0C, 0xFF, 0x80}, true},
        {"subset SPS, SPS extension, types 30/31, reserved 17, unspecified 0 and 24",
         {0, 0, 0, 1, 0x6F, 0x53, 0, 0, 1, 0x6D, 0x80, 0, 0, 1, 0x1E, 0, 0, 1, 0x1F, 0, 0, 1, 0x11, 0, 0, 1, 0x00, 0, 0, 1, 0x18},
         true},
        {"a non-IDR slice", {0, 0, 0, 1, 0x41, 0x9A, 0x02}, false},
        {"an IDR slice", {0, 0, 0, 1, 0x65, 0x88, 0x84}, false},
        {"a data partition", {0, 0, 0, 1, 0x22, 0x88}, false},
        {"AUD, then a 3-byte slice", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x01, 0x9A}, false},
        {"an SVC prefix", {0, 0, 0, 1, 0x0E, 0x80}, false},
        {"an auxiliary slice", {0, 0, 0, 1, 0x13, 0x80}, false},
        {"an SVC/MVC slice extension", {0, 0, 0, 1, 0x74, 0x80}, false},
        {"a depth slice extension", {0, 0, 0, 1, 0x75, 0x80}, false},
    };
    for (const auto &c : cases) {
        const Bytes data = Concat(c.front, sps);
        NalUnitSpan span{99, 99};
        EXPECT_EQ(FindOpeningSps(data.data(), data.size(), &span), c.opens) << c.what;
        if (c.opens) {
            EXPECT_EQ(span.offset, c.front.size() + 4) << c.what;
            EXPECT_EQ(span.offset + span.size, data.size()) << c.what;
        } else {
            EXPECT_EQ(span.offset, 99u) << c.what;
        }
    }
    // The SPS ends where the next unit's start code begins.
    const Bytes spsPps = Concat(sps, {0, 0, 0, 1, 0x68, 0xCE});
    NalUnitSpan span{};
    ASSERT_TRUE(FindOpeningSps(spsPps.data(), spsPps.size(), &span));
    EXPECT_EQ(span.offset, 4u);
    EXPECT_EQ(span.size, 5u) << "up to the 00 00 01 of the PPS: the zero before it is a trailing zero";
    // No SPS at all, a start code with no header byte, no data.
    for (const Bytes &none : {Bytes{0, 0, 0, 1, 0x09, 0xF0}, Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1}, Bytes{}})
        EXPECT_FALSE(FindOpeningSps(none.data(), none.size(), nullptr));
    EXPECT_FALSE(FindOpeningSps(nullptr, 100, nullptr));
}

TEST_F(DecodeCall, NothingIsDecodedBeforeTheFirstSps) {
    Host host(COLOR_SPACE_BGR24, 352, 288, DEC_FLAG_TOPDOWN);
    // A P/B access unit, and a keyframe behind a slice, leave the gate shut.
    for (const Bytes &u : {units[3], Concat(units[3], units[0])}) {
        CallResult r = host.Call(u);
        EXPECT_EQ(r.result, 0);
        EXPECT_FALSE(r.wrote);
        EXPECT_EQ(r.width, 352);
    }
    EXPECT_EQ(FieldsOf(host.dec).m_bSpsSeen, 0);

    // Garbage before the gate: 0, never -1, even with bad arguments.
    unsigned short w = 352, h = 288;
    Bytes u0 = units[3];
    EXPECT_EQ(host.dec.AVC_Decoder(_COLOR_SPACE(7), u0.data(), u0.size(), nullptr, &w, &h, 0), 0);
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGR24, u0.data(), u0.size(), nullptr, nullptr, nullptr, 0), 0);

    // Units of types 30 and 31 in front of the SPS are dropped, and the SPS opens the gate.
    const Bytes reserved = {0, 0, 0, 1, 0x1E, 0xAA, 0xBB, 0, 0, 0, 1, 0x1F, 0x01};
    CallResult first = host.Call(Concat(reserved, units[0]));
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(FieldsOf(host.dec).m_bSpsSeen, 1);
    // Once open, the gate stays open for units that do not start with an SPS.
    int pictures = first.wrote;
    for (size_t i = 1; i < 8; ++i) {
        CallResult r = host.Call(units[i]);
        EXPECT_EQ(r.result, 1) << i;
        pictures += r.wrote;
    }
    EXPECT_GT(pictures, 3);
}

// Access units that begin with a delimiter or SEI, as MPEG-TS, x264's aud=1
// and cameras give them, decode from their first unit on, with the same
// pictures as the plain stream.
TEST_F(DecodeCall, AnSpsBehindDelimitersAndSeiOpensTheGate) {
    const Bytes aud = {0, 0, 0, 1, 0x09, 0x10};
    const Bytes sei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
    const Bytes narrowed(units[0].begin() + 1, units[0].end());  // its SPS behind 00 00 01
    const auto reference = vtest::ReferenceDecode(units, AV_PIX_FMT_BGR24, 176, 144);
    ASSERT_GE(reference.size(), 20u);
    const struct {
        const char *what;
        Bytes first;
    } cases[] = {
        {"AUD first", Concat(aud, units[0])},
        {"SEI first", Concat(sei, units[0])},
        {"AUD, SEI, SPS", Concat(Concat(aud, sei), units[0])},
        {"AUD, then the SPS behind a three-byte start code", Concat(aud, narrowed)},
        {"junk, type 30, AUD, SPS", Concat(Concat({0x47, 0x11, 0, 0, 0, 1, 0x1E, 0x99}, aud), units[0])},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(COLOR_SPACE_BGR24, 176, 144, DEC_FLAG_TOPDOWN);
        std::vector<Bytes> stream = units;
        stream[0] = c.first;
        int failures = 0;
        const auto pictures = host.DecodeAll(stream, &failures);
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(FieldsOf(host.dec).m_bSpsSeen, 1);
        ASSERT_EQ(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
    }
}

// ffmpeg -c copy into MPEG-TS puts a delimiter in front of every access unit;
// the demuxed units go straight into the library.
TEST(TransportStream, AStreamCopiedIntoMpegTsGivesTheRawStreamsPictures) {
    const auto packets = vtest::ReadDemuxedAccessUnits(vtest::FixturePath("baseline_320x240.ts"));
    ASSERT_EQ(packets.size(), 10u);
    for (const Bytes &p : packets) ASSERT_EQ(vtest::NalTypes(p).front(), 9) << "every unit begins with an AUD";
    const auto &raw = Units("baseline_320x240.264");
    ASSERT_GE(raw.size(), packets.size());

    Host fromTs(COLOR_SPACE_RGB24, 320, 240, DEC_FLAG_TOPDOWN);
    Host fromRaw(COLOR_SPACE_RGB24, 320, 240, DEC_FLAG_TOPDOWN);
    int failures = 0;
    const auto tsPictures = fromTs.DecodeAll(packets, &failures);
    const auto rawPictures = fromRaw.DecodeAll(std::vector<Bytes>(raw.begin(), raw.begin() + 10));
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(tsPictures.size(), 10u) << "Baseline: one picture per access unit";
    ASSERT_EQ(rawPictures.size(), tsPictures.size());
    for (size_t i = 0; i < tsPictures.size(); ++i) EXPECT_TRUE(tsPictures[i] == rawPictures[i]) << i;
}

TEST_F(DecodeCall, APictureHeldBackLeavesSizeAndBufferAlone) {
    Host host(COLOR_SPACE_RGB24, 320, 200, 0);
    // The B-frame stream's decoder holds its first picture back.
    CallResult r = host.Call(units[0]);
    EXPECT_EQ(r.result, 1);
    EXPECT_FALSE(r.wrote);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 200);
    size_t i = 1;
    for (; i < units.size() && !r.wrote; ++i) r = host.Call(units[i]);
    ASSERT_TRUE(r.wrote);
    EXPECT_EQ(r.width, 352) << "a written picture reports the decoded size";
    EXPECT_EQ(r.height, 288);
}

TEST_F(DecodeCall, BadArgumentsOnceTheGateIsOpen) {
    Host host(COLOR_SPACE_BGRA, 64, 48, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(host.Call(units[0]).result, 1);
    const DecodeContext *ctx = FieldsOf(host.dec).m_pContext;
    const AVCodecContext *codec = ctx->codecContext;

    std::vector<uint8_t> out(64 * 48 * 4);
    Bytes u = units[1];
    unsigned short w = 64, h = 48;
    EXPECT_EQ(host.dec.AVC_Decoder(_COLOR_SPACE(7), u.data(), u.size(), out.data(), &w, &h, 0), -1);
    EXPECT_EQ(host.dec.AVC_Decoder(_COLOR_SPACE(-1), u.data(), u.size(), out.data(), &w, &h, 0), -1);
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGRA, u.data(), u.size(), nullptr, &w, &h, 0), -1);
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGRA, u.data(), u.size(), out.data(), nullptr, &h, 0), -1);
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGRA, u.data(), u.size(), out.data(), &w, nullptr, 0), -1);
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGRA, u.data(), 3, out.data(), &w, &h, 0), 0);
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGRA, nullptr, 100, out.data(), &w, &h, 0), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(ctx->codecContext, codec) << "no reopen: the bad calls changed nothing";
    EXPECT_EQ(ctx->outputFormat, OutputFormatBgra);

    // The next valid call carries on with the same decoder, as if nothing had happened.
    const auto reference = vtest::ReferenceDecode(units, AV_PIX_FMT_BGRA, 64, 48);
    std::vector<Bytes> pictures;
    for (size_t i = 1; i < units.size(); ++i) {
        CallResult r = host.Call(units[i]);
        ASSERT_EQ(r.result, 1);
        if (r.wrote) pictures.push_back(r.picture);
    }
    ASSERT_EQ(pictures.size() + 0, reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        size_t diff = 0;
        for (size_t k = 0; k < pictures[i].size(); ++k) diff += pictures[i][k] != reference[i].pixels[k];
        EXPECT_EQ(diff, 0u) << i << " of " << pictures[i].size() << " " << reference[i].pixels.size();
    }
}

TEST_F(DecodeCall, ALengthOfThreeIsNotRead) {
    Host host(COLOR_SPACE_BGR24, 16, 16, 0);
    ASSERT_EQ(host.Call(units[0]).result, 1);
    std::unique_ptr<uint8_t[]> three(new uint8_t[3]{0, 0, 0});
    std::vector<uint8_t> out(16 * 16 * 3);
    unsigned short w = 16, h = 16;
    EXPECT_EQ(host.dec.AVC_Decoder(COLOR_SPACE_BGR24, three.get(), 3, out.data(), &w, &h, 0), 0);
}

TEST(OutputChange, ANewSizeOrFormatKeepsTheDecoderAndWritesTheNextPicture) {
    const auto &units = Units("reschange_352x288_176x144.264");
    ASSERT_EQ(units.size(), 20u);

    Host host(COLOR_SPACE_BGR24, 320, 240, DEC_FLAG_TOPDOWN);
    ASSERT_TRUE(host.Call(units[0]).wrote);
    const DecodeContext *ctx = FieldsOf(host.dec).m_pContext;
    const AVCodecContext *decoder = ctx->codecContext;
    const uint8_t *buffer = ctx->outputBuffer;
    ASSERT_TRUE(host.Call(units[1]).wrote);
    EXPECT_EQ(ctx->outputBuffer, buffer) << "same request: no new output picture";

    // A viewer resizing its window, then switching colour space: every next
    // unit still gives its picture, equal to a fresh decode's at that size,
    // and the decoder with its reference pictures is the same one.
    const auto at320x241 = vtest::ReferenceDecode(units, AV_PIX_FMT_BGR24, 320, 241);
    const auto rgbaAt97x55 = vtest::ReferenceDecode(units, AV_PIX_FMT_RGBA, 97, 55);
    ASSERT_GE(at320x241.size(), 6u);
    host.Request(320, 241);
    for (size_t i = 2; i < 4; ++i) {
        CallResult r = host.Call(units[i]);
        ASSERT_TRUE(r.wrote) << i;
        EXPECT_TRUE(r.picture == at320x241[i].pixels) << i;
    }
    EXPECT_EQ(ctx->outputHeight, 241);
    host.SetColorSpace(COLOR_SPACE_RGBA);
    host.Request(97, 55);
    for (size_t i = 4; i < 6; ++i) {
        CallResult r = host.Call(units[i]);
        ASSERT_TRUE(r.wrote) << i;
        EXPECT_TRUE(r.picture == rgbaAt97x55[i].pixels) << i;
    }
    EXPECT_EQ(FieldsOf(host.dec).m_pContext->codecContext, decoder) << "the decoder was remade";
}

TEST(Reopen, ThePlaneCopyGrowsWithAPictureThatGrowsTaller) {
    const auto &units = Units("reschange_352x144_352x288.264");
    ASSERT_EQ(units.size(), 10u);
    // The copy is made for the filter, which works on it in place.
    Host host(COLOR_SPACE_BGR24, 352, 288, DEC_FLAG_DEINTERLACE);
    const DecodeContext *ctx = FieldsOf(host.dec).m_pContext;
    ASSERT_TRUE(host.Call(units[0]).wrote);
    const int lineSize = ctx->lumaLineSize;
    const size_t before = ctx->copyBufferSize;
    for (size_t i = 1; i < units.size(); ++i) ASSERT_TRUE(host.Call(units[i]).wrote) << i;
    EXPECT_EQ(ctx->lumaLineSize, lineSize) << "the rows kept their length";
    EXPECT_GE(ctx->copyBufferSize, size_t(lineSize) * 288 * 3 / 2);
    EXPECT_GT(ctx->copyBufferSize, before);
}

TEST(Reopen, AHostThatKeepsTheDecodedSizeAsksForItNext) {
    const auto &units = Units("fieldstacked_704x480.264");
    CVantorDec dec;
    std::vector<uint8_t> out(704 * 480 * 3);
    unsigned short w = 352, h = 288;
    size_t i = 0;
    for (; i < units.size() && w == 352; ++i) { // the host puts its request back only until a picture comes
        Bytes u = units[i];
        ASSERT_EQ(dec.AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, 0), 1);
    }
    ASSERT_EQ(w, 704);
    ASSERT_EQ(h, 480);
    const DecodeContext *ctx = FieldsOf(dec).m_pContext;
    EXPECT_EQ(ctx->outputWidth, 352);
    EXPECT_EQ(ctx->outputHeight, 288);
    Bytes u = units[i];
    dec.AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, 0);
    EXPECT_EQ(ctx->outputWidth, 704) << "the decoded size became the request";
    EXPECT_EQ(ctx->outputHeight, 480);
}

TEST(Reopen, SizesThatCannotBeMadeFailWithoutWriting) {
    const auto &units = Units("baseline_320x240.264");
    const struct {
        _COLOR_SPACE cs;
        int w, h;
    } cases[] = {{COLOR_SPACE_RGBA, 65535, 65535}, {COLOR_SPACE_BGR24, 0, 240}, {COLOR_SPACE_BGR24, 320, 0},
                 {COLOR_SPACE_RGB24, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CVantorDec dec;
        std::vector<uint8_t> out(4096, 0x5C); // far smaller than asked for: nothing may be written
        for (int call = 0; call < 2; ++call) {
            unsigned short w = c.w, h = c.h;
            Bytes u = units[call];
            EXPECT_EQ(dec.AVC_Decoder(c.cs, u.data(), u.size(), out.data(), &w, &h, 0), -1);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0x5C), 4096);
        }
        EXPECT_EQ(FieldsOf(dec).m_pContext->outputBuffer, nullptr);
        // A size that can be made works on the next access unit with an SPS.
        unsigned short w = 32, h = 32;
        Bytes u = units[0];
        EXPECT_EQ(dec.AVC_Decoder(c.cs, u.data(), u.size(), out.data(), &w, &h, 0), 1);
        EXPECT_EQ(w, 320);
    }
}

TEST(Layouts, RealPicturesInAllEightLayoutsByEveryRoad) {
    // Each size takes its own roads to the host's rows: converted straight
    // into them (own size or scaled, width a multiple of 16), in bands of
    // rows (own size, mirrored or fields), or through the padded output
    // picture (odd sizes, scaled fields and mirrors, odd halves).
    const struct {
        const char *fixture;
        _COLOR_SPACE cs;
        int W, H;
    } cases[] = {
        {"fieldstacked_704x480.264", COLOR_SPACE_BGR24, 351, 241},
        {"fieldstacked_704x480.264", COLOR_SPACE_BGR24, 704, 480},
        {"fieldstacked_704x480.264", COLOR_SPACE_BGRA, 704, 480},
        {"fieldstacked_704x480.264", COLOR_SPACE_RGB24, 352, 240},
        {"odd_150x100.264", COLOR_SPACE_RGBA, 150, 100},
        {"oddhalves_96x54.264", COLOR_SPACE_BGR24, 96, 54},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                     " cs" + std::to_string(c.cs));
        const auto &units = Units(c.fixture);
        const std::vector<Bytes> head(units.begin(), units.begin() + 6);
        const auto topDown = vtest::ReferenceDecode(head, vtest::PixFmtOf(c.cs), c.W, c.H);
        ASSERT_GE(topDown.size(), 2u);
        const int B = vtest::BytesPerPixel(c.cs);
        for (unsigned char flags : {0x00, 0x10, 0x20, 0x08, 0x04, 0x14, 0x24, 0x0C}) {
            Host host(c.cs, c.W, c.H, flags);
            const auto pictures = host.DecodeAll(head);
            ASSERT_EQ(pictures.size(), topDown.size());
            for (size_t i = 0; i < pictures.size(); ++i)
                EXPECT_TRUE(pictures[i] == vtest::Arrange(topDown[i].pixels, c.W, c.H, B, flags))
                    << "flags 0x" << std::hex << int(flags) << " picture " << i;
        }
    }
}

TEST(Layouts, NoPlaneCopyIsMadeWithoutTheFilter) {
    Host host(COLOR_SPACE_BGR24, 704, 480, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(host.DecodeAll(Units("fieldstacked_704x480.264")).size(), 28u);
    EXPECT_EQ(FieldsOf(host.dec).m_pContext->copyBuffer, nullptr);
}

} // namespace
