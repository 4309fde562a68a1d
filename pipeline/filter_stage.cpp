/*
 * Passes a picture through the deinterlacing filter, converts what comes out and writes it to the
 * host's buffer. The filter may give back the picture before the one it was handed, so filterHolds
 * and heldFacts carry that picture's state from call to call. When the stream ends,
 * WriteFilterRemainder brings out the last one, relying on the plane copy and colour fields
 * FilterAndWrite set up.
 */
#include "pipeline/filter_stage.h"

#include "deinterlace/deinterlace_filter.h"
#include "pipeline/conversion_routes.h"
#include "pipeline/filter_hook.h"
#include "pipeline/picture_facts.h"

namespace {

SourcePicture PlaneCopySource(const DecodeContext *ctx) {
    return SourceOf(ctx->planeCopy, ctx->decodedWidth, ctx->decodedHeight, ctx->copyPixFmt,
                    ctx->copyColorSpace, ctx->copyColorRange);
}

// Converts src and, once written, records whose facts it carries: the
// filter's held picture, rebuilt, when the filter gave that back; the new
// picture, unchanged, when the filter passed it on or refused it.
int WriteFiltered(DecodeContext *ctx, const SourcePicture &src, bool gaveBackHeld, unsigned char flags,
                  uint8_t *output) {
    // Must be read before heldFacts is overwritten: if the filter holds A and takes B, rebuilt A
    // is written with A's facts and heldFacts becomes B's.
    const PictureFacts facts = gaveBackHeld ? ctx->heldFacts : ctx->frameFacts;
    if (ctx->filterHolds) ctx->heldFacts = ctx->frameFacts;
    // The held picture came in before a damage policy chosen since.
    if (WithholdsPicture(ctx, facts)) {
        ++ctx->unitsNotShown;
        return 1;
    }
    const int result = ConvertAndWrite(ctx, src, flags, output);
    if (result == 1) NoteWritten(ctx, facts, gaveBackHeld ? 1 : 0, src);
    return result;
}

} // namespace

int FilterAndWrite(DecodeContext *ctx, const PlaneGeometry &g, unsigned char flags,
                   DeinterlaceFilter **filterSlot, uint8_t *output) {
    const AVFrame *frame = ctx->decodedFrame;
    if (!EnsureCopyBuffer(ctx, frame, g)) return -1;
    ctx->copyColorSpace = frame->colorspace;
    ctx->copyColorRange = frame->color_range;
    // A 4:2:0 picture of 5 rows has 3 chroma rows, but the filter keeps 5 >> 1 = 2, so only even
    // heights are converted from its planes.
    if (frame->height % 2 == 0) {
        FilteredPicture picture;
        // Asked before the run, which may make the filter and changes the history this answer
        // depends on.
        const bool rebuilds = FilterRebuildsHeld(*filterSlot, frame->linesize[0], ctx->decodedHeight);
        ctx->filterHolds = RunFilterHookOnFrame(ctx, frame, filterSlot, &picture) ? 1 : 0;
        SourcePicture src = SourceOf(frame, frame->width, frame->height, AVPixelFormat(frame->format),
                                     frame->colorspace, frame->color_range);
        // When no filter could be made, these are the frame's own planes, and the picture is
        // converted unfiltered.
        src.data[0] = picture.luma;
        src.data[1] = picture.cb;
        src.data[2] = picture.cr;
        src.linesize[0] = picture.lumaStep;
        src.linesize[1] = src.linesize[2] = picture.chromaStep;
        return WriteFiltered(ctx, src, rebuilds && ctx->filterHolds, flags, output);
    }
    for (int p = 0; p < g.count; ++p) CopyPlane(frame, p, g, ctx->planeCopy->data[p]);
    const bool rebuilds = FilterRebuildsHeld(*filterSlot, ctx->planeCopy->linesize[0], ctx->decodedHeight);
    ctx->filterHolds = RunFilterHook(ctx, flags, filterSlot) ? 1 : 0;
    return WriteFiltered(ctx, PlaneCopySource(ctx), rebuilds && ctx->filterHolds, flags, output);
}

int WriteFilterRemainder(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot,
                         unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    if (!ctx->filterHolds || !(flags & kFlagDeinterlace)) return 0;
    if (WithholdsPicture(ctx, ctx->heldFacts)) {
        ctx->filterHolds = 0;
        ++ctx->unitsNotShown;
        return 1;
    }
    if (!FlushFilterHook(ctx, filterSlot)) return 0;
    // Cleared before converting, so a failed conversion is not tried again by the next flush call,
    // which gets 0 here.
    ctx->filterHolds = 0;
    if (widthOut) *widthOut = static_cast<unsigned short>(ctx->decodedWidth);
    if (heightOut) *heightOut = static_cast<unsigned short>(ctx->decodedHeight);
    const SourcePicture src = PlaneCopySource(ctx);
    const int result = ConvertAndWrite(ctx, src, flags, output);
    if (result == 1) NoteWritten(ctx, ctx->heldFacts, 1, src);
    return result;
}
