#include "pipeline/decode_context.h"

#include "codecs/codec_ops.h"
#include "pipeline/damage_hold.h"
#include "pipeline/decoder_threads.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/picture_facts.h"
#include "pipeline/scaler_choice.h"

extern "C" {
#include <libswscale/swscale.h>
}

std::atomic<int> g_bFFmpegRegistered{0};

namespace {

struct OutputFormatEntry {
    AVPixelFormat pixFmt;
    int bytesPerPixel;
};

// Indexed by output format minus one, so the order must follow OutputFormat: format 3 reads entry
// 2, BGRA at 4 bytes per pixel.
const OutputFormatEntry kOutputFormats[] = {
    {AV_PIX_FMT_RGB24, 3},    {AV_PIX_FMT_BGR24, 3},    {AV_PIX_FMT_BGRA, 4},
    {AV_PIX_FMT_RGBA, 4},     {AV_PIX_FMT_RGB565LE, 2}, {AV_PIX_FMT_BGR565LE, 2},
    {AV_PIX_FMT_RGB555LE, 2}, {AV_PIX_FMT_BGR555LE, 2},
};

AVCodecID CodecIdOf(int kind) {
    switch (kind) {
    case CodecKindMpeg4: return AV_CODEC_ID_MPEG4;
    case CodecKindH264: return AV_CODEC_ID_H264;
    case CodecKindMjpeg: return AV_CODEC_ID_MJPEG;
    case CodecKindH265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
    }
}

// Current FFmpeg registers its codecs itself; what remains of the old
// one-time set-up is the flag, which still marks that it has happened.
void RegisterFFmpegOnce() {
    // The load and the store are separate steps, but two threads that both see 0 just store the
    // same 1.
    if (!g_bFFmpegRegistered.load()) g_bFFmpegRegistered.store(1);
}

// A fresh record takes the host's current choice; a reopened one keeps its own,
// so a context never changes how it decodes in the middle of its object's life.
void ApplyDecoderThreads(DecodeContext *ctx) {
    // A zero count means no choice was made yet. Opening does not reset these two fields, which is
    // how a reopened record keeps its own.
    if (ctx->decoderThreads < 1 || ctx->decoderThreads > kMaxDecoderThreads) {
        const DecoderThreadChoice choice = CurrentDecoderThreads();
        ctx->decoderThreads = choice.threads;
        ctx->decoderThreadMode = choice.mode;
    }
    // One thread is FFmpeg's own default: leave the codec context as it is.
    if (ctx->decoderThreads == 1) return;
    ctx->codecContext->thread_count = ctx->decoderThreads;
    ctx->codecContext->thread_type =
        ctx->decoderThreadMode == DecoderThreadsFrame ? FF_THREAD_FRAME : FF_THREAD_SLICE;
}

// What every codec context of ours is opened with. An H.264 picture is
// cropped exactly as its SPS says: by default the decoder applies only a left
// crop that keeps the planes aligned and leaves the rest of it in the
// picture, which the conversion would then squeeze into the cropped width.
// A codec whose decoder does not report pictures it left partly undecoded
// readies it so that they can be found; they are looked for under damage
// policy 1 (see SendAccessUnit).
void ConfigureCodecContext(DecodeContext *ctx, int kind) {
    ctx->codecContext->max_pixels = kMaxPicturePixels;
    ApplyDecoderThreads(ctx);
    if (ctx->decodeLowres > 0 && ctx->decoder->max_lowres > 0)
        ctx->codecContext->lowres = FFMIN(ctx->decodeLowres, int(ctx->decoder->max_lowres));
    if (ctx->decoder->id == AV_CODEC_ID_H264) ctx->codecContext->flags |= AV_CODEC_FLAG_UNALIGNED;
    const CodecOps *codec = CodecOpsOf(kind);
    if (codec && codec->watchDecoder) codec->watchDecoder(ctx->codecContext, ctx->damagePolicy == 1);
}

void ReleaseFFmpegObjects(DecodeContext *ctx) {
    av_freep(&ctx->outputBuffer);
    ctx->outputRows = 0;
    av_freep(&ctx->copyBuffer);
    ctx->copyBufferSize = 0;
    avcodec_free_context(&ctx->codecContext);
    av_frame_free(&ctx->decodedFrame);
    av_frame_free(&ctx->planeCopy);
    av_frame_free(&ctx->outputPicture);
    sws_freeContext(ctx->swsContext);
    ctx->swsContext = nullptr;
    ctx->swsKey = ConversionKey{};
    av_packet_free(&ctx->packet);
    av_buffer_unref(&ctx->packetBuffer);
    av_freep(&ctx->heldUnits);
    ctx->heldUnitsSize = ctx->heldUnitsCapacity = 0;
    ctx->heldNalUnits = 0;
    if (ctx->reorder) ctx->reorderOps->release(&ctx->reorder);
    ctx->reorderOps = nullptr;
    av_frame_free(&ctx->heldField);
    av_frame_free(&ctx->pairedFrame);
    CloseUnitReader(ctx);
    ReleaseHeldPictures(ctx);
    FreeSkipState(&ctx->skipState);
}

} // namespace

bool LookUpOutputFormat(int format, AVPixelFormat *pixFmt, int *bytesPerPixel) {
    // Rejected before the table is indexed; the two outputs are then left unwritten.
    if (format < 1 || format > 8) return false;
    *pixFmt = kOutputFormats[format - 1].pixFmt;
    *bytesPerPixel = kOutputFormats[format - 1].bytesPerPixel;
    return true;
}

int OpenDecodeContext(DecodeContext *ctx, int kind, int format) {
    AVPixelFormat pixFmt;
    int bytesPerPixel;
    if (!ctx || kind < CodecKindMpeg4 || kind > CodecKindH265 || !LookUpOutputFormat(format, &pixFmt, &bytesPerPixel))
        return -1;
    RegisterFFmpegOnce();

    // An open context is always closed before it is opened again, so these
    // hold nothing that still needs releasing.
    ctx->outputBuffer = nullptr;
    ctx->outputRows = 0;
    ctx->copyBuffer = nullptr;
    ctx->copyBufferSize = 0;
    ctx->copyPixFmt = AV_PIX_FMT_NONE;
    ctx->copyColorSpace = AVCOL_SPC_UNSPECIFIED;
    ctx->copyColorRange = AVCOL_RANGE_UNSPECIFIED;
    ctx->pictureWritten = ctx->draining = ctx->filterHolds = ctx->slicesSent = 0;
    ctx->decodedWidth = ctx->decodedHeight = 0;
    ctx->outputWidth = ctx->outputHeight = 0;
    ctx->lumaLineSize = 0;
    ctx->decodedFrame = ctx->planeCopy = ctx->outputPicture = nullptr;
    ctx->codecContext = nullptr;
    ctx->swsContext = nullptr;
    ctx->swsKey = ConversionKey{};
    ctx->packet = nullptr;
    ctx->packetBuffer = nullptr;
    ctx->heldUnits = nullptr;
    ctx->heldUnitsSize = ctx->heldUnitsCapacity = 0;
    ctx->heldNalUnits = 0;
    ctx->reorder = nullptr;
    ctx->reorderOps = nullptr;
    ctx->fieldLayout = ctx->fieldPictures = 0;
    ctx->heldField = ctx->pairedFrame = nullptr;
    ctx->unitReader = nullptr;
    ctx->unitReaderOps = nullptr;
    // A new decoder holds none of the units the old one was sent.
    RestartUnits(ctx);
    ctx->decodeLowres = 0;
    ctx->codedWidth = ctx->codedHeight = 0;
    ctx->hostWidth = ctx->hostHeight = 0;
    ctx->skipState = nullptr;
    // The host's skip and latency choices stay; a new decoder has skipped
    // nothing yet.
    ctx->lastSkipMode = ctx->skipToKey = ctx->keyOnlyDecoder = ctx->keyToTakeOut = ctx->keyFieldPending = 0;
    ctx->pullHeld = 0;

    ctx->decoder = avcodec_find_decoder(CodecIdOf(kind));
    if (!ctx->decoder) return -1;
    ctx->outputPixFmt = pixFmt;
    ctx->bytesPerPixel = bytesPerPixel;

    if (ctx->swsFlags == 0) ctx->swsFlags = SwsFlagsOfScaler(CurrentScaler());

    ctx->codecContext = avcodec_alloc_context3(ctx->decoder);
    if (ctx->codecContext) {
        ConfigureCodecContext(ctx, kind);
        ctx->codecContext->log_level_offset = FFmpegLogOffset();
    }
    if (!ctx->codecContext || avcodec_open2(ctx->codecContext, ctx->decoder, nullptr) < 0) {
        ReleaseFFmpegObjects(ctx);
        return -1;
    }
    ctx->decodedFrame = av_frame_alloc();
    ctx->planeCopy = av_frame_alloc();
    ctx->outputPicture = av_frame_alloc();
    ctx->packet = av_packet_alloc();
    const CodecOps *codec = CodecOpsOf(kind);
    const ReorderOps *reorder = codec ? codec->reorder : nullptr;
    ctx->statedDepth = -1;
    if (reorder) {
        ctx->reorder = reorder->create();
        ctx->reorderOps = reorder;
    }
    if (!ctx->decodedFrame || !ctx->planeCopy || !ctx->outputPicture || !ctx->packet ||
        (reorder && !ctx->reorder) || !OpenUnitReader(ctx, kind)) {
        ReleaseFFmpegObjects(ctx);
        return -1;
    }
    ctx->codecKind = kind;
    ctx->outputFormat = format;
    ctx->isOpen = 1;
    return 1;
}

int CloseDecodeContext(DecodeContext *ctx) {
    if (!ctx || ctx->isOpen != 1) return -1;
    ReleaseFFmpegObjects(ctx);
    ctx->isOpen = 0;
    return 1;
}

int ReopenDecodeContext(DecodeContext *ctx, int format) {
    AVPixelFormat pixFmt;
    int bytesPerPixel;
    if (!ctx || ctx->codecKind == 0 || !LookUpOutputFormat(format, &pixFmt, &bytesPerPixel))
        return -1;
    // Every check comes before the close, so a refused call leaves the decoder running. If the
    // open below fails instead, the old decoder is already gone and the context stays closed.
    if (ctx->isOpen != 1) return -1;
    if (CloseDecodeContext(ctx) != 1) return -1;
    return OpenDecodeContext(ctx, ctx->codecKind, format);
}

int RestartDecoderWithDelay(DecodeContext *ctx, int depth) {
    if (!ctx || ctx->isOpen != 1 || ctx->slicesSent) return -1;
    AVCodecContext *old = ctx->codecContext;
    ctx->codecContext = avcodec_alloc_context3(ctx->decoder);
    if (ctx->codecContext) {
        ConfigureCodecContext(ctx, ctx->codecKind);
        // The restarted decoder speaks as loudly as the one it replaces.
        ctx->codecContext->log_level_offset = old->log_level_offset;
        ctx->codecContext->has_b_frames = depth;
        if (avcodec_open2(ctx->codecContext, ctx->decoder, nullptr) >= 0) {
            avcodec_free_context(&old);
            ctx->draining = 0;
            return 1;
        }
        avcodec_free_context(&ctx->codecContext);
    }
    ctx->codecContext = old;
    return -1;
}

int RestartDecoderAtLowres(DecodeContext *ctx, int level) {
    if (!ctx || ctx->isOpen != 1 || level < 0) return -1;
    AVCodecContext *old = ctx->codecContext;
    const int oldLevel = ctx->decodeLowres;
    ctx->decodeLowres = level;
    ctx->codecContext = avcodec_alloc_context3(ctx->decoder);
    if (ctx->codecContext) {
        ConfigureCodecContext(ctx, ctx->codecKind);
        ctx->codecContext->log_level_offset = old->log_level_offset;
        if (avcodec_open2(ctx->codecContext, ctx->decoder, nullptr) >= 0) {
            avcodec_free_context(&old);
            ctx->draining = 0;
            ctx->slicesSent = 0;
            return 1;
        }
        avcodec_free_context(&ctx->codecContext);
    }
    ctx->codecContext = old;
    ctx->decodeLowres = oldLevel;
    return -1;
}
