// The output picture is made only by the roads that convert through it, and
// only as large as they use: a host converted straight into (a size
// libswscale writes exactly, one thread) costs the object no picture buffer.
#include "pipeline/byte_reversed_twin.h"
#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <string>

namespace {

using vtest::Host;

TEST(OutputPicture, OnlyTheRoadsThatConvertThroughItMakeItAndOnlyTheRowsTheyUse) {
    const char *const cif = "progressive_352x288_bframes.264";
    // Three-byte rows are mirrored in the host's rows only where their twin
    // format is known to agree; else through mirrored planes of one band.
    SourcePicture plain{};
    plain.format = AV_PIX_FMT_YUV420P;
    const bool twin = ByteReversedTwin(plain, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR) != AV_PIX_FMT_NONE;
    const struct {
        const char *fixture;
        _COLOR_SPACE cs;
        int w, h;
        unsigned char flags;
        int mostRows; // -1: no output picture at all; else at most so many rows
        const char *road;
    } cases[] = {
        {cif, COLOR_SPACE_BGR24, 352, 288, DEC_FLAG_TOPDOWN, -1, "straight into the host's rows"},
        {cif, COLOR_SPACE_BGR24, 352, 288, 0, -1, "straight into the host's rows, bottom-up"},
        {cif, COLOR_SPACE_BGR24, 176, 145, DEC_FLAG_TOPDOWN, -1, "scaled straight into the host's rows"},
        {cif, COLOR_SPACE_BGR24, 352, 288, DEC_FLAG_FIELDS | DEC_FLAG_TOPDOWN, -1,
         "halves in bands into the host's rows"},
        {cif, COLOR_SPACE_BGRA, 352, 288, DEC_FLAG_MIRROR, -1, "into the host's rows, mirrored there"},
        {cif, COLOR_SPACE_RGBA, 352, 288, DEC_FLAG_TOPDOWN_MIRROR | DEC_FLAG_FIELDS, -1,
         "into the host's rows, mirrored there"},
        {cif, COLOR_SPACE_BGR24, 352, 288, DEC_FLAG_MIRROR, twin ? -1 : 32,
         twin ? "into the host's rows in the twin format, reversed there" : "mirrored planes of one band"},
        {cif, COLOR_SPACE_RGB24, 352, 288, DEC_FLAG_TOPDOWN_MIRROR | DEC_FLAG_FIELDS, twin ? -1 : 32,
         twin ? "into the host's rows in the twin format, reversed there" : "mirrored planes of one band"},
        {"odd_150x100.264", COLOR_SPACE_BGR24, 150, 100, DEC_FLAG_TOPDOWN, 32, "bands through the output picture"},
        {"odd_150x100.264", COLOR_SPACE_BGR24, 150, 100, DEC_FLAG_MIRROR, 32,
         "mirrored bands through the output picture"},
        {cif, COLOR_SPACE_BGR24, 350, 288, DEC_FLAG_TOPDOWN, 288, "scaled through the whole output picture"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " flags " + std::to_string(c.flags) + ": " + c.road);
        const auto &units = vtest::FixtureUnits(c.fixture);
        ASSERT_FALSE(units.empty());
        Host host(c.cs, c.w, c.h, c.flags);
        int pictures = 0;
        for (const auto &u : units) pictures += host.Call(u).wrote;
        ASSERT_GT(pictures, 0);
        const DecodeContext *ctx = FieldsOf(host.dec).m_pContext;
        if (c.mostRows < 0) {
            EXPECT_EQ(ctx->outputBuffer, nullptr);
            EXPECT_EQ(ctx->outputRows, 0);
        } else {
            EXPECT_NE(ctx->outputBuffer, nullptr);
            EXPECT_GE(ctx->outputRows, 1);
            EXPECT_LE(ctx->outputRows, c.mostRows);
        }
    }
}

} // namespace
