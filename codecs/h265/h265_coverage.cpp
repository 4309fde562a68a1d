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

// The marks of a block lie on its rows 3 and 4, in columns 3 and 4 and (where
// the picture is wider than the block's first 8 columns) 11 and 12. Each
// value is the block's base moved by an eighth of the sample range times
// these: neighbours across and down differ by two eighths or more, the four
// in columns 3 and 4 by one or more.
constexpr uint32_t kRow3[4] = {0, 5, 2, 7}; // columns 3, 4, 11, 12
constexpr uint32_t kRow4[4] = {6, 3, 4, 1};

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

// The bases of a row of blocks: the first block's drawn for the picture and
// row, each next one an odd step on. A mark takes the base's top bits.
uint32_t RowBase(uint32_t draw, int by) { return Mix(draw ^ Mix(uint32_t(by) * 0x9E3779B9U)); }
constexpr uint32_t kColumnStep = 0x6C8E9CF5U;

// What the marks need of a frame's luma plane.
struct Luma {
    uint8_t *plane; // sample (0, 0) of the buffer, before any cropping
    ptrdiff_t linesize;
    int bytes;      // per sample: 1 or 2
    int depth;      // bits per sample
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
    // FFmpeg crops a picture by moving its plane pointers into the buffer:
    // the samples before them are the cropped rows and columns.
    const ptrdiff_t skipped = frame->data[0] - buf->data;
    const ptrdiff_t top = skipped / linesize, leftBytes = skipped % linesize;
    if (leftBytes % bytes) return false;
    const ptrdiff_t left = leftBytes / bytes;
    if (left + frame->width > linesize / bytes) return false;
    // The buffer holds every row shown, each linesize bytes.
    if (top + frame->height > ptrdiff_t(buf->size) / linesize) return false;
    luma->plane = buf->data;
    luma->linesize = linesize;
    luma->bytes = bytes;
    luma->depth = c.depth;
    luma->left = int(left);
    luma->top = int(top);
    luma->width = frame->width;
    luma->height = frame->height;
    return true;
}

// The value of a block's mark an eighths of the range above its base.
struct MarkValues {
    uint32_t v, eighth, mask;
    MarkValues(uint32_t base, int depth)
        : v(base >> (32 - depth)), eighth(1u << (depth - 3)), mask((1u << depth) - 1) {}
    uint32_t operator()(uint32_t eighths) const { return (v + eighths * eighth) & mask; }
};

template <typename T> T *RowOf(const Luma &l, int y) {
    return reinterpret_cast<T *>(l.plane + ptrdiff_t(y) * l.linesize);
}

// Marks every block of the whole buffer (not cropped yet) whose rows 3 and
// 4 lie in the picture.
template <typename T> void MarkBlocks(const Luma &l, uint32_t draw) {
    for (int y0 = 0; y0 + 4 < l.height; y0 += kBlock) {
        T *r3 = RowOf<T>(l, y0 + 3), *r4 = RowOf<T>(l, y0 + 4);
        uint32_t base = RowBase(draw, y0 / kBlock);
        for (int x0 = 0; x0 + 4 < l.width; x0 += kBlock, base += kColumnStep) {
            const MarkValues m(base, l.depth);
            r3[x0 + 3] = T(m(kRow3[0]));
            r3[x0 + 4] = T(m(kRow3[1]));
            r4[x0 + 3] = T(m(kRow4[0]));
            r4[x0 + 4] = T(m(kRow4[1]));
            if (x0 + 12 >= l.width) continue;
            r3[x0 + 11] = T(m(kRow3[2]));
            r3[x0 + 12] = T(m(kRow3[3]));
            r4[x0 + 11] = T(m(kRow4[2]));
            r4[x0 + 12] = T(m(kRow4[3]));
        }
    }
}

// Whether a block shown still holds every mark it has in the part shown. A
// block judged has its four marks in columns 3 and 4 shown; one the
// cropping cuts through further is not judged. (A mark shown was written:
// the part shown lies in the picture.)
template <typename T> bool AnyBlockUntouched(const Luma &l, uint32_t draw) {
    const int right = l.left + l.width, bottom = l.top + l.height;
    for (int y0 = l.top / kBlock * kBlock; y0 + 4 < bottom; y0 += kBlock) {
        if (y0 + 3 < l.top) continue;
        const T *r3 = RowOf<T>(l, y0 + 3), *r4 = RowOf<T>(l, y0 + 4);
        const int x00 = l.left / kBlock * kBlock;
        uint32_t base = RowBase(draw, y0 / kBlock) + uint32_t(x00 / kBlock) * kColumnStep;
        for (int x0 = x00; x0 + 4 < right; x0 += kBlock, base += kColumnStep) {
            if (x0 + 3 < l.left) continue;
            // Nearly every block of a picture fails at the first mark.
            const MarkValues m(base, l.depth);
            if (r3[x0 + 3] != m(kRow3[0]) || r3[x0 + 4] != m(kRow3[1]) || r4[x0 + 3] != m(kRow4[0]) ||
                r4[x0 + 4] != m(kRow4[1]))
                continue;
            if (x0 + 12 >= right || (r3[x0 + 11] == m(kRow3[2]) && r3[x0 + 12] == m(kRow3[3]) &&
                                     r4[x0 + 11] == m(kRow4[2]) && r4[x0 + 12] == m(kRow4[3])))
                return true;
        }
    }
    return false;
}

// The decoder's opaque while the pictures it takes buffers for are marked
// (FFmpeg hands it on to its frame threads with every packet).
const char kWatching = 1;

int GetMarkedBuffer(AVCodecContext *decoder, AVFrame *frame, int flags) {
    const int got = avcodec_default_get_buffer2(decoder, frame, flags);
    if (got < 0) return got;
    frame->opaque = nullptr;
    if (decoder->opaque != &kWatching) return got;
    Luma l;
    // A new buffer is not cropped yet: all of it is the picture.
    if (!LumaOf(frame, &l) || l.left != 0 || l.top != 0) return got;
    uint32_t draw = 0;
    while (draw == 0) draw = Mix(g_draws.fetch_add(1, std::memory_order_relaxed) + 1);
    if (l.bytes == 1) MarkBlocks<uint8_t>(l, draw);
    else MarkBlocks<uint16_t>(l, draw);
    frame->opaque = reinterpret_cast<void *>(uintptr_t(draw));
    return got;
}

} // namespace

void WatchH265Pictures(AVCodecContext *decoder, bool on) {
    decoder->opaque = on ? const_cast<char *>(&kWatching) : nullptr;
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
    return l.bytes == 1 ? AnyBlockUntouched<uint8_t>(l, draw) : AnyBlockUntouched<uint16_t>(l, draw);
}
