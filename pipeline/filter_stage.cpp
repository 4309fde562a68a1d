#include "pipeline/filter_stage.h"

#include "deinterlace/deinterlace_filter.h"
#include "pipeline/conversion_routes.h"
#include "pipeline/filter_hook.h"
#include "pipeline/output_rows.h"

namespace {

SourcePicture PlaneCopySource(const DecodeContext *ctx) {
    return SourceOf(ctx->planeCopy, ctx->decodedWidth, ctx->decodedHeight, ctx->copyPixFmt,
                    ctx->copyColorSpace, ctx->copyColorRange);
}

} // namespace

int FilterAndWrite(DecodeContext *ctx, const PlaneGeometry &g, unsigned char flags,
                   DeinterlaceFilter **filterSlot, uint8_t *output) {
    const AVFrame *frame = ctx->decodedFrame;
    if (!EnsureCopyBuffer(ctx, frame, g)) return -1;
    ctx->copyColorSpace = frame->colorspace;
    ctx->copyColorRange = frame->color_range;
    if (frame->height % 2 == 0) {
        FilteredPicture picture;
        ctx->filterHolds = RunFilterHookOnFrame(ctx, frame, filterSlot, &picture) ? 1 : 0;
        SourcePicture src = SourceOf(frame, frame->width, frame->height, AVPixelFormat(frame->format),
                                     frame->colorspace, frame->color_range);
        src.data[0] = picture.luma;
        src.data[1] = picture.cb;
        src.data[2] = picture.cr;
        src.linesize[0] = picture.lumaStep;
        src.linesize[1] = src.linesize[2] = picture.chromaStep;
        return ConvertAndWrite(ctx, src, flags, output);
    }
    for (int p = 0; p < g.count; ++p) CopyPlane(frame, p, g, ctx->planeCopy->data[p]);
    ctx->filterHolds = RunFilterHook(ctx, flags, filterSlot) ? 1 : 0;
    return ConvertAndWrite(ctx, PlaneCopySource(ctx), flags, output);
}

int WriteFilterRemainder(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot,
                         unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    if (!ctx->filterHolds || !(flags & kFlagDeinterlace) || !FlushFilterHook(ctx, filterSlot)) return 0;
    ctx->filterHolds = 0;
    flags = RowLayoutFlags(ctx, flags);
    if (widthOut) *widthOut = static_cast<unsigned short>(ctx->decodedWidth);
    if (heightOut) *heightOut = static_cast<unsigned short>(ctx->decodedHeight);
    return ConvertAndWrite(ctx, PlaneCopySource(ctx), flags, output);
}
