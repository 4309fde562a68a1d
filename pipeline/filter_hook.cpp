#include "pipeline/filter_hook.h"

#include "deinterlace/deinterlace_filter.h"

#include <cstring>
#include <new>

namespace {

// What the decoder object asks of its filter, on every picture.
constexpr int kChromaMode = ChromaAdaptive;
constexpr int kMode = MotionAdaptive;
constexpr int kThreshold = 23;

// The filter reads 8-bit 4:2:0 planes whose chroma rows are half the luma
// line size apart; any other picture would have it read the wrong samples,
// or past the copy, so such pictures are converted unfiltered.
bool FilterFits(const DecodeContext *ctx) {
    const AVFrame *copy = ctx->planeCopy;
    if (ctx->copyPixFmt != AV_PIX_FMT_YUV420P && ctx->copyPixFmt != AV_PIX_FMT_YUVJ420P) return false;
    return copy->linesize[1] * 2 == copy->linesize[0] && copy->linesize[2] * 2 == copy->linesize[0];
}

} // namespace

bool FilterTakes(const AVFrame *frame) {
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
    return frame->linesize[1] * 2 == frame->linesize[0] && frame->linesize[2] * 2 == frame->linesize[0];
}

bool FilterRebuildsHeld(const DeinterlaceFilter *f, int width, int height) {
    return f && !f->firstFrame && f->prevLuma && f->width == width && f->height == height;
}

// The slot's filter, made for width x height if there is none yet; null
// when it cannot be allocated (the picture is then converted unfiltered and
// the next one tries again).
DeinterlaceFilter *FilterOf(DeinterlaceFilter **filterSlot, int width, int height) {
    if (!*filterSlot) {
        DeinterlaceFilter *filter = new (std::nothrow) DeinterlaceFilter();
        if (!filter) return nullptr;
        *filterSlot = filter->Initialize(kChromaMode, kMode, width, height, kThreshold);
    }
    return *filterSlot;
}

bool RunFilterHookOnFrame(DecodeContext *ctx, const AVFrame *frame, DeinterlaceFilter **filterSlot,
                          FilteredPicture *picture) {
    const int width = frame->linesize[0];
    const int height = ctx->decodedHeight;
    *picture = {frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]};
    DeinterlaceFilter *filter = FilterOf(filterSlot, width, height);
    if (!filter) return false;
    return filter->ProcessFrameToOwnPlanes(kChromaMode, kMode, width, height, frame->data[0],
                                           frame->data[1], frame->data[2], kThreshold, picture);
}

bool RunFilterHook(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot) {
    if (!(flags & kFlagDeinterlace) || !FilterFits(ctx)) return false;
    const int width = ctx->planeCopy->linesize[0];
    const int height = ctx->decodedHeight;
    if (!FilterOf(filterSlot, width, height)) return false;
    // A picture the filter refuses is left as it was; one it takes is held
    // until the next one, which gives it back rebuilt.
    return (*filterSlot)->ProcessFrame(kChromaMode, kMode, width, height, ctx->planeCopy->data[0],
                                       ctx->planeCopy->data[1], ctx->planeCopy->data[2],
                                       kThreshold);
}

bool FlushFilterHook(DecodeContext *ctx, DeinterlaceFilter **filterSlot) {
    DeinterlaceFilter *f = *filterSlot;
    if (!f || !f->prevLuma || !FilterFits(ctx) || f->width != ctx->planeCopy->linesize[0] ||
        f->height != ctx->decodedHeight)
        return false;
    // The held picture is the last one the filter received. Handing it over
    // once more gives it back rebuilt with the motion seen up to it: the
    // repeat itself adds none.
    const size_t chromaBytes = size_t(f->width >> 1) * (f->height >> 1);
    std::memcpy(ctx->planeCopy->data[0], f->prevLuma, size_t(f->lumaSize));
    std::memcpy(ctx->planeCopy->data[1], f->prevCb, chromaBytes);
    std::memcpy(ctx->planeCopy->data[2], f->prevCr, chromaBytes);
    return f->ProcessFrame(kChromaMode, kMode, f->width, f->height, ctx->planeCopy->data[0],
                           ctx->planeCopy->data[1], ctx->planeCopy->data[2], kThreshold);
}

void RestartFilter(DeinterlaceFilter *f) {
    if (!f) return;
    // A new filter's planes are zero, and its first picture passes unchanged.
    const size_t full = size_t(f->lumaSize), quarter = size_t(f->chromaSize);
    unsigned char *const fullPlanes[] = {f->prevLuma, f->diff, f->avgDiff, f->outLuma, f->motionMask};
    unsigned char *const quarterPlanes[] = {f->prevCb, f->prevCr, f->outCb, f->outCr};
    for (unsigned char *p : fullPlanes)
        if (p) std::memset(p, 0, full);
    for (unsigned char *p : quarterPlanes)
        if (p) std::memset(p, 0, quarter);
    f->firstFrame = 1;
}

void ReleaseFilter(DeinterlaceFilter **filterSlot) {
    if (!*filterSlot) return;
    (*filterSlot)->ReleaseBuffers();
    delete *filterSlot;
    *filterSlot = nullptr;
}
