#include "codecs/h265/h265_coverage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int kBlock = 16;

// The marks of a block: column, row, and the eighth of the sample range the
// value is moved by. Neighbours across and down differ by at least two
// eighths; the four in columns 3 and 4 (all a block at the right edge of an
// 8-wide picture column keeps) by at least one.
struct Mark {
    int x, y, eighth;
};
constexpr Mark kMarks[] = {{3, 3, 0}, {4, 3, 5}, {11, 3, 2}, {12, 3, 7},
                           {3, 4, 6}, {4, 4, 3}, {11, 4, 4}, {12, 4, 1}};

// A picture's draw, nonzero, carried in the frame's opaque (which FFmpeg
// copies with the frame's other properties to every reference of it).
std::atomic<uint32_t> g_draws{0};

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// What the marks need of a frame's luma plane.
struct Luma {
    uint8_t *plane; // sample (0, 0) of the buffer, before any cropping
    ptrdiff_t linesize;
    int bytes;      // per sample: 1 or 2
    uint32_t range; // 1 << bit depth
    // The part of the buffer the frame shows, in samples.
    int left, top, width, height;
};

// The luma plane of a decoded frame with one sample per 1 or 2 bytes in
// plane 0 and the frame's first buffer holding it whole; false for anything
// else (such frames are not marked).
bool LumaOf(const AVFrame *frame, Luma *luma) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL |
                           AV_PIX_FMT_FLAG_BE)))
        return false;
    const AVComponentDescriptor &c = d->comp[0];
    const int bytes = c.depth > 8 ? 2 : 1;
    if (c.plane != 0 || c.offset != 0 || c.shift != 0 || c.step != bytes || c.depth < 8 || c.depth > 16)
        return false;
    const AVBufferRef *buf = frame->buf[0];
    if (!buf || !frame->data[0] || frame->width <= 0 || frame->height <= 0 || frame->linesize[0] <= 0 ||
        frame->data[0] < buf->data)
        return false;
    const ptrdiff_t linesize = frame->linesize[0];
    if (ptrdiff_t(frame->width) > linesize / bytes) return false;
    // FFmpeg crops a picture by moving its plane pointers into the buffer:
    // the samples before them are the cropped rows and columns.
    const ptrdiff_t skipped = frame->data[0] - buf->data;
    const ptrdiff_t top = skipped / linesize, leftBytes = skipped % linesize;
    if (leftBytes % bytes) return false;
    const ptrdiff_t left = leftBytes / bytes;
    if (left + frame->width > linesize / bytes) return false;
    // The buffer holds every row shown, each linesize bytes.
    const ptrdiff_t rows = top + frame->height;
    if (rows > ptrdiff_t(buf->size) / linesize) return false;
    luma->plane = buf->data;
    luma->linesize = linesize;
    luma->bytes = bytes;
    luma->range = 1u << c.depth;
    luma->left = int(left);
    luma->top = int(top);
    luma->width = frame->width;
    luma->height = frame->height;
    return true;
}

uint32_t MarkValue(const Luma &l, uint32_t base, const Mark &m) {
    return (base + uint32_t(m.eighth) * (l.range >> 3)) & (l.range - 1);
}

uint32_t BlockBase(uint32_t draw, int bx, int by) {
    return Mix(draw ^ Mix(uint32_t(by) * 0x9E3779B9U + uint32_t(bx)));
}

uint32_t SampleAt(const Luma &l, int x, int y) {
    const uint8_t *row = l.plane + ptrdiff_t(y) * l.linesize;
    return l.bytes == 1 ? row[x] : reinterpret_cast<const uint16_t *>(row)[x];
}

void SetSample(const Luma &l, int x, int y, uint32_t v) {
    uint8_t *row = l.plane + ptrdiff_t(y) * l.linesize;
    if (l.bytes == 1) row[x] = uint8_t(v);
    else reinterpret_cast<uint16_t *>(row)[x] = uint16_t(v);
}

// Whether (x, y) of the buffer lies in the part given (the whole picture
// when marking, the part shown when checking).
bool Inside(const Luma &l, int x, int y) {
    return x >= l.left && x < l.left + l.width && y >= l.top && y < l.top + l.height;
}

int GetMarkedBuffer(AVCodecContext *decoder, AVFrame *frame, int flags) {
    const int got = avcodec_default_get_buffer2(decoder, frame, flags);
    if (got < 0) return got;
    frame->opaque = nullptr;
    Luma l;
    // A new buffer is not cropped yet: all of it is the picture.
    if (!LumaOf(frame, &l) || l.left != 0 || l.top != 0) return got;
    uint32_t draw = 0;
    while (draw == 0) draw = Mix(g_draws.fetch_add(1, std::memory_order_relaxed) + 1);
    const int columns = (l.width + kBlock - 1) / kBlock, rows = (l.height + kBlock - 1) / kBlock;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            const uint32_t base = BlockBase(draw, bx, by);
            for (const Mark &m : kMarks) {
                const int x = bx * kBlock + m.x, y = by * kBlock + m.y;
                if (Inside(l, x, y)) SetSample(l, x, y, MarkValue(l, base, m));
            }
        }
    frame->opaque = reinterpret_cast<void *>(uintptr_t(draw));
    return got;
}

} // namespace

void MarkH265PictureBuffers(AVCodecContext *decoder) {
    decoder->get_buffer2 = GetMarkedBuffer;
    // The allocator is safe on the decoder's threads; without saying so,
    // this FFmpeg would have each thread wait for the caller's thread to
    // take its buffers.
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

bool H265PictureLeftUndecoded(const AVFrame *frame) {
    const uint32_t draw = uint32_t(reinterpret_cast<uintptr_t>(frame->opaque));
    Luma l;
    if (draw == 0 || !LumaOf(frame, &l)) return false;
    const int bx0 = l.left / kBlock, by0 = l.top / kBlock;
    const int bx1 = (l.left + l.width - 1) / kBlock, by1 = (l.top + l.height - 1) / kBlock;
    for (int by = by0; by <= by1; ++by)
        for (int bx = bx0; bx <= bx1; ++bx) {
            const int x0 = bx * kBlock, y0 = by * kBlock;
            // A block judged has at least its four marks in columns 3 and 4
            // shown: one the cropping cuts through further is not judged.
            if (!Inside(l, x0 + 3, y0 + 3) || !Inside(l, x0 + 4, y0 + 4)) continue;
            const uint32_t base = BlockBase(draw, bx, by);
            bool untouched = true;
            for (const Mark &m : kMarks) {
                const int x = x0 + m.x, y = y0 + m.y;
                if (Inside(l, x, y) && SampleAt(l, x, y) != MarkValue(l, base, m)) {
                    untouched = false;
                    break;
                }
            }
            if (untouched) return true;
        }
    return false;
}
