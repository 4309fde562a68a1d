#include "pipeline/output_picture.h"

#include "pipeline/ffmpeg_log.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <climits>

namespace {

// libswscale's vector converters write whole groups of 8 pixels; where the
// row step has no room for a row's last group they leave its pixels (up to 7
// at the right edge) unconverted. So the rows of the output picture are
// rounded up to 8 pixels and 64 bytes, and the row writer copies only the
// W x B bytes of each that the host gets.
constexpr int kOutputRowPixels = 8;
constexpr int kOutputRowAlign = 64;

// Bytes of `rows` padded rows of the output size, or -1 when they cannot be
// described (a size of 0, or more than a buffer may hold).
int PaddedRowsBytes(const DecodeContext *ctx, int rows) {
    if (ImageBufferSizeQuietly(ctx->outputPixFmt, ctx->outputWidth, ctx->outputHeight, 1) <= 0 ||
        ctx->outputWidth > INT_MAX - kOutputRowPixels)
        return -1;
    const int bytes = ImageBufferSizeQuietly(ctx->outputPixFmt, FFALIGN(ctx->outputWidth, kOutputRowPixels),
                                             rows, kOutputRowAlign);
    return bytes > 0 && bytes <= INT_MAX - kOutputTailPadding ? bytes : -1;
}

// Records a new requested size or format. The decoder and its reference
// pictures stay: a viewer that resizes its window gets the very next picture
// at the new size. Nothing is allocated here: most pictures are converted
// straight into the host's rows, and the roads that need the output picture
// make it when they first use it. An invalid format changes nothing; a size
// that no buffer can hold is refused, and forgotten, so the next call checks
// it again.
int ChangeOutput(DecodeContext *ctx, int format, int width, int height) {
    AVPixelFormat fmt;
    int bytesPerPixel;
    if (!LookUpOutputFormat(format, &fmt, &bytesPerPixel)) return -1;
    av_freep(&ctx->outputBuffer);
    ctx->outputRows = 0;
    ctx->outputFormat = format;
    ctx->outputPixFmt = fmt;
    ctx->bytesPerPixel = bytesPerPixel;
    ctx->outputWidth = width;
    ctx->outputHeight = height;
    if (PaddedRowsBytes(ctx, height) < 0) {
        ctx->outputWidth = ctx->outputHeight = -1;
        return -1;
    }
    return 1;
}

} // namespace

int PrepareOutput(DecodeContext *ctx, int format, int width, int height, const uint8_t *output) {
    if (!ctx || ctx->isOpen != 1 || !output) return -1;
    if (width != ctx->outputWidth || height != ctx->outputHeight || format != ctx->outputFormat)
        return ChangeOutput(ctx, format, width, height);
    return 1;
}

bool EnsureOutputRows(DecodeContext *ctx, int rows) {
    if (rows < 1 || rows > ctx->outputHeight) return false;
    if (ctx->outputBuffer && ctx->outputRows >= rows) return true;
    av_freep(&ctx->outputBuffer);
    ctx->outputRows = 0;
    const int bytes = PaddedRowsBytes(ctx, rows);
    if (bytes < 0) return false;
    // Zeroed: the padding past each row's W x B bytes is never written by
    // the conversion, and may be read by vector loads of the row writer.
    ctx->outputBuffer = static_cast<uint8_t *>(av_mallocz(size_t(bytes) + kOutputTailPadding));
    AVFrame *pic = ctx->outputPicture;
    if (!ctx->outputBuffer ||
        av_image_fill_arrays(pic->data, pic->linesize, ctx->outputBuffer, ctx->outputPixFmt,
                             FFALIGN(ctx->outputWidth, kOutputRowPixels), rows, kOutputRowAlign) < 0) {
        av_freep(&ctx->outputBuffer);
        return false;
    }
    ctx->outputRows = rows;
    return true;
}

int OutputRowStep(const DecodeContext *ctx) {
    int linesizes[4];
    if (ctx->outputWidth < 1 || ctx->outputWidth > INT_MAX - kOutputRowPixels ||
        av_image_fill_linesizes(linesizes, ctx->outputPixFmt, FFALIGN(ctx->outputWidth, kOutputRowPixels)) < 0)
        return 0;
    return FFALIGN(linesizes[0], kOutputRowAlign);
}
