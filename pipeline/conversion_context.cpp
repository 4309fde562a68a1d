/*
 * Prepares decoded planes for libswscale and converts them a band of rows at a time. SourceOf
 * describes the picture, ConversionContext finds or builds the context for it, and ConvertRows
 * runs that context on one band. The context is kept in the DecodeContext with the key it was
 * built from, so pictures of the same shape and colours reuse it.
 */
#include "pipeline/conversion_context.h"

#include "pipeline/conversion_colours.h"
#include "pipeline/sliced_conversion.h"

extern "C" {
#include <libswscale/swscale.h>
}

SourcePicture SourceOf(const AVFrame *planes, int width, int height, AVPixelFormat format,
                       AVColorSpace space, AVColorRange range) {
    SourcePicture s{};
    for (int p = 0; p < 4; ++p) {
        // Only the pointers are copied, so the frame must outlive the SourcePicture.
        s.data[p] = planes->data[p];
        s.linesize[p] = planes->linesize[p];
    }
    s.width = width;
    s.height = height;
    const ConversionColours colours = ColoursForConversion(format, space, range);
    s.format = colours.format;
    s.colorSpace = colours.space;
    s.colorRange = colours.range;
    return s;
}

SwsContext *ConversionContext(DecodeContext *ctx, const SourcePicture &src, int srcRows, int dstRows,
                              int threads, AVPixelFormat dstFormat) {
    if (dstFormat == AV_PIX_FMT_NONE) dstFormat = ctx->outputPixFmt;
    const ConversionKey key{src.width,        srcRows,        src.format,
                            ctx->outputWidth, dstRows,        dstFormat,
                            SwsMatrixOf(src.colorSpace), src.colorRange == AVCOL_RANGE_JPEG,
                            threads};
    // Matrix and range are part of the key because they are set once, when a context is built.
    const ConversionKey &kept = ctx->swsKey;
    if (ctx->swsContext && kept.srcWidth == key.srcWidth && kept.srcHeight == key.srcHeight &&
        kept.srcFormat == key.srcFormat && kept.dstWidth == key.dstWidth &&
        kept.dstHeight == key.dstHeight && kept.dstFormat == key.dstFormat &&
        kept.matrix == key.matrix && kept.fullRange == key.fullRange && kept.threads == key.threads)
        return ctx->swsContext;
    sws_freeContext(ctx->swsContext);
    ctx->swsContext =
        threads > 1 ? NewSlicedConversion(src.width, srcRows, src.format, ctx->outputWidth, dstRows,
                                          dstFormat, ctx->swsFlags, threads)
                    : sws_getCachedContext(nullptr, src.width, srcRows, src.format, ctx->outputWidth,
                                           dstRows, dstFormat, ctx->swsFlags, nullptr,
                                           nullptr, nullptr);
    // After a failure the key is cleared and the context is null, so the next call tries again.
    ctx->swsKey = ctx->swsContext ? key : ConversionKey{};
    if (ctx->swsContext) FollowSignalledColours(ctx->swsContext, src.colorSpace, src.colorRange);
    return ctx->swsContext;
}

int ConvertRows(SwsContext *sws, const SourcePicture &src, int first, int rows, uint8_t *dst, ptrdiff_t step) {
    const uint8_t *planes[4] = {};
    for (int p = 0; p < 4 && src.data[p]; ++p) {
        // With first = 270, luma starts at row 270 and both chroma planes at row 135; first must
        // be even for them to line up.
        const int row = (p == 1 || p == 2) ? first / 2 : first; // 4:2:0 chroma
        planes[p] = src.data[p] + ptrdiff_t(row) * src.linesize[p];
    }
    uint8_t *out[4] = {dst};
    const int steps[4] = {int(step)};
    // The slice starts at 0 because the plane pointers were already moved to the band.
    return sws_scale(sws, planes, src.linesize, 0, rows, out, steps) < 0 ? -1 : 1;
}
