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

bool HoldsPicture(const DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    return FirstPictureAt(ctx, data, length) < length;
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
        ctx->draining = 0;
    }
    const ReorderOps *reorder = ReorderOf(ctx);
    const ReorderPlan plan = reorder ? reorder->plan(ctx->reorder, data, length) : ReorderPlan{-1, -1};
    // The packet's time stamp names the unit: FFmpeg carries it through its
    // reordering and threads to the frame, which brings back the unit's tag
    // and the tracker's serial.
    const int64_t serial = RecordUnit(ctx, data, length, plan.serial);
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
    if (plan.delay >= 0) ctx->codecContext->has_b_frames = plan.delay;
    const int ret = avcodec_send_packet(ctx->codecContext, pkt);
    if (ret < 0) {
        NoteDecoded(ctx, false, 0, -1);
        ForgetUnit(ctx, serial);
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

int ReceiveDecodedFrame(DecodeContext *ctx) {
    const int got = avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame);
    const UnitRecord *unit = got >= 0 ? FindUnit(ctx, ctx->decodedFrame->pts) : nullptr;
    NoteDecoded(ctx, true, ctx->codecContext->has_b_frames, unit ? unit->trackerSerial : -1);
    return got;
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
    RestartUnits(ctx);
    ctx->slicesSent = 0;
    ctx->draining = 0;
}
