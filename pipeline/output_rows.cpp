/*
 * Maps each row of the converted picture to its place in the host's buffer and copies it there.
 * The flag bits settle row order and mirroring, DestinationRow turns a source row into a target
 * row, and WriteOutputRows joins the two for the whole picture.
 */
#include "pipeline/output_rows.h"

#include "pipeline/row_kernels.h"

#include <cstring>

unsigned char RowLayoutFlags(const DecodeContext *ctx, unsigned char flags) {
    return ctx->fieldLayout ? static_cast<unsigned char>(flags & ~kFlagFields) : flags;
}

RowOrder RowOrderOf(unsigned char flags) {
    if (flags & kFlagTopDown) return {true, false};
    if (flags & kFlagMirror) return {false, true};
    if (flags & kFlagTopDownMirror) return {true, true};
    return {false, false};
}

int DestinationRow(int r, int height, unsigned char flags) {
    int d = r;
    if (flags & kFlagFields) {
        // Upper half to the even rows, lower half to the odd ones, counted in
        // the layout's own order.
        const int h = height / 2;
        // With height 5, h is 2: rows 0 and 1 go to 0 and 2, rows 2 and 3 to 1 and 3, and row 4
        // stays last.
        d = r < h ? 2 * r : r < 2 * h ? 2 * (r - h) + 1 : height - 1;
    }
    return RowOrderOf(flags).topDown ? d : height - 1 - d;
}

void WriteRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel, bool mirrored) {
    if (mirrored)
        rowkernels::MirrorRow(src, dst, width, bytesPerPixel);
    else
        std::memcpy(dst, src, size_t(width) * bytesPerPixel);
}

void WriteOutputRows(const DecodeContext *ctx, unsigned char flags, uint8_t *output) {
    const AVFrame *pic = ctx->outputPicture;
    const int W = ctx->outputWidth, H = ctx->outputHeight, B = ctx->bytesPerPixel;
    const size_t rowBytes = size_t(W) * B;
    const RowOrder order = RowOrderOf(flags);
    // One block copy fits only when the picture's rows have no padding: at 4 bytes per pixel,
    // width 16 steps 64 bytes, but width 20 steps 128 for 80.
    if (!(flags & kFlagFields) && order.topDown && !order.mirrored &&
        pic->linesize[0] == W * B) {
        std::memcpy(output, pic->data[0], rowBytes * H);
        return;
    }
    for (int r = 0; r < H; ++r)
        WriteRow(pic->data[0] + size_t(r) * pic->linesize[0],
                 output + size_t(DestinationRow(r, H, flags)) * rowBytes, W, B, order.mirrored);
}
