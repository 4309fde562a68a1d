/*
 * Drives the open, close and reopen calls of a DecodeContext directly, without decoding any data,
 * and checks the fields they leave behind. Where a call must fail without side effects, the whole
 * record is compared with a copy taken beforehand. Buffers and sizes that opening does not fill in
 * are planted by hand, so that close and reopen have something to release, keep or reset. The
 * tests share the process-wide g_bFFmpegRegistered, so none may assume its starting value.
 */
#include "pipeline/decode_context.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Compares raw bytes, so pointers match by address and not by what they point to: a frame freed
// and made anew at another address counts as a change.
bool SameBytes(const DecodeContext &a, const DecodeContext &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// TearDown also runs after a failed ASSERT, so a context left open in ctx is still closed.
// Contexts local to a test are closed by that test.
class DecodeContextTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (ctx.isOpen) CloseDecodeContext(&ctx);
    }
    // Zeroed so that isOpen reads 0, and TearDown skips the close, in a test that never opens it.
    DecodeContext ctx{};
};

TEST_F(DecodeContextTest, InvalidArgumentsLeaveTheRecordUntouched) {
    // The first three cases pair a bad kind with the valid format 2, the last three a bad format
    // with the valid kind 2. Kinds 1 to 4 and formats 1 to 8 open, so 0, 5 and 9 lie just outside.
    const struct {
        int kind, format;
    } cases[] = {{0, 2}, {5, 2}, {-1, 2}, {2, 0}, {2, 9}, {2, -3}};
    for (const auto &c : cases) {
        DecodeContext before{};
        // A non-zero fill exposes an open that clears the record before checking its arguments.
        // The pointers in it are garbage, so the probe must not be closed.
        std::memset(&before, 0x5A, sizeof before);
        DecodeContext probe = before;
        EXPECT_EQ(OpenDecodeContext(&probe, c.kind, c.format), -1) << c.kind << "/" << c.format;
        EXPECT_TRUE(SameBytes(probe, before)) << c.kind << "/" << c.format;
    }
    EXPECT_EQ(OpenDecodeContext(nullptr, 2, 2), -1);
    EXPECT_EQ(CloseDecodeContext(nullptr), -1);
    EXPECT_EQ(ReopenDecodeContext(nullptr, 2), -1);
}

TEST_F(DecodeContextTest, OpenSetsUpH264AndEveryOutputFormat) {
    const struct {
        int format;
        AVPixelFormat pixFmt;
        int bpp;
    } formats[] = {
        {1, AV_PIX_FMT_RGB24, 3},    {2, AV_PIX_FMT_BGR24, 3},    {3, AV_PIX_FMT_BGRA, 4},
        {4, AV_PIX_FMT_RGBA, 4},     {5, AV_PIX_FMT_RGB565LE, 2}, {6, AV_PIX_FMT_BGR565LE, 2},
        {7, AV_PIX_FMT_RGB555LE, 2}, {8, AV_PIX_FMT_BGR555LE, 2},
    };
    for (const auto &f : formats) {
        DecodeContext c{};
        ASSERT_EQ(OpenDecodeContext(&c, CodecKindH264, f.format), 1);
        EXPECT_EQ(c.isOpen, 1);
        EXPECT_EQ(c.codecKind, CodecKindH264);
        EXPECT_EQ(c.outputFormat, f.format);
        EXPECT_EQ(c.outputPixFmt, f.pixFmt);
        EXPECT_EQ(c.bytesPerPixel, f.bpp);
        ASSERT_NE(c.decoder, nullptr);
        EXPECT_EQ(c.decoder->id, AV_CODEC_ID_H264);
        EXPECT_TRUE(avcodec_is_open(c.codecContext));
        EXPECT_NE(c.decodedFrame, nullptr);
        EXPECT_NE(c.planeCopy, nullptr);
        EXPECT_NE(c.outputPicture, nullptr);
        // Opening is given no picture size, so both pixel buffers start out null.
        EXPECT_EQ(c.outputBuffer, nullptr);
        EXPECT_EQ(c.copyBuffer, nullptr);
        EXPECT_EQ(CloseDecodeContext(&c), 1);
    }
    const struct {
        int kind;
        AVCodecID id;
    } kinds[] = {{1, AV_CODEC_ID_MPEG4}, {3, AV_CODEC_ID_MJPEG}, {4, AV_CODEC_ID_HEVC}};
    for (const auto &k : kinds) {
        DecodeContext c{};
        ASSERT_EQ(OpenDecodeContext(&c, k.kind, 2), 1) << k.kind;
        EXPECT_EQ(c.decoder->id, k.id);
        CloseDecodeContext(&c);
    }
}

TEST_F(DecodeContextTest, RegistrationFlagGoesToOneOnTheFirstValidOpen) {
    // Whatever test ran first, an invalid open never sets the flag and a
    // valid one always leaves it at 1.
    const int before = g_bFFmpegRegistered;
    DecodeContext c{};
    OpenDecodeContext(&c, 0, 2);
    EXPECT_EQ(g_bFFmpegRegistered, before);
    ASSERT_EQ(OpenDecodeContext(&ctx, 2, 2), 1);
    EXPECT_EQ(g_bFFmpegRegistered, 1);
    DecodeContext second{};
    // With two contexts open at once the flag still reads 1: it does not count opens.
    ASSERT_EQ(OpenDecodeContext(&second, 2, 2), 1);
    EXPECT_EQ(g_bFFmpegRegistered, 1);
    CloseDecodeContext(&second);
}

TEST_F(DecodeContextTest, CloseReleasesEverythingAndKeepsTheKind) {
    ASSERT_EQ(OpenDecodeContext(&ctx, 2, 3), 1);
    // Planted because opening leaves both buffers null. The context owns them from here on, and
    // the test never frees them itself.
    ctx.outputBuffer = static_cast<uint8_t *>(av_malloc(64));
    ctx.copyBuffer = static_cast<uint8_t *>(av_malloc(64));
    ctx.outputWidth = 8;
    ctx.decodedWidth = 9;
    EXPECT_EQ(CloseDecodeContext(&ctx), 1);
    EXPECT_EQ(ctx.isOpen, 0);
    EXPECT_EQ(ctx.codecContext, nullptr);
    EXPECT_EQ(ctx.decodedFrame, nullptr);
    EXPECT_EQ(ctx.planeCopy, nullptr);
    EXPECT_EQ(ctx.outputPicture, nullptr);
    EXPECT_EQ(ctx.outputBuffer, nullptr);
    EXPECT_EQ(ctx.copyBuffer, nullptr);
    EXPECT_EQ(ctx.codecKind, 2);
    EXPECT_EQ(ctx.outputFormat, 3);
    EXPECT_EQ(ctx.bytesPerPixel, 4);
    EXPECT_EQ(ctx.outputWidth, 8); // sizes survive a close
    EXPECT_EQ(ctx.decodedWidth, 9);

    // A second close, or a reopen of the closed record, must fail and change nothing, although the
    // kind and format are still stored in it.
    const DecodeContext closed = ctx;
    EXPECT_EQ(CloseDecodeContext(&ctx), -1);
    EXPECT_TRUE(SameBytes(ctx, closed));
    EXPECT_EQ(ReopenDecodeContext(&ctx, 2), -1);
    EXPECT_TRUE(SameBytes(ctx, closed));
}

TEST_F(DecodeContextTest, ReopenMakesAFreshDecoderAndZeroesTheSizes) {
    ASSERT_EQ(OpenDecodeContext(&ctx, 2, 2), 1);
    ctx.outputBuffer = static_cast<uint8_t *>(av_malloc(64));
    ctx.copyBuffer = static_cast<uint8_t *>(av_malloc(64));
    // Non-zero sizes make the zeros checked below meaningful: reopening resets them, whereas a
    // plain close keeps them.
    ctx.outputWidth = ctx.outputHeight = ctx.decodedWidth = ctx.decodedHeight = 16;
    ctx.lumaLineSize = 32;

    // A shallow copy holding the same pointers, for comparison only; closing it as well would free
    // everything twice.
    const DecodeContext open = ctx;
    EXPECT_EQ(ReopenDecodeContext(&ctx, 9), -1);
    EXPECT_EQ(ReopenDecodeContext(&ctx, 0), -1);
    EXPECT_TRUE(SameBytes(ctx, open)) << "an invalid format must not touch the open context";

    // Going from format 2 to 4 changes the pixel size from 3 bytes to 4, so a stale format field
    // would show.
    ASSERT_EQ(ReopenDecodeContext(&ctx, 4), 1);
    EXPECT_EQ(ctx.isOpen, 1);
    EXPECT_EQ(ctx.outputFormat, 4);
    EXPECT_EQ(ctx.outputPixFmt, AV_PIX_FMT_RGBA);
    EXPECT_EQ(ctx.bytesPerPixel, 4);
    EXPECT_EQ(ctx.outputBuffer, nullptr);
    EXPECT_EQ(ctx.copyBuffer, nullptr);
    EXPECT_EQ(ctx.outputWidth, 0);
    EXPECT_EQ(ctx.outputHeight, 0);
    EXPECT_EQ(ctx.decodedWidth, 0);
    EXPECT_EQ(ctx.decodedHeight, 0);
    EXPECT_EQ(ctx.lumaLineSize, 0);
    EXPECT_TRUE(avcodec_is_open(ctx.codecContext));
    // The old buffers were released (ASan's leak checker sees it otherwise).
}

TEST_F(DecodeContextTest, ReopenOfANeverOpenedRecordFails) {
    // Format 2 is valid, so the failure comes from the unopened record and not from the argument.
    EXPECT_EQ(ReopenDecodeContext(&ctx, 2), -1);
    EXPECT_EQ(ctx.isOpen, 0);
}

} // namespace
