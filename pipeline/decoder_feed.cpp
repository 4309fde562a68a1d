#include "pipeline/decoder_feed.h"

#include "codecs/codec_ops.h"
#include "pipeline/picture_facts.h"

#include <climits>
#include <cstring>

namespace {

// Where the first picture data of data begins, by the syntax of the codec the
// context decodes; length when there is none.
unsigned long FirstPictureAt(const DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    return codec ? codec->firstPictureAt(data, length) : 0;
}

// The codec's reorder tracker of the context, when it has one.
const ReorderOps *ReorderOf(const DecodeContext *ctx) {
    return ctx->reorder ? ctx->reorderOps : nullptr;
}

void ResetReorder(DecodeContext *ctx) {
    if (const ReorderOps *reorder = ReorderOf(ctx)) reorder->reset(ctx->reorder);
}

void NoteDecoded(DecodeContext *ctx, bool accepted, int delayAfter, int64_t frameSerial) {
    if (const ReorderOps *reorder = ReorderOf(ctx)) reorder->decoded(ctx->reorder, accepted, delayAfter, frameSerial);
}

bool FrameThreadsOf(const DecodeContext *ctx) {
    return (ctx->codecContext->active_thread_type & FF_THREAD_FRAME) != 0;
}

bool HoldsPicture(const DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    return FirstPictureAt(ctx, data, length) < length;
}

// Whether the host's skip mode skips the picture of the unit, from the
// codec's headers; also sets the decoder's own skipping for the mode, which
// catches what the headers read here do not tell. After mode 2 gives way to
// a lower mode, pictures are skipped up to the next key picture: those
// before it are predicted from pictures that were never decoded.
bool SkipsUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length, int *effective) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    *effective = SkipNone;
    if (!codec) return false;
    int mode = ctx->skipMode;
    if (mode < SkipNone || mode > SkipNonKey) mode = SkipNone;
    if (ctx->lastSkipMode == SkipNonKey && mode < SkipNonKey) ctx->skipToKey = 1;
    ctx->lastSkipMode = mode;
    if (ctx->skipToKey) mode = SkipNonKey;
    // The skip state also learns the parameter sets of units decoded in
    // full, so that a mode chosen later can read the slices that follow.
    if (!ctx->skipState) ctx->skipState = CreateSkipState();
    // The second field of a key picture's first field belongs to the key
    // picture, though it is no key field itself: it is decoded, the
    // decoder's own skipping set aside for it.
    const ReorderOps *reorder = ReorderOf(ctx);
    if (mode == SkipNonKey && ctx->keyFieldPending && reorder && reorder->awaitsSecondField(ctx->reorder) &&
        HoldsPicture(ctx, data, length)) {
        ctx->keyFieldPending = 0;
        ctx->codecContext->skip_frame = AVDiscard(codec->discard[SkipNone]);
        *effective = mode;
        return false;
    }
    const bool skipped = codec->skips(ctx->skipState, data, length, mode) == 1;
    if (HoldsPicture(ctx, data, length)) ctx->keyFieldPending = mode == SkipNonKey && !skipped;
    if (!skipped && ctx->skipToKey && HoldsPicture(ctx, data, length)) {
        ctx->skipToKey = 0;
        mode = ctx->lastSkipMode;
    }
    ctx->codecContext->skip_frame = AVDiscard(codec->discard[mode]);
    *effective = mode;
    return skipped;
}

// The unit as the decoder is to get it where the stream itself tells the
// decoder its delay: with frame threads (the decoder takes its delay only
// from the stream, and only ever raises it), the depth the tracker's plan
// needs, raised where a picture would otherwise come too late; under least
// delay with one thread, 0, so that the decoder never raises its own delay
// past the one set for each unit. Frame threads under least delay keep the
// decoder's own judgement.
const uint8_t *StateDelay(DecodeContext *ctx, const ReorderPlan &plan, bool frameThreads, const uint8_t *data,
                          unsigned long *length) {
    const ReorderOps *reorder = ReorderOf(ctx);
    if (!reorder || (frameThreads ? ctx->latencyMode != 0 : ctx->latencyMode != 1)) return data;
    int depth = frameThreads ? ctx->statedDepth : 0;
    if (frameThreads && plan.delay > depth) depth = plan.delay;
    if (depth < 0) depth = 0;
    const uint8_t *out = data;
    unsigned long outLength = *length;
    if (reorder->stateDepth(ctx->reorder, data, *length, depth, &out, &outLength) && depth > ctx->statedDepth)
        ctx->statedDepth = depth;
    *length = outLength;
    return out;
}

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
        ResetReorder(ctx);
        ctx->statedDepth = -1;
        ctx->draining = 0;
        ctx->slicesSent = 0;
    }
    ctx->keyToTakeOut = 0;
    // A picture the skip mode skips is not sent where the decoder's threads
    // do not need it: one thread or slice threads decode nothing of it
    // then, and the reorder tracker never counts it. Frame threads hand out
    // a picture only as further units come in, so they are sent every unit
    // and skip by the decoder's setting, lest a kept picture wait for the
    // next one; except while they have been sent nothing but key pictures
    // under mode 2, each drained out at once as for one thread (sent the
    // skipped units, they held each key picture back behind that many more
    // pictures decoded, not units sent). Its parameter sets reach the
    // decoder either way.
    int mode = SkipNone;
    const bool skipped = SkipsUnit(ctx, data, length, &mode);
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    // Key pictures only follow each other in display order as they are
    // decoded, so none waits for the next under mode 2: the decoder is asked
    // for it (pullHeld), or, for a codec without a unit to ask with and for
    // frame threads, drained for it while it holds nothing else.
    const bool keyOnly = mode == SkipNonKey && (!ctx->slicesSent || ctx->keyOnlyDecoder);
    const bool sendsEveryUnit = FrameThreadsOf(ctx) && !keyOnly;
    ctx->pullHeld = mode == SkipNonKey && !FrameThreadsOf(ctx) && codec && codec->pullUnit;
    if (skipped) {
        ++ctx->unitsNotShown;
        // The unit facts' reader still follows the stream through it: a
        // picture skipped on purpose is no lost reference.
        if (ctx->unitReaderOps) ctx->unitReaderOps->read(ctx->unitReader, data, length);
        if (!sendsEveryUnit) {
            const unsigned long head = FirstPictureAt(ctx, data, length);
            return head > 0 ? SendAccessUnit(ctx, data, head) : 0;
        }
    } else if (HoldsPicture(ctx, data, length)) {
        ctx->keyOnlyDecoder = keyOnly;
        ctx->keyToTakeOut = keyOnly && !ctx->pullHeld;
    }
    const ReorderOps *reorder = ReorderOf(ctx);
    if (reorder) reorder->setLeastDelay(ctx->reorder, ctx->latencyMode == 1);
    // (A unit that frame threads skip holds no picture the tracker follows.)
    const ReorderPlan plan =
        reorder && !skipped ? reorder->plan(ctx->reorder, data, length) : ReorderPlan{-1, -1, false};
    // The packet's time stamp names the unit: FFmpeg carries it through its
    // reordering and threads to the frame, which brings back the unit's tag
    // and the tracker's serial. (A unit frame threads skip gives no frame.)
    const int64_t serial = skipped ? -1 : RecordUnit(ctx, data, length, plan.serial);
    // Under least delay the decoder drops a picture that comes too late.
    if (plan.late) ++ctx->unitsNotShown;
    // A key picture's first field is taken out with its second.
    if (reorder && reorder->awaitsSecondField(ctx->reorder)) ctx->keyToTakeOut = 0;
    else ctx->keyFieldPending = 0;
    const bool frameThreads = FrameThreadsOf(ctx);
    data = StateDelay(ctx, plan, frameThreads, data, &length);
    // A stated depth makes the unit a little longer.
    if (length > static_cast<unsigned long>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) - kMaxHeldUnits) {
        ForgetUnit(ctx, serial);
        return AVERROR(EINVAL);
    }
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
    pkt->pts = serial >= 0 ? serial : AV_NOPTS_VALUE;
    if (plan.delay >= 0 && !frameThreads) ctx->codecContext->has_b_frames = plan.delay;
    // Parts of pictures no slice decoded, where the decoder does not say so
    // itself, are looked for only under damage policy 1, which withholds
    // such pictures: the looking costs a little on every picture.
    if (codec && codec->watchDecoder) codec->watchDecoder(ctx->codecContext, ctx->damagePolicy == 1);
    const int ret = avcodec_send_packet(ctx->codecContext, pkt);
    if (ret < 0) {
        NoteDecoded(ctx, false, 0, -1);
        ForgetUnit(ctx, serial);
    } else if (frameThreads) {
        // Frame threads let the unit's picture out calls later: the tracker
        // follows it as one thread would decode it at the depth they were
        // told.
        NoteDecoded(ctx, true, ctx->statedDepth < 0 ? 0 : ctx->statedDepth, -1);
    }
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

int TakeFrameOut(DecodeContext *ctx) {
    const int got = avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame);
    const CodecOps *codec = got >= 0 ? CodecOpsOf(ctx->codecKind) : nullptr;
    if (codec && codec->leftUndecoded && codec->leftUndecoded(ctx->decodedFrame))
        ctx->decodedFrame->decode_error_flags |= FF_DECODE_ERROR_DECODE_SLICES;
    return got;
}

int ReceiveDecodedFrame(DecodeContext *ctx) {
    const int got = TakeFrameOut(ctx);
    const UnitRecord *unit = got >= 0 ? FindUnit(ctx, ctx->decodedFrame->pts) : nullptr;
    if (!FrameThreadsOf(ctx)) NoteDecoded(ctx, true, ctx->codecContext->has_b_frames, unit ? unit->trackerSerial : -1);
    return got;
}

int TakeOutKeyPicture(DecodeContext *ctx) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    if (ctx->pullHeld && codec && codec->pullUnit && !ctx->draining) {
        uint8_t pull[16 + AV_INPUT_BUFFER_PADDING_SIZE] = {};
        if (codec->pullUnitSize > 16) return AVERROR(EAGAIN);
        std::memcpy(pull, codec->pullUnit, codec->pullUnitSize);
        AVPacket *pkt = ctx->packet;
        pkt->buf = nullptr; // the decoder copies it
        pkt->data = pull;
        pkt->size = int(codec->pullUnitSize);
        pkt->pts = AV_NOPTS_VALUE;
        // Skipping would pass the unit by (it is no reference).
        const AVDiscard skip = ctx->codecContext->skip_frame;
        ctx->codecContext->skip_frame = AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(ctx->codecContext, pkt);
        ctx->codecContext->skip_frame = skip;
        pkt->data = nullptr;
        pkt->size = 0;
        return sent < 0 ? AVERROR(EAGAIN) : ReceiveDecodedFrame(ctx);
    }
    if (!ctx->keyToTakeOut) return AVERROR(EAGAIN);
    ctx->keyToTakeOut = 0;
    // Drained, the decoder lets the picture out; the next unit, another key
    // picture, finds it emptied (its parameter sets stay known).
    if (StartDraining(ctx) != 1) return AVERROR(EAGAIN);
    const int got = ReceiveDecodedFrame(ctx);
    return got == AVERROR_EOF ? AVERROR(EAGAIN) : got;
}

bool EntersKeyPicturesOnly(const DecodeContext *ctx) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    if (ctx->skipMode != SkipNonKey || ctx->lastSkipMode == SkipNonKey || !ctx->slicesSent || ctx->draining ||
        ctx->heldBackCount > 0 || !codec)
        return false;
    const bool frameThreads = FrameThreadsOf(ctx);
    if (!frameThreads && codec->pullUnit) return false;
    // What the decoder can hold must fit the line; else its pictures come
    // out behind the key pictures, as further key pictures come.
    const AVCodecContext *c = ctx->codecContext;
    return c->has_b_frames + (frameThreads ? c->thread_count - 1 : 0) < kHeldPictures;
}

int StartDraining(DecodeContext *ctx) {
    if (!ctx->draining) {
        const int sent = avcodec_send_packet(ctx->codecContext, nullptr);
        if (sent < 0 && sent != AVERROR_EOF) return -1;
        ctx->draining = 1;
    }
    return 1;
}

void RestartForNextStream(DecodeContext *ctx) {
    avcodec_flush_buffers(ctx->codecContext);
    // The next stream's parameter sets say how much it reorders.
    ctx->codecContext->has_b_frames = 0;
    ResetReorder(ctx);
    ctx->statedDepth = -1;
    RestartUnits(ctx);
    ctx->slicesSent = 0;
    ctx->draining = 0;
}
