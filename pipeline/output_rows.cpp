#include "pipeline/output_rows.h"

#include <cstring>

namespace {

constexpr unsigned char kFlagFields = 0x04;
constexpr unsigned char kFlagTopDownMirror = 0x08;
constexpr unsigned char kFlagTopDown = 0x10;
constexpr unsigned char kFlagMirror = 0x20;

struct RowOrder {
    bool topDown;
    bool mirrored;
};

RowOrder RowOrderOf(unsigned char flags) {
    if (flags & kFlagTopDown) return {true, false};
    if (flags & kFlagMirror) return {false, true};
    if (flags & kFlagTopDownMirror) return {true, true};
    return {false, false};
}

void CopyMirroredRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel) {
    const uint8_t *s = src + (width - 1) * bytesPerPixel;
    for (int x = 0; x < width; ++x, s -= bytesPerPixel, dst += bytesPerPixel)
        std::memcpy(dst, s, bytesPerPixel);
}

struct RowWriter {
    const uint8_t *src;
    int srcStep;
    uint8_t *dst;
    int width, height, bytesPerPixel;
    RowOrder order;

    // Row r of the source to row d of the destination, d counted from the top
    // of the buffer in top-down order and from its end in bottom-up order.
    void Place(int r, int d) const {
        const size_t rowBytes = size_t(width) * bytesPerPixel;
        const int row = order.topDown ? d : height - 1 - d;
        uint8_t *out = dst + size_t(row) * rowBytes;
        const uint8_t *in = src + size_t(r) * srcStep;
        if (order.mirrored)
            CopyMirroredRow(in, out, width, bytesPerPixel);
        else
            std::memcpy(out, in, rowBytes);
    }
};

} // namespace

void WriteOutputRows(const DecodeContext *ctx, unsigned char flags, uint8_t *output) {
    const AVFrame *pic = ctx->outputPicture;
    const RowWriter w{pic->data[0],       pic->linesize[0],   output, ctx->outputWidth,
                      ctx->outputHeight, ctx->bytesPerPixel, RowOrderOf(flags)};
    const int H = w.height;

    if (!(flags & kFlagFields)) {
        if (w.order.topDown && !w.order.mirrored && w.srcStep == w.width * w.bytesPerPixel) {
            std::memcpy(output, w.src, size_t(w.srcStep) * H);
            return;
        }
        for (int r = 0; r < H; ++r) w.Place(r, r);
        return;
    }
    // Upper half to the even rows, lower half to the odd ones. With an odd
    // height the lower half has one row more than there are odd rows, and the
    // last row in the layout's order is reached by neither half: the picture's
    // last row goes there, so no row of the host's buffer keeps stale bytes.
    const int h = H / 2;
    for (int r = 0; r < h; ++r) {
        w.Place(r, 2 * r);
        w.Place(h + r, 2 * r + 1);
    }
    if (H % 2) w.Place(H - 1, H - 1);
}
