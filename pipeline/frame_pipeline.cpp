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

// libswscale's matrix for a stream's signalled one. Streams that say nothing
// (or name one of the BT.601 forms) keep libswscale's default, BT.601.
int SwsMatrixOf(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;
    }
}

// Converts with the matrix and range the picture signals. A picture that
// signals neither another matrix nor full range is converted exactly as
// libswscale does by default (the yuvj formats already count as full range
// there).
void FollowSignalledColours(SwsContext *sws, AVColorSpace space, AVColorRange range) {
    const int matrix = SwsMatrixOf(space);
    if (matrix == SWS_CS_DEFAULT && range != AVCOL_RANGE_JPEG) return;
    int *inverse, *table, srcRange, dstRange, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness,
                                 &contrast, &saturation) < 0)
        return;
    if (range == AVCOL_RANGE_JPEG) srcRange = 1;
    sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), srcRange, table, dstRange,
                             brightness, contrast, saturation);
}

int ConvertPlaneCopy(DecodeContext *ctx) {
    SwsContext *sws = sws_getCachedContext(nullptr, ctx->decodedWidth, ctx->decodedHeight,
                                           ctx->copyPixFmt, ctx->outputWidth, ctx->outputHeight,
                                           ctx->outputPixFmt, SWS_FAST_BILINEAR, nullptr, nullptr,
                                           nullptr);
    if (!sws) return -1;
    FollowSignalledColours(sws, ctx->copyColorSpace, ctx->copyColorRange);
    const int rows = sws_scale(sws, ctx->planeCopy->data, ctx->planeCopy->linesize, 0,
                               ctx->decodedHeight, ctx->outputPicture->data,
                               ctx->outputPicture->linesize);
    sws_freeContext(sws);
    return rows < 0 ? -1 : 1;
}

} // namespace

namespace {

// Where the first coded slice (NAL unit types 1 to 5) of data begins, at its
// three- or four-byte start code; length when there is none.
unsigned long FirstSliceAt(const uint8_t *data, unsigned long length) {
    for (unsigned long i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type >= 1 && type <= 5) return i > 0 && data[i - 1] == 0 ? i - 1 : i;
    }
    return length;
}

bool HoldsSlice(const uint8_t *data, unsigned long length) {
    return FirstSliceAt(data, length) < length;
}

} // namespace

int SendAccessUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    if (length > static_cast<unsigned long>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return AVERROR(EINVAL);
    // New data after a drain that was not taken to its end: the decoder
    // takes packets again once its drain is abandoned.
    if (ctx->draining) {
        avcodec_flush_buffers(ctx->codecContext);
        ctx->draining = 0;
    }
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

int SendParameterSets(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    const unsigned long head = FirstSliceAt(data, length);
    return head > 0 ? SendAccessUnit(ctx, data, head) : 0;
}

namespace {

// Checks what every writing call needs and makes the output picture for the
// requested size and format if it changed. 1 or -1.
int PrepareOutput(DecodeContext *ctx, int format, int width, int height, const uint8_t *output) {
    if (!ctx || ctx->isOpen != 1 || !output) return -1;
    if (width != ctx->outputWidth || height != ctx->outputHeight || format != ctx->outputFormat ||
        !ctx->outputBuffer)
        return ChangeOutput(ctx, format, width, height);
    return 1;
}

// Converts the plane copy and writes it into the host's buffer.
int ConvertAndWrite(DecodeContext *ctx, unsigned char flags, uint8_t *output) {
    if (ConvertPlaneCopy(ctx) != 1) return -1;
    WriteOutputRows(ctx, flags, output);
    ctx->pictureWritten = 1;
    return 1;
}

// The decoded frame from its planes to the host's buffer: size reported,
// planes copied, filter run, converted, rows written. 1 or -1.
int WriteDecodedFrame(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot,
                      unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    AVFrame *frame = ctx->decodedFrame;
    // The frame describes its own planes; the codec context may already
    // describe a later picture, or a size the frame does not have.
    ctx->decodedWidth = frame->width;
    ctx->decodedHeight = frame->height;
    if (widthOut) *widthOut = static_cast<unsigned short>(frame->width);
    if (heightOut) *heightOut = static_cast<unsigned short>(frame->height);

    PlaneGeometry g;
    int result = -1;
    if (MeasurePlanes(frame, &g) && EnsureCopyBuffer(ctx, frame, g)) {
        ctx->copyColorSpace = frame->colorspace;
        ctx->copyColorRange = frame->color_range;
        for (int p = 0; p < g.count; ++p) CopyPlane(frame, p, g, ctx->planeCopy->data[p]);
        ctx->filterHolds = RunFilterHook(ctx, flags, filterSlot) ? 1 : 0;
        result = ConvertAndWrite(ctx, flags, output);
    }
    av_frame_unref(frame);
    return result;
}

} // namespace

int DecodeAndConvert(DecodeContext *ctx, int format, const uint8_t *data, unsigned long length,
                     int width, int height, unsigned char flags, DeinterlaceFilter **filterSlot,
                     unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    if (ctx) ctx->pictureWritten = 0;
    if (!data || length == 0 || PrepareOutput(ctx, format, width, height, output) != 1) return -1;

    if (SendAccessUnit(ctx, data, length) < 0) return -1;
    const int got = avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame);
    if (got == AVERROR(EAGAIN)) return 1;
    if (got < 0) return -1;
    return WriteDecodedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
}

int FlushAndConvert(DecodeContext *ctx, int format, int width, int height, unsigned char flags,
                    DeinterlaceFilter **filterSlot, unsigned short *widthOut,
                    unsigned short *heightOut, uint8_t *output) {
    if (ctx) ctx->pictureWritten = 0;
    if (PrepareOutput(ctx, format, width, height, output) != 1) return -1;

    if (!ctx->draining) {
        const int sent = avcodec_send_packet(ctx->codecContext, nullptr);
        if (sent < 0 && sent != AVERROR_EOF) return -1;
        ctx->draining = 1;
    }
    const int got = avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame);
    if (got >= 0) return WriteDecodedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
    if (got != AVERROR_EOF) return -1;

    // The decoder is empty; the filter may still hold the last picture.
    if (ctx->filterHolds && (flags & kFlagDeinterlace) && FlushFilterHook(ctx, filterSlot)) {
        ctx->filterHolds = 0;
        if (widthOut) *widthOut = static_cast<unsigned short>(ctx->decodedWidth);
        if (heightOut) *heightOut = static_cast<unsigned short>(ctx->decodedHeight);
        return ConvertAndWrite(ctx, flags, output);
    }
    // Nothing is left: the decoder takes a new stream from here.
    ctx->filterHolds = 0;
    avcodec_flush_buffers(ctx->codecContext);
    // The next stream's parameter sets say how much it reorders.
    ctx->codecContext->has_b_frames = 0;
    ctx->draining = 0;
    return 0;
}
