#include "pipeline/frame_pipeline.h"

#include "codecs/codec_ops.h"

#include "pipeline/conversion_routes.h"
#include "pipeline/damage_hold.h"
#include "pipeline/decoder_feed.h"
#include "pipeline/field_pairing.h"
#include "pipeline/filter_hook.h"
#include "pipeline/filter_stage.h"
#include "pipeline/output_picture.h"
#include "pipeline/output_rows.h"
#include "pipeline/picture_facts.h"
#include "pipeline/plane_copy.h"
#include "pipeline/reduced_decoding.h"

namespace {

// The decoded frame, its facts judged, from its planes to the host's
// buffer: size reported, filter run if asked for, converted, rows written.
// 1 or -1.
int WriteJudgedFrame(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot,
                     unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    AVFrame *frame = ctx->decodedFrame;
    // A withheld picture reaches neither the host nor the filter, whose
    // history it would otherwise enter; the call itself succeeds.
    if (WithholdsPicture(ctx, ctx->frameFacts)) {
        ++ctx->unitsNotShown;
        av_frame_unref(frame);
        return 1;
    }
    // The frame describes its own planes; the codec context may already
    // describe a later picture, or a size the frame does not have. The host
    // is told the coded size, also of a picture decoded at a reduced size.
    ctx->decodedWidth = frame->width;
    ctx->decodedHeight = frame->height;
    NoteHostSize(ctx, frame, ctx->decodeLowres);
    if (widthOut) *widthOut = static_cast<unsigned short>(ctx->hostWidth);
    if (heightOut) *heightOut = static_cast<unsigned short>(ctx->hostHeight);
    NoteFieldLayout(ctx, frame);
    flags = RowLayoutFlags(ctx, flags);

    PlaneGeometry g;
    int result = -1;
    if (MeasurePlanes(frame, &g)) {
        if ((flags & kFlagDeinterlace) && FilterTakes(frame)) {
            result = FilterAndWrite(ctx, g, flags, filterSlot, output);
        } else {
            // Nothing changes the decoder's planes, so they are converted as
            // they are.
            ctx->filterHolds = 0;
            const SourcePicture src = SourceOf(frame, frame->width, frame->height,
                                               AVPixelFormat(frame->format), frame->colorspace,
                                               frame->color_range);
            result = ConvertAndWrite(ctx, src, flags, output);
            if (result == 1) NoteWritten(ctx, ctx->frameFacts, 0, src);
        }
    }
    av_frame_unref(frame);
    return result;
}

// Whether pictures go through the line kept back for the damage policy.
bool KeepsPicturesBack(const DecodeContext *ctx) { return ctx->damagePolicy == 1 || ctx->heldBackCount > 0; }

// The frame just taken out of the decoder: judged, and written, or kept back
// while a reference decoded before it has not come out. 1 or -1.
int WriteDecodedFrame(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot,
                      unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    JudgeFrame(ctx, ctx->decodedFrame, &ctx->frameFacts);
    if (KeepsPicturesBack(ctx)) {
        if (HoldBackFrame(ctx) < 0) return -1;
        if (TakeHeldPicture(ctx, true) != 1) return 1;
    }
    return WriteJudgedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
}

// The next whole picture out of a draining decoder, into ctx->decodedFrame:
// a field waiting for its partner lets the next picture out, and the last
// field, whose partner never came, comes out alone at the end. Every frame
// goes through TakeFrameOut, so parts no slice decoded are seen here too.
// 0, AVERROR_EOF when nothing is left, or another negative code.
int TakeDrainedPicture(DecodeContext *ctx) {
    for (;;) {
        const int got = TakeFrameOut(ctx);
        if (got < 0) return got == AVERROR_EOF && TakeLoneField(ctx) ? 0 : got;
        const int paired = PairDecodedField(ctx);
        if (paired == kFieldHeld) continue;
        if (paired == kFrameReady) return 0;
        av_frame_unref(ctx->decodedFrame);
        return -1;
    }
}

// Everything the decoder holds, taken out into the line of kept pictures,
// in display order and judged; the decoder is left drained, and the next
// unit sent finds it emptied (its parameter sets stay known). 1 or -1.
int KeepWhatTheDecoderHolds(DecodeContext *ctx) {
    if (StartDraining(ctx) != 1) return -1;
    for (;;) {
        const int got = TakeDrainedPicture(ctx);
        if (got == AVERROR_EOF) return 1;
        if (got < 0) return -1;
        JudgeFrame(ctx, ctx->decodedFrame, &ctx->frameFacts);
        if (HoldBackFrame(ctx) < 0) {
            av_frame_unref(ctx->decodedFrame);
            return -1;
        }
    }
}

} // namespace

int DecodeAndConvert(DecodeContext *ctx, int format, const uint8_t *data, unsigned long length,
                     int width, int height, unsigned char flags, DeinterlaceFilter **filterSlot,
                     unsigned short *widthOut, unsigned short *heightOut, uint8_t *output) {
    if (ctx) ctx->pictureWritten = 0;
    if (!data || length == 0 || PrepareOutput(ctx, format, width, height, output) != 1) return -1;

    NoteFieldCoding(ctx, data, length);
    if (MoveToReducedLevel(ctx, data, length, width, height) < 0) return -1;
    // Switched to key pictures only: the pictures from before are written
    // on the calls that follow, first those whose units are skipped.
    if (EntersKeyPicturesOnly(ctx) && KeepWhatTheDecoderHolds(ctx) < 0) return -1;
    if (SendAccessUnit(ctx, data, length) < 0) return -1;
    int got = ReceiveDecodedFrame(ctx);
    if (got == AVERROR(EAGAIN)) got = TakeOutKeyPicture(ctx);
    if (got == AVERROR(EAGAIN)) {
        if ((ctx->lastSkipMode == SkipNonKey || ctx->skipToKey) && ctx->heldBackCount > 0 &&
            TakeHeldPicture(ctx, true) == 1)
            return WriteJudgedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
        return 1;
    }
    if (got < 0) return -1;
    const int paired = PairDecodedField(ctx);
    if (paired == kFieldHeld) return 1;
    if (paired != kFrameReady) {
        av_frame_unref(ctx->decodedFrame);
        return -1;
    }
    return WriteDecodedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
}

int FlushAndConvert(DecodeContext *ctx, int format, int width, int height, unsigned char flags,
                    DeinterlaceFilter **filterSlot, unsigned short *widthOut,
                    unsigned short *heightOut, uint8_t *output) {
    if (ctx) ctx->pictureWritten = 0;
    if (PrepareOutput(ctx, format, width, height, output) != 1) return -1;

    if (StartDraining(ctx) != 1) return -1;
    for (;;) {
        const int got = TakeDrainedPicture(ctx);
        if (got >= 0) {
            JudgeFrame(ctx, ctx->decodedFrame, &ctx->frameFacts);
            if (!KeepsPicturesBack(ctx)) return WriteJudgedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
            if (HoldBackFrame(ctx) < 0) return -1;
            if (TakeHeldPicture(ctx, true) == 1)
                return WriteJudgedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
            continue; // a kept picture waits for a reference still in the decoder
        }
        if (got != AVERROR_EOF) return -1;
        // Nothing more comes out: the kept pictures wait for nothing now.
        if (TakeHeldPicture(ctx, false) == 1) return WriteJudgedFrame(ctx, flags, filterSlot, widthOut, heightOut, output);
        break;
    }

    // The decoder is empty; the filter may still hold the last picture.
    const int held = WriteFilterRemainder(ctx, flags, filterSlot, widthOut, heightOut, output);
    if (held != 0) return held;
    // Nothing is left: the decoder takes a new stream from here.
    ctx->filterHolds = 0;
    ForgetHeldField(ctx);
    ctx->fieldLayout = 0;
    RestartForNextStream(ctx);
    return 0;
}
