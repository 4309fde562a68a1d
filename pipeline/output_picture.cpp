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

// Makes the output picture for a new requested size or format. The decoder
// and its reference pictures stay: a viewer that resizes its window gets the
// very next picture at the new size. An invalid format changes nothing; on a
// size that cannot be allocated the recorded size is forgotten, so the next
// call tries again instead of writing through a missing buffer.
int ChangeOutput(DecodeContext *ctx, int format, int width, int height) {
    AVPixelFormat fmt;
    int bytesPerPixel;
    if (!LookUpOutputFormat(format, &fmt, &bytesPerPixel)) return -1;
    av_freep(&ctx->outputBuffer);
    ctx->outputFormat = format;
    ctx->outputPixFmt = fmt;
    ctx->bytesPerPixel = bytesPerPixel;
    ctx->outputWidth = width;
    ctx->outputHeight = height;
    AVFrame *pic = ctx->outputPicture;
    int bytes = -1;
    if (ImageBufferSizeQuietly(fmt, width, height, 1) > 0 && width <= INT_MAX - kOutputRowPixels)
        bytes = ImageBufferSizeQuietly(fmt, FFALIGN(width, kOutputRowPixels), height, kOutputRowAlign);
    if (bytes > 0 && bytes <= INT_MAX - kOutputTailPadding)
        ctx->outputBuffer = static_cast<uint8_t *>(av_mallocz(size_t(bytes) + kOutputTailPadding));
    if (!ctx->outputBuffer ||
        av_image_fill_arrays(pic->data, pic->linesize, ctx->outputBuffer, fmt,
                             FFALIGN(width, kOutputRowPixels), height, kOutputRowAlign) < 0) {
        av_freep(&ctx->outputBuffer);
        ctx->outputWidth = ctx->outputHeight = -1;
        return -1;
    }
    return 1;
}

} // namespace

int PrepareOutput(DecodeContext *ctx, int format, int width, int height, const uint8_t *output) {
    if (!ctx || ctx->isOpen != 1 || !output) return -1;
    if (width != ctx->outputWidth || height != ctx->outputHeight || format != ctx->outputFormat ||
        !ctx->outputBuffer)
        return ChangeOutput(ctx, format, width, height);
    return 1;
}
