#include "pipeline/output_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A converted picture of W x H pixels of B bytes whose pixel i of row r holds
// the bytes r*16+i (plus the byte's index within the pixel, times 64), so a
// destination row tells which source row it came from and whether mirrored.
struct Picture {
    int width, height, bpp;
    std::vector<uint8_t> pixels;
    DecodeContext ctx{};
    AVFrame *frame = av_frame_alloc();

    Picture(int w, int h, int b) : width(w), height(h), bpp(b), pixels(size_t(w) * h * b) {
        for (int r = 0; r < h; ++r)
            for (int i = 0; i < w; ++i)
                for (int k = 0; k < b; ++k) pixels[(size_t(r) * w + i) * b + k] = Sample(r, i, k);
        frame->data[0] = pixels.data();
        frame->linesize[0] = w * b;
        ctx.outputPicture = frame;
        ctx.outputWidth = w;
        ctx.outputHeight = h;
        ctx.bytesPerPixel = b;
    }
    ~Picture() { av_frame_free(&frame); }
    static uint8_t Sample(int r, int i, int k) { return uint8_t(r * 16 + i + k * 64); }

    // "3" for source row 3 in order, "3m" for it mirrored, "?" otherwise.
    std::string Describe(const uint8_t *row) const {
        for (int r = 0; r < height; ++r) {
            bool straight = true, mirrored = true;
            for (int i = 0; i < width; ++i)
                for (int k = 0; k < bpp; ++k) {
                    straight &= row[i * bpp + k] == Sample(r, i, k);
                    mirrored &= row[i * bpp + k] == Sample(r, width - 1 - i, k);
                }
            if (straight) return std::to_string(r);
            if (mirrored) return std::to_string(r) + "m";
        }
        return "?";
    }
};

constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardBytes = 32;

// Writes the picture into a host buffer with guard bytes on both sides, checks
// the guards, and describes every destination row from the top ("-" for a
// row left as the host had it).
std::vector<std::string> Write(const Picture &pic, unsigned char flags) {
    const size_t bytes = pic.pixels.size();
    std::vector<uint8_t> host(bytes + 2 * kGuardBytes, kGuard);
    WriteOutputRows(&pic.ctx, flags, host.data() + kGuardBytes);
    for (size_t i = 0; i < kGuardBytes; ++i) {
        EXPECT_EQ(host[i], kGuard) << "wrote before the buffer, flags " << int(flags);
        EXPECT_EQ(host[kGuardBytes + bytes + i], kGuard) << "wrote past the buffer, flags " << int(flags);
    }
    std::vector<std::string> rows;
    const size_t rowBytes = size_t(pic.width) * pic.bpp;
    for (int d = 0; d < pic.height; ++d) {
        const uint8_t *row = host.data() + kGuardBytes + d * rowBytes;
        bool untouched = true;
        for (size_t i = 0; i < rowBytes; ++i) untouched &= row[i] == kGuard;
        rows.push_back(untouched ? "-" : pic.Describe(row));
    }
    return rows;
}

using Rows = std::vector<std::string>;

TEST(OutputRows, EightLayoutsOfAFourRowPicture) {
    const struct {
        unsigned char flags;
        Rows rows;
    } cases[] = {
        {0x00, {"3", "2", "1", "0"}},     {0x10, {"0", "1", "2", "3"}},
        {0x20, {"3m", "2m", "1m", "0m"}}, {0x08, {"0m", "1m", "2m", "3m"}},
        {0x04, {"3", "1", "2", "0"}},     {0x14, {"0", "2", "1", "3"}},
        {0x24, {"3m", "1m", "2m", "0m"}}, {0x0C, {"0m", "2m", "1m", "3m"}},
    };
    for (int bpp : {1, 3, 4}) {
        Picture pic(3, 4, bpp);
        for (const auto &c : cases)
            EXPECT_EQ(Write(pic, c.flags), c.rows) << "flags 0x" << std::hex << int(c.flags) << " B " << bpp;
    }
}

TEST(OutputRows, PrecedenceAndIgnoredBits) {
    Picture pic(3, 4, 1);
    const struct {
        unsigned char flags, sameAs;
    } cases[] = {
        {0x30, 0x10}, {0x18, 0x10}, {0x38, 0x10}, {0x28, 0x20}, {0x3C, 0x14},
        {0x1C, 0x14}, {0x34, 0x14}, {0x2C, 0x24},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Write(pic, c.flags), Write(pic, c.sameAs)) << "flags 0x" << std::hex << int(c.flags);
    for (unsigned char layout : {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x20, 0x24})
        for (unsigned char ignored : {0x01, 0x02, 0x40, 0x80, 0xC3})
            EXPECT_EQ(Write(pic, layout | ignored), Write(pic, layout))
                << "layout 0x" << std::hex << int(layout) << " with 0x" << int(ignored);
}

TEST(OutputRows, OddHeightPutsTheLastRowWhereNeitherHalfReaches) {
    // h = 2 rows from each half are interleaved; source row 4, which neither
    // half places, goes to the one row no pair reaches.
    const struct {
        unsigned char flags;
        Rows rows;
    } cases[] = {
        {0x04, {"4", "3", "1", "2", "0"}},
        {0x14, {"0", "2", "1", "3", "4"}},
        {0x24, {"4m", "3m", "1m", "2m", "0m"}},
        {0x0C, {"0m", "2m", "1m", "3m", "4m"}},
        {0x00, {"4", "3", "2", "1", "0"}},
        {0x08, {"0m", "1m", "2m", "3m", "4m"}},
    };
    for (int bpp : {1, 3}) {
        Picture pic(3, 5, bpp);
        for (const auto &c : cases)
            EXPECT_EQ(Write(pic, c.flags), c.rows) << "flags 0x" << std::hex << int(c.flags) << " B " << bpp;
    }
}

TEST(OutputRows, SingleRowAndSingleColumn) {
    Picture row(5, 1, 3);
    EXPECT_EQ(Write(row, 0x00), Rows({"0"}));
    EXPECT_EQ(Write(row, 0x20), Rows({"0m"}));
    EXPECT_EQ(Write(row, 0x04), Rows({"0"})); // no row pair to interleave: the row itself
    Picture column(1, 4, 4);
    EXPECT_EQ(Write(column, 0x24), Rows({"3", "1", "2", "0"})); // a mirrored single pixel is itself
}

} // namespace
