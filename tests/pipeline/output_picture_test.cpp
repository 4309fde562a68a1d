// The output picture is made only by the roads that convert through it, and
// only as large as they use: a host converted straight into (a size
// libswscale writes exactly, one thread) costs the object no picture buffer.
#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vtest::Host;

TEST(OutputPicture, OnlyTheRoadsThatConvertThroughItMakeItAndOnlyTheRowsTheyUse) {
    const char *const cif = "progressive_352x288_bframes.264";
    const struct {
        const char *fixture;
        int w, h;
        unsigned char flags;
        int mostRows; // -1: no output picture at all; else at most so many rows
        const char *road;
    } cases[] = {
        {cif, 352, 288, DEC_FLAG_TOPDOWN, -1, "straight into the host's rows"},
        {cif, 352, 288, 0, -1, "straight into the host's rows, bottom-up"},
        {cif, 176, 145, DEC_FLAG_TOPDOWN, -1, "scaled straight into the host's rows"},
        {cif, 352, 288, DEC_FLAG_FIELDS | DEC_FLAG_TOPDOWN, -1, "halves in bands into the host's rows"},
        {cif, 352, 288, DEC_FLAG_MIRROR, 32, "mirrored planes of one band"},
        {cif, 352, 288, DEC_FLAG_TOPDOWN_MIRROR | DEC_FLAG_FIELDS, 32, "mirrored planes of one band"},
        {"odd_150x100.264", 150, 100, DEC_FLAG_TOPDOWN, 32, "bands through the output picture"},
        {cif, 350, 288, DEC_FLAG_TOPDOWN, 288, "scaled through the whole output picture"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " flags " + std::to_string(c.flags) + ": " + c.road);
        const auto &units = vtest::FixtureUnits(c.fixture);
        ASSERT_FALSE(units.empty());
        Host host(COLOR_SPACE_BGR24, c.w, c.h, c.flags);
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
