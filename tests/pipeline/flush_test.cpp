// The end of a stream: PictureWritten and AVC_Flush.
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using vtest::Bytes;
using vtest::CallResult;
using vtest::Host;

const std::vector<Bytes> &Units(const char *fixture) { return vtest::FixtureUnits(fixture); }

// What one host call says about itself, next to what its buffer shows.
struct Reported {
    int result;
    int written;
    CallResult call;
};

Reported Decode(Host &host, const Bytes &unit) {
    Reported r{0, 0, host.Call(unit)};
    r.result = r.call.result;
    r.written = host.dec.PictureWritten();
    return r;
}

Reported Flush(Host &host) {
    Reported r{0, 0, host.Flush()};
    r.result = r.call.result;
    r.written = host.dec.PictureWritten();
    return r;
}

// Every picture of the units, then every one the flush gives; each call's
// PictureWritten must agree with what its buffer shows.
std::vector<Bytes> DecodeAndFlush(Host &host, const std::vector<Bytes> &units) {
    std::vector<Bytes> pictures;
    for (size_t i = 0; i < units.size(); ++i) {
        Reported r = Decode(host, units[i]);
        EXPECT_EQ(r.written, r.call.wrote ? 1 : 0) << "unit " << i;
        if (r.call.wrote) pictures.push_back(r.call.picture);
    }
    for (int i = 0; i < 40; ++i) {
        Reported r = Flush(host);
        EXPECT_EQ(r.written, r.call.wrote ? 1 : 0) << "flush " << i;
        EXPECT_EQ(r.result, r.call.wrote ? 1 : 0) << "flush " << i;
        if (!r.call.wrote) break;
        pictures.push_back(r.call.picture);
    }
    return pictures;
}

TEST(Flush, HeldBackPicturesComeOutAndEveryCallSaysWhetherItWrote) {
    const auto &units = Units("progressive_352x288_bframes.264");
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_RGB24, 352, 288);
    ASSERT_EQ(reference.size(), units.size()) << "every unit of the fixture is one picture";

    Host host(COLOR_SPACE_RGB24, 352, 288, DEC_FLAG_TOPDOWN);
    const auto pictures = DecodeAndFlush(host, units);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;

    // Drained: the object waits for an SPS again, and then decodes the
    // stream as a new object would.
    EXPECT_EQ(FieldsOf(host.dec).m_bSpsSeen, 0);
    EXPECT_EQ(Decode(host, units[5]).result, 0);
    Host fresh(COLOR_SPACE_RGB24, 352, 288, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(DecodeAndFlush(host, units), DecodeAndFlush(fresh, units));
}

TEST(Flush, ResultsBeforeTheGateAndForBadArguments) {
    const auto &units = Units("progressive_352x288_bframes.264");
    Host host(COLOR_SPACE_BGR24, 352, 288, 0);
    EXPECT_EQ(Flush(host).result, 0) << "nothing decoded, nothing held";
    EXPECT_EQ(host.dec.PictureWritten(), 0);

    for (size_t i = 0; i < 6; ++i) Decode(host, units[i]);
    unsigned short w = 352, h = 288;
    Bytes out(352 * 288 * 3);
    EXPECT_EQ(host.dec.AVC_Flush(COLOR_SPACE_BGR24, nullptr, &w, &h, 0), -1);
    EXPECT_EQ(host.dec.AVC_Flush(COLOR_SPACE_BGR24, out.data(), nullptr, &h, 0), -1);
    EXPECT_EQ(host.dec.AVC_Flush(_COLOR_SPACE(9), out.data(), &w, &h, 0), -1);
    EXPECT_EQ(host.dec.PictureWritten(), 0);
    // The refused calls took nothing out: the held pictures are all still there.
    int flushed = 0;
    while (Flush(host).call.wrote) ++flushed;
    const auto reference = vtest::ReferenceDecodeAll(
        std::vector<Bytes>(units.begin(), units.begin() + 6), AV_PIX_FMT_BGR24, 352, 288);
    const auto direct = vtest::ReferenceDecode(std::vector<Bytes>(units.begin(), units.begin() + 6),
                                               AV_PIX_FMT_BGR24, 352, 288);
    EXPECT_GT(flushed, 0);
    EXPECT_EQ(size_t(flushed), reference.size() - direct.size());

    // Without a decoder there is nothing to ask.
    DecoderFields f = FieldsOf(host.dec);
    DecoderFields none = f;
    none.m_pContext = nullptr;
    SetFields(host.dec, none);
    EXPECT_EQ(host.dec.PictureWritten(), -1);
    SetFields(host.dec, f);
}

TEST(Flush, TheFilterGivesBackItsLastPictureRebuilt) {
    const auto &units = Units("fieldstacked_704x480.264");
    const int W = 704, H = 480;
    Host plain(COLOR_SPACE_BGR24, W, H, DEC_FLAG_TOPDOWN);
    const auto unfiltered = DecodeAndFlush(plain, units);
    Host filtered(COLOR_SPACE_BGR24, W, H, DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
    const auto pictures = DecodeAndFlush(filtered, units);

    // One behind: the first picture goes out as it is and again rebuilt, and
    // the flush adds the last one rebuilt.
    ASSERT_EQ(pictures.size(), unfiltered.size() + 1);
    const Bytes &last = pictures.back();
    const Bytes &lastAsDecoded = unfiltered.back();
    // The upper field is the picture's own (the rows next to the middle may
    // mix both halves in the chroma scaling); the lower one was rebuilt.
    const size_t row = size_t(W) * 3;
    const size_t upper = row * (H / 2 - 2);
    EXPECT_TRUE(std::equal(last.begin(), last.begin() + upper, lastAsDecoded.begin()));
    EXPECT_FALSE(std::equal(last.begin() + row * (H / 2 + 2), last.end(),
                            lastAsDecoded.begin() + row * (H / 2 + 2)))
        << "the moving bar's lower field is rebuilt from the upper one";

    // Without the filter flag only the decoder's own held pictures come out.
    auto heldAtTheEnd = [&](unsigned char decodeFlags, unsigned char flushFlags) {
        Host host(COLOR_SPACE_BGR24, W, H, decodeFlags);
        for (const Bytes &u : units) host.Call(u);
        host.SetFlags(flushFlags);
        int n = 0;
        while (host.Flush().wrote) ++n;
        return n;
    };
    const int decoderHeld = heldAtTheEnd(DEC_FLAG_TOPDOWN, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(heldAtTheEnd(DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE, DEC_FLAG_TOPDOWN), decoderHeld);
    EXPECT_EQ(heldAtTheEnd(DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE,
                           DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE),
              decoderHeld + 1);
}

// After operator= two objects share one filter: the end of a stream on one
// must leave the other a filter it can still use, and the next stream must
// be filtered as on a new object.
TEST(Flush, TheEndOfAStreamKeepsTheFilterThatACopyShares) {
    const auto &units = Units("fieldstacked_704x480.264");
    const unsigned char flags = DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE;
    Host fresh(COLOR_SPACE_BGR24, 704, 480, flags);
    const auto expected = DecodeAndFlush(fresh, units);

    Host a(COLOR_SPACE_BGR24, 704, 480, flags), b(COLOR_SPACE_BGR24, 704, 480, flags);
    std::vector<Bytes> firstStream;
    for (size_t i = 0; i < 3; ++i) {
        const CallResult r = a.Call(units[i]);
        if (r.wrote) firstStream.push_back(r.picture);
    }
    ASSERT_NE(FieldsOf(a.dec).m_pFilter, nullptr);
    b.dec = a.dec;
    const auto rest = DecodeAndFlush(a, std::vector<Bytes>(units.begin() + 3, units.end()));
    firstStream.insert(firstStream.end(), rest.begin(), rest.end());
    EXPECT_EQ(firstStream, expected);

    // The copy decodes the stream again on the shared decoder and filter.
    EXPECT_EQ(FieldsOf(a.dec).m_pFilter, FieldsOf(b.dec).m_pFilter);
    EXPECT_EQ(DecodeAndFlush(b, units), expected);
    EXPECT_EQ(DecodeAndFlush(a, units), expected);
}

} // namespace
