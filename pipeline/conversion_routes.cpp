#include "pipeline/conversion_routes.h"

#include "pipeline/byte_reversed_twin.h"
#include "pipeline/decoder_threads.h"
#include "pipeline/output_picture.h"
#include "pipeline/output_rows.h"
#include "pipeline/row_kernels.h"
#include "pipeline/sliced_conversion.h"

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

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
    if (!sws || !EnsureOutputRows(ctx, band)) return -1;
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
// their one chroma sample, with nothing carried along the row or from row to
// row, so the rows of a picture whose planes are mirrored are the picture's
// rows mirrored, byte for byte, wherever the row is a whole number of pairs
// and of the vector converter's groups (RowsConvertExactly), and a band whose
// rows are stacked upside down (with its chroma rows, which pairs of rows
// share) converts to the band's rows upside down. So each band's planes, half
// the bytes of its RGB rows, are mirrored into a small scratch as they are
// read, which stays in cache for the conversion that reads them next; a band
// that goes upwards in the host's buffer (the bottom-up layouts) is stacked
// upside down there, so that every band is written downwards, the way the
// host's rows lie. This road is taken where the rows cannot be mirrored in the
// host's buffer (ConvertMirroredInHost): pixels of two bytes, or a three-byte
// format whose twin libswscale was not seen to agree with.
struct MirrorScratch {
    int lumaStep, chromaStep;
    size_t bytes;
};

MirrorScratch MirrorScratchFor(int width, int band) {
    MirrorScratch m;
    m.lumaStep = FFALIGN(width, 64);
    m.chromaStep = FFALIGN(width / 2, 64);
    m.bytes = size_t(band) * size_t(m.lumaStep + m.chromaStep);
    return m;
}

// Rows of the output picture the scratch of a band takes.
int MirrorScratchRows(const DecodeContext *ctx, const SourcePicture &src, int band) {
    const size_t step = size_t(OutputRowStep(ctx));
    return step ? int((MirrorScratchFor(src.width, band).bytes + step - 1) / step) : 0;
}

bool MirrorsThroughPlanes(const DecodeContext *ctx, const SourcePicture &src, int band) {
    if (!RowsConvertExactly(ctx) || src.width % 2 != 0) return false;
    const int rows = MirrorScratchRows(ctx, src, band);
    return rows > 0 && rows <= ctx->outputHeight;
}

// Rows [first, first + rows) of one plane, each mirrored, into rows `step`
// bytes apart from dst, in their order or upside down.
void MirrorPlaneRows(const uint8_t *plane, int linesize, int first, int rows, int width, uint8_t *dst,
                     int step, bool upsideDown) {
    for (int r = 0; r < rows; ++r) {
        const int to = upsideDown ? rows - 1 - r : r;
        rowkernels::MirrorRow(plane + ptrdiff_t(first + r) * linesize, dst + ptrdiff_t(to) * step, width, 1);
    }
}

int ConvertMirroredPlanes(DecodeContext *ctx, const SourcePicture &src, const RowRun *runs, int n,
                          int band, uint8_t *output) {
    SwsContext *sws = ConversionContext(ctx, src, band, band);
    if (!sws || !EnsureOutputRows(ctx, MirrorScratchRows(ctx, src, band))) return -1;
    const ptrdiff_t rowBytes = ptrdiff_t(ctx->outputWidth) * ctx->bytesPerPixel;
    // The band's planes one after the other in the output picture's buffer,
    // which lies unused on this road: band luma rows, then band / 2 rows of
    // each chroma plane, each plane's rows packed at their own step.
    const MirrorScratch m = MirrorScratchFor(src.width, band);
    uint8_t *const scratch = ctx->outputPicture->data[0];
    uint8_t *const planes[3] = {scratch, scratch + ptrdiff_t(band) * m.lumaStep,
                                scratch + ptrdiff_t(band) * m.lumaStep + ptrdiff_t(band / 2) * m.chromaStep};
    SourcePicture mirrored = src;
    for (int p = 0; p < 4; ++p) {
        mirrored.data[p] = p < 3 ? planes[p] : nullptr;
        mirrored.linesize[p] = p == 0 ? m.lumaStep : p < 3 ? m.chromaStep : 0;
    }
    for (int k = 0; k < runs[0].rows / band; ++k) {
        for (int i = 0; i < n; ++i) {
            const Band b = BandAt(runs[i], band, k);
            const bool upsideDown = runs[i].step < 0;
            MirrorPlaneRows(src.data[0], src.linesize[0], b.first, band, src.width, planes[0], m.lumaStep,
                            upsideDown);
            for (int p = 1; p < 3; ++p)
                MirrorPlaneRows(src.data[p], src.linesize[p], b.first / 2, band / 2, src.width / 2, planes[p],
                                m.chromaStep, upsideDown);
            // The band's topmost row in the host's buffer, and the rows below it.
            const int top = upsideDown ? b.dest + (band - 1) * runs[i].step : b.dest;
            const ptrdiff_t down = (upsideDown ? -runs[i].step : runs[i].step) * rowBytes;
            if (ConvertRows(sws, mirrored, 0, band, HostRow(ctx, output, top), down) != 1) return -1;
        }
    }
    return 1;
}

// The mirrored layouts converted straight into the host's rows, as the plain
// ones are, and mirrored there while the band is still in cache: the
// decoder's planes are read once, by the converter, whose work hides the
// reads from memory, and the host's rows are written downwards. The bands are
// taken in the source's order, so the converter reads the planes straight
// through (where the layout takes them upwards, the bands are written from the
// buffer's end to its start: this measured faster than reading the planes a
// band backwards at a time). Each band is converted in its source order into
// the host rows it goes to; where the
// layout takes the band upwards (bottom-up), its rows are then exchanged
// end for end, each mirrored, else each row is mirrored where it lies. Pixels
// of four bytes are reversed as they are. Three-byte rows are converted into
// the twin format (RGB24 for BGR24 and back), whose bytes reversed are the
// pixels mirrored, where the twin is known to give the same numbers
// (ByteReversedTwin).
struct HostMirror {
    AVPixelFormat format; // what the band is converted into
    int lanes, laneBytes; // a row's units of reversal
};

bool MirrorsInHostRows(const DecodeContext *ctx, const SourcePicture &src, HostMirror *m) {
    if (!RowsConvertExactly(ctx)) return false;
    if (ctx->bytesPerPixel == 4) {
        *m = {ctx->outputPixFmt, ctx->outputWidth, 4};
        return true;
    }
    if (ctx->bytesPerPixel != 3) return false;
    *m = {ByteReversedTwin(src, ctx->outputPixFmt, ctx->swsFlags), ctx->outputWidth * 3, 1};
    return m->format != AV_PIX_FMT_NONE;
}

// The mirror pass reads each band back from the cache the converter left it
// in, so its bands are as tall as the core's own cache holds comfortably:
// fewer conversion calls, but not so many bytes that the pass goes out to the
// next cache. Rows wider than 8 KB bring more plane bytes in with each row and
// are best in smaller bands (measured at 3840 wide, bottom-up mirrored: 20
// rows about 1.025x the top-down layout against 1.04x for 30; 16, 24 and 40
// within the spread of 20, 12 worse; at 1920 wide, 60 rows as good as 36 and
// better than 30 and 90). The tallest even band of at least 8 rows within
// that which divides the run; else the run's own band.
int MirrorBandRowsFor(const DecodeContext *ctx, int rows, int band) {
    const size_t rowBytes = size_t(ctx->outputWidth) * size_t(ctx->bytesPerPixel);
    const size_t bandBytes = (rowBytes > 8192 ? 240 : 384) * 1024;
    const int most = int(std::min<size_t>(64, bandBytes / rowBytes));
    for (int b = most & ~1; b >= 8; b -= 2)
        if (rows % b == 0) return b;
    return band;
}

int ConvertMirroredInHost(DecodeContext *ctx, const SourcePicture &src, const RowRun *runs, int n, int band,
                          const HostMirror &m, uint8_t *output) {
    band = MirrorBandRowsFor(ctx, runs[0].rows, band);
    SwsContext *sws = ConversionContext(ctx, src, band, band, 1, m.format);
    if (!sws) return -1;
    const ptrdiff_t rowBytes = ptrdiff_t(ctx->outputWidth) * ctx->bytesPerPixel;
    for (int k = 0; k < runs[0].rows / band; ++k) {
        for (int i = 0; i < n; ++i) {
            const Band b = {runs[i].first + k * band, runs[i].dest + k * band * runs[i].step};
            const bool upwards = runs[i].step < 0;
            // The band's topmost row in the host's buffer, and the rows below it.
            const int top = upwards ? b.dest + (band - 1) * runs[i].step : b.dest;
            const int down = upwards ? -runs[i].step : runs[i].step;
            if (ConvertRows(sws, src, b.first, band, HostRow(ctx, output, top), down * rowBytes) != 1) return -1;
            for (int j = 0; j < (upwards ? band / 2 : band); ++j) {
                uint8_t *row = HostRow(ctx, output, top + j * down);
                if (upwards)
                    rowkernels::ExchangeMirroredRows(row, HostRow(ctx, output, top + (band - 1 - j) * down), m.lanes,
                                                     m.laneBytes);
                else
                    rowkernels::MirrorRowInPlace(row, m.lanes, m.laneBytes);
            }
        }
    }
    return 1;
}

// The whole picture converted into the output picture, whose rows are padded
// for libswscale's groups, and its rows copied into the host's buffer.
int ConvertThroughOutputPicture(DecodeContext *ctx, const SourcePicture &src, unsigned char flags,
                                uint8_t *output) {
    SwsContext *sws = ConversionContext(ctx, src, src.height, ctx->outputHeight);
    if (!sws || !EnsureOutputRows(ctx, ctx->outputHeight)) return -1;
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
    if (!sws || (!intoHost && !EnsureOutputRows(ctx, ctx->outputHeight))) return -1;
    const int rowBytes = ctx->outputWidth * ctx->bytesPerPixel;
    uint8_t *dst = intoHost ? HostRow(ctx, output, run.dest) : ctx->outputPicture->data[0];
    const int step = intoHost ? run.step * rowBytes : ctx->outputPicture->linesize[0];
    if (ConvertSliced(sws, src.data, src.linesize, src.width, src.height, src.format, dst, step,
                      ctx->outputWidth, ctx->outputHeight, ctx->outputPixFmt) != 1)
        return -1;
    if (!intoHost) WriteOutputRows(ctx, flags, output);
    return 1;
}

} // namespace

int ConvertPicture(DecodeContext *ctx, const SourcePicture &src, unsigned char flags, uint8_t *output) {
    const int threads = ConversionThreadsFor(ctx->decoderThreads, ctx->decoderThreadMode);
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
    HostMirror hostMirror;
    if (band && mirrored && MirrorsInHostRows(ctx, src, &hostMirror))
        return ConvertMirroredInHost(ctx, src, runs, n, band, hostMirror, output);
    if (band && mirrored && MirrorsThroughPlanes(ctx, src, band))
        return ConvertMirroredPlanes(ctx, src, runs, n, band, output);
    if (band) return ConvertInBands(ctx, src, runs, n, band, mirrored, output);
    return ConvertThroughOutputPicture(ctx, src, flags, output);
}

int ConvertAndWrite(DecodeContext *ctx, const SourcePicture &src, unsigned char flags, uint8_t *output) {
    if (ConvertPicture(ctx, src, flags, output) != 1) return -1;
    ctx->pictureWritten = 1;
    return 1;
}
