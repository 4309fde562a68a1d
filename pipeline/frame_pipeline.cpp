#include "pipeline/frame_pipeline.h"

#include "pipeline/filter_hook.h"
#include "pipeline/output_rows.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstring>

namespace {

// libswscale's vector converters write whole groups of 8 pixels; where the
// row step has no room for a row's last group they leave its pixels (up to 7
// at the right edge) unconverted. So the rows of the output picture are
// rounded up to 8 pixels and 64 bytes, and the row writer copies only the
// W x B bytes of each that the host gets.
constexpr int kOutputRowPixels = 8;
constexpr int kOutputRowAlign = 64;

// Makes a fresh decoder and output picture for a new requested size or
// format. On a size that cannot be allocated the recorded size is forgotten,
// so the next call tries again instead of writing through a missing buffer.
int ChangeOutput(DecodeContext *ctx, int format, int width, int height) {
    if (ReopenDecodeContext(ctx, format) != 1) return -1;
    ctx->outputWidth = width;
    ctx->outputHeight = height;
    const AVPixelFormat fmt = ctx->outputPixFmt;
    AVFrame *pic = ctx->outputPicture;
    int bytes = -1;
    if (av_image_get_buffer_size(fmt, width, height, 1) > 0 && width <= INT_MAX - kOutputRowPixels)
        bytes = av_image_get_buffer_size(fmt, FFALIGN(width, kOutputRowPixels), height, kOutputRowAlign);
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

struct PlaneGeometry {
    int count;
    int lines[4];
    size_t bytes[4];
    size_t total;
};

// The rows each plane of the frame really has, from its pixel format.
bool MeasurePlanes(const AVFrame *frame, PlaneGeometry *g) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) return false;
    g->count = av_pix_fmt_count_planes(AVPixelFormat(frame->format));
    if (g->count < 1 || g->count > 4 || frame->width < 1 || frame->height < 1) return false;
    g->total = 0;
    for (int p = 0; p < g->count; ++p) {
        const bool chroma = p == 1 || p == 2;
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
            ctx->lumaLineSize = 0;
            return false;
        }
        ctx->copyBufferSize = g.total;
    }
    uint8_t *at = ctx->copyBuffer;
    for (int p = 0; p < 4; ++p) {
        ctx->planeCopy->data[p] = p < g.count ? at : nullptr;
        ctx->planeCopy->linesize[p] = p < g.count ? frame->linesize[p] : 0;
        if (p < g.count) at += g.bytes[p];
    }
    ctx->copyPixFmt = AVPixelFormat(frame->format);
    return true;
}

// Copies one plane as a block, padding bytes at the row ends included. Where
// the frame's buffer does not reach to the end of the last row's line size
// (a cropped picture), that row is copied only as far as it is visible.
void CopyPlane(const AVFrame *frame, int p, const PlaneGeometry &g, uint8_t *dst) {
    const uint8_t *src = frame->data[p];
    const AVBufferRef *buf = av_frame_get_plane_buffer(const_cast<AVFrame *>(frame), p);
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
    std::memset(dst + head + last, 0, step - last);
}

int ConvertPlaneCopy(DecodeContext *ctx) {
    SwsContext *sws = sws_getCachedContext(nullptr, ctx->decodedWidth, ctx->decodedHeight,
                                           ctx->copyPixFmt, ctx->outputWidth, ctx->outputHeight,
                                           ctx->outputPixFmt, SWS_FAST_BILINEAR, nullptr, nullptr,
                                           nullptr);
    if (!sws) return -1;
    const int rows = sws_scale(sws, ctx->planeCopy->data, ctx->planeCopy->linesize, 0,
                               ctx->decodedHeight, ctx->outputPicture->data,
                               ctx->outputPicture->linesize);
    sws_freeContext(sws);
    return rows < 0 ? -1 : 1;
}

} // namespace

namespace {

// True when data holds a coded slice (NAL unit types 1 to 5) after a three-
// or four-byte start code.
bool HoldsSlice(const uint8_t *data, unsigned long length) {
    for (unsigned long i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type >= 1 && type <= 5) return true;
    }
    return false;
}

} // namespace

int SendAccessUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    if (length > static_cast<unsigned long>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return AVERROR(EINVAL);
    AVPacket *pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    int ret = av_new_packet(pkt, int(length));
    if (ret >= 0) {
        std::memcpy(pkt->data, data, length);
        ret = avcodec_send_packet(ctx->codecContext, pkt);
    }
    // Parameter sets without a slice are taken in (the decoder keeps them)
    // but reported as invalid data; for us that is data without a picture.
    if (ret == AVERROR_INVALIDDATA && !HoldsSlice(data, length)) ret = 0;
    av_packet_free(&pkt);
    return ret;
}

int DecodeAndConvert(DecodeContext *ctx, int format, const uint8_t *data, unsigned long length,
                     int width, int height, unsigned char flags, DeinterlaceFilter **filterSlot,
                     unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    if (!ctx || ctx->isOpen != 1 || !data || length == 0 || !output) return -1;

    if (width != ctx->outputWidth || height != ctx->outputHeight || format != ctx->outputFormat ||
        !ctx->outputBuffer) {
        if (ChangeOutput(ctx, format, width, height) != 1) return -1;
    }

    if (SendAccessUnit(ctx, data, length) < 0) return -1;
    AVFrame *frame = ctx->decodedFrame;
    const int got = avcodec_receive_frame(ctx->codecContext, frame);
    if (got == AVERROR(EAGAIN)) return 1;
    if (got < 0) return -1;

    // The frame describes its own planes; the codec context may already
    // describe a later picture, or a size the frame does not have.
    ctx->decodedWidth = frame->width;
    ctx->decodedHeight = frame->height;
    if (widthOut) *widthOut = static_cast<unsigned short>(frame->width);
    if (heightOut) *heightOut = static_cast<unsigned short>(frame->height);

    PlaneGeometry g;
    int result = -1;
    if (MeasurePlanes(frame, &g) && EnsureCopyBuffer(ctx, frame, g)) {
        for (int p = 0; p < g.count; ++p) CopyPlane(frame, p, g, ctx->planeCopy->data[p]);
        RunFilterHook(ctx, flags, filterSlot);
        result = ConvertPlaneCopy(ctx);
        if (result == 1) WriteOutputRows(ctx, flags, output);
    }
    av_frame_unref(frame);
    return result;
}
