#include "pipeline/frame_pipeline.h"

#include "decoder/codec_ops.h"
#include "decoder/reorder_tracker.h"
#include "deinterlace/deinterlace_filter.h"
#include "pipeline/conversion_colours.h"
#include "pipeline/decoder_threads.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/filter_hook.h"
#include "pipeline/output_rows.h"
#include "pipeline/row_kernels.h"
#include "pipeline/sliced_conversion.h"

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
    if (ImageBufferSizeQuietly(fmt, width, height, 1) > 0 && width <= INT_MAX - kOutputRowPixels)
        bytes = ImageBufferSizeQuietly(fmt, FFALIGN(width, kOutputRowPixels), height, kOutputRowAlign);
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

// The planes a picture is converted from: the decoder's frame, the filter's
// own planes, or the plane copy the filter worked on in place.
struct SourcePicture {
    const uint8_t *data[4];
    int linesize[4];
    int width, height;
    AVPixelFormat format;
    AVColorSpace colorSpace;
    AVColorRange colorRange;
};

SourcePicture SourceOf(const AVFrame *planes, int width, int height, AVPixelFormat format,
                       AVColorSpace space, AVColorRange range) {
    SourcePicture s{};
    for (int p = 0; p < 4; ++p) {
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

// The context's conversion context for src rows of the source converted to
// dstRows rows of the output on `threads` threads, made only when that
// differs from the last conversion's. A change of colours makes a fresh
// context rather than re-applying details to the kept one, so every picture
// is converted exactly as a context made for it alone would. Null if none can
// be made.
SwsContext *ConversionContext(DecodeContext *ctx, const SourcePicture &src, int srcRows, int dstRows,
                              int threads = 1) {
    const ConversionKey key{src.width,        srcRows,        src.format,
                            ctx->outputWidth, dstRows,        ctx->outputPixFmt,
                            SwsMatrixOf(src.colorSpace), src.colorRange == AVCOL_RANGE_JPEG,
                            threads};
    const ConversionKey &kept = ctx->swsKey;
    if (ctx->swsContext && kept.srcWidth == key.srcWidth && kept.srcHeight == key.srcHeight &&
        kept.srcFormat == key.srcFormat && kept.dstWidth == key.dstWidth &&
        kept.dstHeight == key.dstHeight && kept.dstFormat == key.dstFormat &&
        kept.matrix == key.matrix && kept.fullRange == key.fullRange && kept.threads == key.threads)
        return ctx->swsContext;
    sws_freeContext(ctx->swsContext);
    ctx->swsContext =
        threads > 1 ? NewSlicedConversion(src.width, srcRows, src.format, ctx->outputWidth, dstRows,
                                          ctx->outputPixFmt, ctx->swsFlags, threads)
                    : sws_getCachedContext(nullptr, src.width, srcRows, src.format, ctx->outputWidth,
                                           dstRows, ctx->outputPixFmt, ctx->swsFlags, nullptr,
                                           nullptr, nullptr);
    ctx->swsKey = ctx->swsContext ? key : ConversionKey{};
    if (ctx->swsContext) FollowSignalledColours(ctx->swsContext, src.colorSpace, src.colorRange);
    return ctx->swsContext;
}

// Converts `rows` rows of src from row `first` on, as a picture of its own,
// into rows `step` bytes apart from dst. 1 or -1.
int ConvertRows(SwsContext *sws, const SourcePicture &src, int first, int rows, uint8_t *dst, ptrdiff_t step) {
    const uint8_t *planes[4] = {};
    for (int p = 0; p < 4 && src.data[p]; ++p) {
        const int row = (p == 1 || p == 2) ? first / 2 : first; // 4:2:0 chroma
        planes[p] = src.data[p] + ptrdiff_t(row) * src.linesize[p];
    }
    uint8_t *out[4] = {dst};
    const int steps[4] = {int(step)};
    return sws_scale(sws, planes, src.linesize, 0, rows, out, steps) < 0 ? -1 : 1;
}

// libswscale converts 8-bit 4:2:0 pictures kept at their size (an even
// number of rows) with its row-by-row YUV-to-RGB converter: each output row
// comes from its own luma row and chroma row r / 2 and nothing is carried
// from row to row. Rows converted in bands, as pictures of their own, are
// then byte for byte the rows of the whole picture.
bool ConvertsRowByRow(const DecodeContext *ctx, const SourcePicture &src) {
    // (yuvj420p pictures come here as their plain twin)
    return src.format == AV_PIX_FMT_YUV420P && src.width == ctx->outputWidth &&
           src.height == ctx->outputHeight && src.height % 2 == 0;
}

// libswscale's vector converters write whole groups of 8 or 16 pixels and,
// where the row step leaves no room for a row's last group, skip it. Rows of
// a multiple of 16 pixels are written exactly, with nothing skipped and
// nothing past their end, so they can be converted straight into the host's
// rows, whatever their order and step.
bool RowsConvertExactly(const DecodeContext *ctx) {
    return ctx->outputWidth % 16 == 0;
}

// The rows of the picture that are a run in the host's buffer: the whole
// picture, or with the fields bit each half; row `first` + k goes to host
// row `dest` + k x `step`.
struct RowRun {
    int first, rows, dest, step;
};

int RowRuns(const DecodeContext *ctx, unsigned char flags, RowRun runs[2]) {
    const int H = ctx->outputHeight;
    const int n = (flags & kFlagFields) ? 2 : 1;
    const int rows = H / n;
    for (int i = 0; i < n; ++i) {
        const int first = i * rows;
        const int dest = DestinationRow(first, H, flags);
        const int step = rows > 1 ? DestinationRow(first + 1, H, flags) - dest : 1;
        runs[i] = {first, rows, dest, step};
    }
    return n;
}

// The largest even band of at most 32 rows that divides a run of `rows`,
// or 0 when only bands too small to be worth their calls would.
int BandRowsFor(int rows) {
    for (int band = 32; band >= 8; band -= 2)
        if (rows % band == 0) return band;
    return 0;
}

uint8_t *HostRow(const DecodeContext *ctx, uint8_t *output, int row) {
    return output + size_t(row) * size_t(ctx->outputWidth) * size_t(ctx->bytesPerPixel);
}

// The band of a run that lies k-th in the host's buffer, counted from the
// buffer's start: rows are written from its start to its end whatever the
// layout's row order, the direction the processor's write streams follow best.
struct Band {
    int first; // source row
    int dest;  // host row of `first`
};

Band BandAt(const RowRun &run, int band, int k) {
    const int bands = run.rows / band;
    const int b = run.step > 0 ? k : bands - 1 - k;
    return {run.first + b * band, run.dest + b * band * run.step};
}

// Each run converted straight into the host's rows: in one call for the
// whole picture, else in bands of rows taken in the host buffer's order.
int ConvertIntoHost(DecodeContext *ctx, const SourcePicture &src, const RowRun *runs, int n, int band,
                    uint8_t *output) {
    const ptrdiff_t rowBytes = ptrdiff_t(ctx->outputWidth) * ctx->bytesPerPixel;
    if (!band) {
        SwsContext *sws = ConversionContext(ctx, src, src.height, ctx->outputHeight);
        if (!sws) return -1;
        uint8_t *out[4] = {HostRow(ctx, output, runs[0].dest)};
        const int steps[4] = {int(runs[0].step * rowBytes)};
        return sws_scale(sws, src.data, src.linesize, 0, src.height, out, steps) < 0 ? -1 : 1;
    }
    SwsContext *sws = ConversionContext(ctx, src, band, band);
    if (!sws) return -1;
    for (int k = 0; k < runs[0].rows / band; ++k) {
        for (int i = 0; i < n; ++i) {
            const Band b = BandAt(runs[i], band, k);
            if (ConvertRows(sws, src, b.first, band, HostRow(ctx, output, b.dest), runs[i].step * rowBytes) != 1)
                return -1;
        }
    }
    return 1;
}

// Each run converted a band of rows at a time into the top of the output
// picture, which stays in cache, and written from there into the host's rows,
// mirrored as the layout asks, in the host buffer's order.
int ConvertInBands(DecodeContext *ctx, const SourcePicture &src, const RowRun *runs, int n, int band,
                   bool mirrored, uint8_t *output) {
    SwsContext *sws = ConversionContext(ctx, src, band, band);
    if (!sws) return -1;
    const AVFrame *pic = ctx->outputPicture;
    for (int k = 0; k < runs[0].rows / band; ++k) {
        for (int i = 0; i < n; ++i) {
            const Band b = BandAt(runs[i], band, k);
            if (ConvertRows(sws, src, b.first, band, pic->data[0], pic->linesize[0]) != 1) return -1;
            for (int j = 0; j < band; ++j) {
                const int row = runs[i].step > 0 ? j : band - 1 - j;
                WriteRow(pic->data[0] + ptrdiff_t(row) * pic->linesize[0],
                         HostRow(ctx, output, b.dest + row * runs[i].step), ctx->outputWidth,
                         ctx->bytesPerPixel, mirrored);
            }
        }
    }
    return 1;
}

// The 4:2:0 converter makes each pair of pixels from its two luma samples and
// their one chroma sample, with nothing carried along the row, so the rows of
// a picture whose planes are mirrored are the picture's rows mirrored, byte
// for byte, wherever the row is a whole number of pairs and of the vector
// converter's groups (RowsConvertExactly). Mirroring the band's planes, half
// the bytes of its RGB rows, in the output picture, which lies unused on this
// road and stays in cache, lets the band be converted straight into the
// host's rows.
bool MirrorsThroughPlanes(const DecodeContext *ctx, const SourcePicture &src, int band) {
    // The band's planes take 2 x band rows of the output picture.
    return RowsConvertExactly(ctx) && src.width % 2 == 0 && 2 * band <= ctx->outputHeight;
}

int ConvertMirroredPlanes(DecodeContext *ctx, const SourcePicture &src, const RowRun *runs, int n,
                          int band, uint8_t *output) {
    SwsContext *sws = ConversionContext(ctx, src, band, band);
    if (!sws) return -1;
    const ptrdiff_t rowBytes = ptrdiff_t(ctx->outputWidth) * ctx->bytesPerPixel;
    // The band's planes, one after the other in rows of the output picture's
    // step: band luma rows, then band / 2 rows of each chroma plane.
    const int step = ctx->outputPicture->linesize[0];
    uint8_t *const scratch = ctx->outputPicture->data[0];
    uint8_t *const planes[3] = {scratch, scratch + ptrdiff_t(band) * step,
                                scratch + ptrdiff_t(band + band / 2) * step};
    SourcePicture mirrored = src;
    for (int p = 0; p < 4; ++p) {
        mirrored.data[p] = p < 3 ? planes[p] : nullptr;
        mirrored.linesize[p] = p < 3 ? step : 0;
    }
    for (int k = 0; k < runs[0].rows / band; ++k) {
        for (int i = 0; i < n; ++i) {
            const Band b = BandAt(runs[i], band, k);
            for (int p = 0; p < 3; ++p) {
                const int rows = p ? band / 2 : band;
                const int first = p ? b.first / 2 : b.first;
                const int width = p ? src.width / 2 : src.width;
                for (int r = 0; r < rows; ++r)
                    rowkernels::MirrorRow(src.data[p] + ptrdiff_t(first + r) * src.linesize[p],
                                          planes[p] + ptrdiff_t(r) * step, width, 1);
            }
            uint8_t *dst = HostRow(ctx, output, b.dest);
            if (ConvertRows(sws, mirrored, 0, band, dst, runs[i].step * rowBytes) != 1) return -1;
        }
    }
    return 1;
}

// The whole picture converted into the output picture, whose rows are padded
// for libswscale's groups, and its rows copied into the host's buffer.
int ConvertThroughOutputPicture(DecodeContext *ctx, const SourcePicture &src, unsigned char flags,
                                uint8_t *output) {
    SwsContext *sws = ConversionContext(ctx, src, src.height, ctx->outputHeight);
    if (!sws) return -1;
    if (sws_scale(sws, src.data, src.linesize, 0, src.height, ctx->outputPicture->data,
                  ctx->outputPicture->linesize) < 0)
        return -1;
    WriteOutputRows(ctx, flags, output);
    return 1;
}

// The whole picture converted on the context's threads: straight into the
// host's rows where they are one run written exactly, else into the output
// picture and its rows copied from there.
int ConvertOnThreads(DecodeContext *ctx, const SourcePicture &src, unsigned char flags,
                     const RowRun &run, bool intoHost, int threads, uint8_t *output) {
    SwsContext *sws = ConversionContext(ctx, src, src.height, ctx->outputHeight, threads);
    if (!sws) return -1;
    const int rowBytes = ctx->outputWidth * ctx->bytesPerPixel;
    uint8_t *dst = intoHost ? HostRow(ctx, output, run.dest) : ctx->outputPicture->data[0];
    const int step = intoHost ? run.step * rowBytes : ctx->outputPicture->linesize[0];
    if (ConvertSliced(sws, src.data, src.linesize, src.width, src.height, src.format, dst, step,
                      ctx->outputWidth, ctx->outputHeight, ctx->outputPixFmt) != 1)
        return -1;
    if (!intoHost) WriteOutputRows(ctx, flags, output);
    return 1;
}

// Converts src to the output size and format and writes it into the host's
// buffer in the layout of flags, by the shortest road that gives the same
// bytes. The host's buffer is only written, never read. 1 or -1.
int ConvertPicture(DecodeContext *ctx, const SourcePicture &src, unsigned char flags, uint8_t *output) {
    const int threads = ConversionThreadsFor(ctx->decoderThreads);
    RowRun runs[2];
    const int n = RowRuns(ctx, flags, runs);
    const bool mirrored = RowOrderOf(flags).mirrored;
    // With threads the whole picture is one conversion, which libswscale
    // shares out among them.
    if (threads > 1) {
        const bool intoHost = !mirrored && n == 1 && RowsConvertExactly(ctx);
        return ConvertOnThreads(ctx, src, flags, runs[0], intoHost, threads, output);
    }
    // Runs converted apart from each other must be even (chroma rows are
    // shared by pairs of rows) and come from the row-by-row converter; the
    // halves of an odd height, or odd halves, go through the output picture.
    const bool rowByRow = (n == 1 || runs[0].rows % 2 == 0) && ConvertsRowByRow(ctx, src);
    const int band = rowByRow ? BandRowsFor(runs[0].rows) : 0;
    // The whole picture in one call; halves in bands, or whole when no band
    // divides them.
    if (!mirrored && RowsConvertExactly(ctx) && (n == 1 || rowByRow))
        return ConvertIntoHost(ctx, src, runs, n, n == 1 ? 0 : band ? band : runs[0].rows, output);
    if (band && mirrored && MirrorsThroughPlanes(ctx, src, band))
        return ConvertMirroredPlanes(ctx, src, runs, n, band, output);
    if (band) return ConvertInBands(ctx, src, runs, n, band, mirrored, output);
    return ConvertThroughOutputPicture(ctx, src, flags, output);
}

} // namespace

namespace {

// Where the first picture data of data begins, by the syntax of the codec the
// context decodes; length when there is none.
unsigned long FirstPictureAt(const DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    return codec ? codec->firstPictureAt(data, length) : 0;
}

bool HoldsPicture(const DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    return FirstPictureAt(ctx, data, length) < length;
}

} // namespace

namespace {

// More than any stream's parameter sets and SEI between two pictures.
constexpr size_t kMaxHeldUnits = 1 << 20;

// Keeps units without a slice for the next packet. 0, or a negative AVERROR.
int HoldUnits(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    if (length > kMaxHeldUnits) return AVERROR(EINVAL);
    // Units that pile up without a picture ever following are dropped,
    // oldest first, rather than kept without bound.
    if (ctx->heldUnitsSize + length > kMaxHeldUnits) ctx->heldUnitsSize = 0;
    const size_t need = ctx->heldUnitsSize + length;
    if (need > ctx->heldUnitsCapacity) {
        const size_t capacity = need < 4096 ? 4096 : need * 2 > kMaxHeldUnits ? kMaxHeldUnits : need * 2;
        uint8_t *grown = static_cast<uint8_t *>(av_realloc(ctx->heldUnits, capacity));
        if (!grown) return AVERROR(ENOMEM);
        ctx->heldUnits = grown;
        ctx->heldUnitsCapacity = capacity;
    }
    std::memcpy(ctx->heldUnits + ctx->heldUnitsSize, data, length);
    ctx->heldUnitsSize = need;
    return 0;
}

} // namespace

int SendAccessUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    if (length > static_cast<unsigned long>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) - kMaxHeldUnits)
        return AVERROR(EINVAL);
    // New data after a drain that was not taken to its end: the decoder
    // takes packets again once its drain is abandoned.
    if (ctx->draining) {
        avcodec_flush_buffers(ctx->codecContext);
        ResetReorderTracker(ctx->reorder);
        ctx->draining = 0;
    }
    const ReorderPlan plan = PlanAccessUnit(ctx->reorder, data, length);
    // Parameter sets without a slice: the decoder learns them with the next
    // slice, which they then stand in front of. For us that is data taken in
    // without a picture.
    if (!HoldsPicture(ctx, data, length)) return HoldUnits(ctx, data, length);

    // The packet's buffer is ours to refill once the decoder has let go of
    // it, which it does when it has decoded what it was sent.
    const size_t held = ctx->heldUnitsSize;
    const size_t size = held + size_t(length);
    const size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!ctx->packetBuffer || size_t(ctx->packetBuffer->size) < need ||
        !av_buffer_is_writable(ctx->packetBuffer)) {
        av_buffer_unref(&ctx->packetBuffer);
        ctx->packetBuffer = av_buffer_alloc(need);
        if (!ctx->packetBuffer) return AVERROR(ENOMEM);
    }
    if (held) std::memcpy(ctx->packetBuffer->data, ctx->heldUnits, held);
    std::memcpy(ctx->packetBuffer->data + held, data, length);
    std::memset(ctx->packetBuffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    ctx->heldUnitsSize = 0;
    AVPacket *pkt = ctx->packet;
    pkt->buf = ctx->packetBuffer; // lent: the decoder takes a reference of its own
    pkt->data = ctx->packetBuffer->data;
    pkt->size = int(size);
    pkt->pts = plan.serial >= 0 ? plan.serial : AV_NOPTS_VALUE;
    if (plan.delay >= 0) ctx->codecContext->has_b_frames = plan.delay;
    const int ret = avcodec_send_packet(ctx->codecContext, pkt);
    if (ret < 0) AccessUnitDecoded(ctx->reorder, false, 0, -1);
    pkt->buf = nullptr;
    pkt->data = nullptr;
    pkt->size = 0;
    if (ret >= 0) ctx->slicesSent = 1;
    return ret;
}

int SendParameterSets(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    const unsigned long head = FirstPictureAt(ctx, data, length);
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

SourcePicture PlaneCopySource(const DecodeContext *ctx) {
    return SourceOf(ctx->planeCopy, ctx->decodedWidth, ctx->decodedHeight, ctx->copyPixFmt,
                    ctx->copyColorSpace, ctx->copyColorRange);
}

int ConvertAndWrite(DecodeContext *ctx, const SourcePicture &src, unsigned char flags, uint8_t *output) {
    if (ConvertPicture(ctx, src, flags, output) != 1) return -1;
    ctx->pictureWritten = 1;
    return 1;
}

// The filter reads the decoder's planes and leaves its picture in planes of
// its own, which are converted from there. The plane copy is laid out all
// the same: the end of the stream hands the filter its last picture in it.
// Pictures of an odd height, whose last chroma row the filter's planes do not
// hold, are copied and filtered in place, the last chroma row staying the
// decoded one.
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

// The decoded frame from its planes to the host's buffer: size reported,
// filter run if asked for, converted, rows written. 1 or -1.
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
    if (MeasurePlanes(frame, &g)) {
        if ((flags & kFlagDeinterlace) && FilterTakes(frame)) {
            result = FilterAndWrite(ctx, g, flags, filterSlot, output);
        } else {
            // Nothing changes the decoder's planes, so they are converted as
            // they are.
            ctx->filterHolds = 0;
            result = ConvertAndWrite(ctx,
                                     SourceOf(frame, frame->width, frame->height,
                                              AVPixelFormat(frame->format), frame->colorspace,
                                              frame->color_range),
                                     flags, output);
        }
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
    AccessUnitDecoded(ctx->reorder, true, ctx->codecContext->has_b_frames,
                      got >= 0 && ctx->decodedFrame->pts != AV_NOPTS_VALUE ? ctx->decodedFrame->pts : -1);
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
        return ConvertAndWrite(ctx, PlaneCopySource(ctx), flags, output);
    }
    // Nothing is left: the decoder takes a new stream from here.
    ctx->filterHolds = 0;
    avcodec_flush_buffers(ctx->codecContext);
    // The next stream's parameter sets say how much it reorders.
    ctx->codecContext->has_b_frames = 0;
    ResetReorderTracker(ctx->reorder);
    ctx->slicesSent = 0;
    ctx->draining = 0;
    return 0;
}
