#include "pipeline/reduced_decoding.h"

#include "codecs/codec_ops.h"

namespace {

constexpr int kMaxLevel = 3; // 1/8, JPEG's smallest transform

bool FrameThreadsOf(const DecodeContext *ctx) {
    return ctx->codecContext->active_thread_type & FF_THREAD_FRAME;
}

// The units that reach the decoder with data: those held back for the next
// picture, then data.
bool AnyOpensDecoding(const CodecOps *codec, const DecodeContext *ctx, const uint8_t *data,
                      unsigned long length) {
    return codec->opensDecoding(data, length) ||
           (ctx->heldUnitsSize && codec->opensDecoding(ctx->heldUnits, ctx->heldUnitsSize));
}

// The units that reach the decoder with data are those held back, then data;
// the last header among them counts. A picture that must be decoded whole
// forgets the size, which makes the level 0.
void LearnCodedSize(const CodecOps *codec, DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    int w = 0, h = 0;
    int found = codec->codedSize(data, length, &w, &h);
    if (found == 0 && ctx->heldUnitsSize) found = codec->codedSize(ctx->heldUnits, ctx->heldUnitsSize, &w, &h);
    if (found == 0) return;
    ctx->codedWidth = found > 0 ? w : 0;
    ctx->codedHeight = found > 0 ? h : 0;
}

} // namespace

int ReducedLevelFor(const DecodeContext *ctx, int width, int height) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    if (!ctx->reducedDecoding || !codec || !codec->codedSize || !ctx->decoder) return 0;
    const int cw = ctx->codedWidth, ch = ctx->codedHeight;
    if (width < 1 || height < 1 || cw < 1 || ch < 1) return 0;
    if (int64_t(width) * 2 > cw || int64_t(height) * 2 > ch) return 0;
    const int most = FFMIN(kMaxLevel, int(ctx->decoder->max_lowres));
    int level = 0;
    for (int l = 1; l <= most; ++l)
        if (AV_CEIL_RSHIFT(cw, l) >= width && AV_CEIL_RSHIFT(ch, l) >= height) level = l;
    return level;
}

int MoveToReducedLevel(DecodeContext *ctx, const uint8_t *data, unsigned long length, int width,
                       int height) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    if (!codec || !codec->codedSize) return 0;
    // Off, and decoding whole: nothing to read.
    if (!ctx->reducedDecoding && ctx->decodeLowres == 0) return 0;
    LearnCodedSize(codec, ctx, data, length);
    const int level = ReducedLevelFor(ctx, width, height);
    if (level == ctx->decodeLowres) return 0;
    // The level is fixed when a decoder opens. A new decoder can only begin
    // where the stream can be decoded from: a JPEG picture, an MPEG-4 VOL.
    if (!AnyOpensDecoding(codec, ctx, data, length)) return 0;
    // A decoder that has been sent pictures changes level only while it
    // holds none back and none of the pictures to come can refer to one
    // before this unit: a stream without reordering (Motion JPEG, MPEG-4
    // without B-VOPs, as cameras send it) and one thread or slice threads.
    // A stream with B-VOPs keeps its level until it starts afresh: the
    // B-VOPs after its next I-VOP may still refer to the picture before it.
    if (ctx->slicesSent && (FrameThreadsOf(ctx) || ctx->codecContext->has_b_frames > 0)) return 0;
    return RestartDecoderAtLowres(ctx, level) == 1 ? 0 : -1;
}

void NoteHostSize(DecodeContext *ctx, const AVFrame *frame, int level) {
    ctx->hostWidth = frame->width;
    ctx->hostHeight = frame->height;
    if (level <= 0) return;
    // The coded size when it is the one this frame was reduced from, else
    // the frame's size scaled back up.
    ctx->hostWidth = AV_CEIL_RSHIFT(ctx->codedWidth, level) == frame->width ? ctx->codedWidth
                                                                             : frame->width << level;
    ctx->hostHeight = AV_CEIL_RSHIFT(ctx->codedHeight, level) == frame->height ? ctx->codedHeight
                                                                                : frame->height << level;
}
