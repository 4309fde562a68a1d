/*
 * Measures a decoded frame's planes, lays them out back to back in one buffer and copies them
 * there with the frame's own line sizes. MeasurePlanes has to succeed first, because its byte
 * counts drive both the allocation and the copy.
 */
#include "pipeline/plane_copy.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

bool MeasurePlanes(const AVFrame *frame, PlaneGeometry *g) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Hardware frames keep no plane rows in memory, and a palette format's second plane is a
    // palette, not rows.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) return false;
    g->count = av_pix_fmt_count_planes(AVPixelFormat(frame->format));
    if (g->count < 1 || g->count > 4 || frame->width < 1 || frame->height < 1) return false;
    g->total = 0;
    for (int p = 0; p < g->count; ++p) {
        const bool chroma = p == 1 || p == 2;
        // Rounded up so an odd height keeps its last chroma row: 1081 lines at a shift of 1 give
        // 541.
        g->lines[p] = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        if (!frame->data[p] || frame->linesize[p] <= 0) return false;
        g->bytes[p] = size_t(frame->linesize[p]) * g->lines[p];
        g->total += g->bytes[p];
    }
    return true;
}

bool EnsureCopyBuffer(DecodeContext *ctx, const AVFrame *frame, const PlaneGeometry &g) {
    if (frame->linesize[0] != ctx->lumaLineSize || g.total > ctx->copyBufferSize) {
        ctx->lumaLineSize = frame->linesize[0];
        av_freep(&ctx->copyBuffer);
        ctx->copyBufferSize = 0;
        // A zeroed tail lets vector reads of the conversion run past the last row.
        ctx->copyBuffer = static_cast<uint8_t *>(av_mallocz(g.total + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->copyBuffer) {
            // Line sizes here are positive, so 0 never matches and the next call allocates again.
            ctx->lumaLineSize = 0;
            return false;
        }
        ctx->copyBufferSize = g.total;
    }
    uint8_t *at = ctx->copyBuffer;
    // Set on every call, since plane offsets can move while the buffer stays.
    for (int p = 0; p < 4; ++p) {
        ctx->planeCopy->data[p] = p < g.count ? at : nullptr;
        ctx->planeCopy->linesize[p] = p < g.count ? frame->linesize[p] : 0;
        if (p < g.count) at += g.bytes[p];
    }
    ctx->copyPixFmt = AVPixelFormat(frame->format);
    return true;
}

void CopyPlane(const AVFrame *frame, int p, const PlaneGeometry &g, uint8_t *dst) {
    const uint8_t *src = frame->data[p];
    const AVBufferRef *buf = av_frame_get_plane_buffer(const_cast<AVFrame *>(frame), p);
    // The block copy reads the last row to its full line size, so the buffer must reach that far.
    if (buf && src >= buf->data && size_t(buf->data + buf->size - src) >= g.bytes[p]) {
        std::memcpy(dst, src, g.bytes[p]);
        return;
    }
    const size_t step = size_t(frame->linesize[p]);
    const size_t head = step * (g.lines[p] - 1);
    std::memcpy(dst, src, head);
    const int visible = av_image_get_linesize(AVPixelFormat(frame->format), frame->width, p);
    const size_t last = visible > 0 && size_t(visible) < step ? size_t(visible) : step;
    std::memcpy(dst + head, src + head, last);
    // Fills the rest of the last row, so all g.bytes[p] bytes of dst are set: a step of 1984 with
    // 1920 visible bytes gets 64 zeros.
    std::memset(dst + head + last, 0, step - last);
}
