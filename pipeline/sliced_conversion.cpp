/*
 * Makes a libswscale context with a thread count, then passes whole pictures through it by
 * wrapping the caller's planes in frames that last for one call. The context from
 * NewSlicedConversion() belongs to its caller and serves ConvertSliced() calls with the sizes and
 * formats it was made for.
 */
#include "pipeline/sliced_conversion.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

// The planes are the caller's: the references the frames need free nothing.
void KeepData(void *, uint8_t *) {}

// A frame over borrowed planes; libswscale's threaded entry takes its
// pictures as frames with buffers, and would copy planes that have none.
bool BorrowPlanes(AVFrame *f, uint8_t *const data[4], const int linesize[4], int width, int height,
                  AVPixelFormat format) {
    // One byte is enough: the buffer only marks the frame as reference-counted, and the pixels are
    // reached through data and linesize.
    f->buf[0] = av_buffer_create(data[0], 1, KeepData, nullptr, 0);
    if (!f->buf[0]) return false;
    for (int p = 0; p < 4; ++p) {
        f->data[p] = data[p];
        f->linesize[p] = linesize[p];
    }
    f->width = width;
    f->height = height;
    f->format = format;
    return true;
}

} // namespace

SwsContext *NewSlicedConversion(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                                int dstHeight, AVPixelFormat dstFormat, int flags, int threads) {
    SwsContext *sws = sws_alloc_context();
    if (!sws) return nullptr;
    // The options must be in place before sws_init_context() reads them; the first failure ends
    // the chain and the half-made context is freed.
    if (av_opt_set_int(sws, "srcw", srcWidth, 0) < 0 || av_opt_set_int(sws, "srch", srcHeight, 0) < 0 ||
        av_opt_set_int(sws, "src_format", srcFormat, 0) < 0 ||
        av_opt_set_int(sws, "dstw", dstWidth, 0) < 0 || av_opt_set_int(sws, "dsth", dstHeight, 0) < 0 ||
        av_opt_set_int(sws, "dst_format", dstFormat, 0) < 0 ||
        av_opt_set_int(sws, "sws_flags", flags, 0) < 0 ||
        av_opt_set_int(sws, "threads", threads, 0) < 0 || sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

int ConvertSliced(SwsContext *sws, const uint8_t *const srcData[4], const int srcLinesize[4],
                  int srcWidth, int srcHeight, AVPixelFormat srcFormat, uint8_t *dst,
                  int dstStep, int dstWidth, int dstHeight, AVPixelFormat dstFormat) {
    AVFrame *src = av_frame_alloc(), *out = av_frame_alloc();
    uint8_t *srcPlanes[4];
    for (int p = 0; p < 4; ++p) srcPlanes[p] = const_cast<uint8_t *>(srcData[p]);
    // The output is a single packed plane, so the other three pointers and steps are null and
    // zero.
    uint8_t *dstPlanes[4] = {dst};
    const int dstSteps[4] = {dstStep};
    int result = -1;
    if (src && out && BorrowPlanes(src, srcPlanes, srcLinesize, srcWidth, srcHeight, srcFormat) &&
        BorrowPlanes(out, dstPlanes, dstSteps, dstWidth, dstHeight, dstFormat))
        result = sws_scale_frame(sws, out, src) < 0 ? -1 : 1;
    // Reached on success and failure alike: av_frame_free() accepts null, and dropping the buffers
    // calls KeepData(), which leaves the planes alone.
    av_frame_free(&src);
    av_frame_free(&out);
    return result;
}
