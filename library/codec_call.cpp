#include "library/codec_call.h"

#include "codecs/codec_ops.h"
#include "library/lock_scope.h"
#include "pipeline/decode_context.h"
#include "pipeline/filter_hook.h"
#include "pipeline/frame_pipeline.h"

#include <cstdlib>
#include <type_traits>

namespace {

// What objects share: the context first, so an object's DecodeContext
// pointer is also the address of the whole record.
struct DecoderState {
    DecodeContext context;
    int users; // objects that use it
    DeinterlaceFilter *filter;
};
static_assert(std::is_standard_layout<DecoderState>::value, "the context must stay at the record's start");

DecoderState *StateOf(DecodeContext *ctx) {
    return reinterpret_cast<DecoderState *>(ctx);
}

// A decoder context opened for H.264 with the default output format and one
// user, or null if it could not be allocated or opened.
DecodeContext *MakeDecodeContext() {
    DecoderState *state = static_cast<DecoderState *>(std::calloc(1, sizeof(DecoderState)));
    if (!state) return nullptr;
    if (OpenDecodeContext(&state->context, CodecKindH264, OutputFormatBgr24) != 1) {
        std::free(state);
        return nullptr;
    }
    state->users = 1;
    return &state->context;
}

} // namespace

DeinterlaceFilter **SharedFilterSlot(DecodeContext *ctx) {
    return &StateOf(ctx)->filter;
}

void JoinDecoderState(DecodeContext *ctx) {
    if (ctx) ++StateOf(ctx)->users;
}

void LeaveDecoderState(DecodeContext **slot) {
    DecodeContext *ctx = *slot;
    *slot = nullptr;
    if (!ctx) return;
    DecoderState *state = StateOf(ctx);
    if (--state->users > 0) return;
    ReleaseFilter(&state->filter);
    CloseDecodeContext(ctx);
    std::free(state);
}

bool LeaveDecoderStateUnowned(DecodeContext *ctx) {
    // In the object scope the state's lock is taken behind a key of this
    // call's own, which no other call waits for.
    DecodeContext *slot = ctx;
    CallLockScope lock(&slot, &slot);
    if (!lock.Held()) return false;
    LeaveDecoderState(&slot);
    return true;
}

bool EnsureDecoder(DecodeContext **slot) {
    if (!*slot) *slot = MakeDecodeContext();
    return *slot != nullptr;
}

int UseCodec(DecodeContext *ctx, int kind, bool bind) {
    if (ctx->codecBound && ctx->codecKind != kind) return -1;
    if (ctx->codecKind != kind) {
        // Nothing of the other codec's decoder is of use to this one.
        const int format = ctx->outputFormat ? ctx->outputFormat : int(OutputFormatBgr24);
        if (ctx->isOpen == 1) CloseDecodeContext(ctx);
        if (OpenDecodeContext(ctx, kind, format) != 1) return -1;
    }
    if (bind) ctx->codecBound = 1;
    return 1;
}

void TakeUnitTag(DecodeContext *ctx) {
    ++ctx->decodingCalls;
    ctx->callTag = ctx->haveNextUnitTag ? ctx->nextUnitTag : ctx->decodingCalls;
    ctx->haveNextUnitTag = 0;
}

void ReleaseCodec(DecodeContext *ctx) {
    if (ctx) ctx->codecBound = 0;
}

int DecodeCall(int kind, unsigned char *gateOpen, DecodeContext **slot, DeinterlaceFilter **filterSlot,
               int format, const unsigned char *pData, unsigned long nLength, unsigned char *pOutput,
               unsigned short *pWidth, unsigned short *pHeight, unsigned char nFlags) {
    // Every decoding call counts, and its unit carries the tag the host set
    // for it, or the call's number.
    if (EnsureDecoder(slot)) TakeUnitTag(*slot);
    // A call of another codec than the object's changes nothing but the
    // answer of PictureWritten: it wrote no picture.
    if (*slot) (*slot)->pictureWritten = 0;
    if (*slot && (*slot)->codecBound && (*slot)->codecKind != kind) return -1;
    const CodecOps *codec = CodecOpsOf(kind);
    const long start = codec->findStart(pData, nLength);
    if (start < 0) return 0;
    const unsigned char *data = pData + start;
    const unsigned long length = nLength - static_cast<unsigned long>(start);
    const bool opening = !*gateOpen;
    if (opening && !codec->opensDecoding(data, length)) return 0;
    if (!EnsureDecoder(slot) || UseCodec(*slot, kind, true) != 1) return -1;
    *gateOpen = 1;

    // Both size variables carry the request in, so both are required.
    if (!pWidth || !pHeight) return -1;
    const int width = *pWidth;
    const int height = *pHeight;
    if (codec->checkHeaders(*slot, data, length) < 0) {
        // A refused unit begins nothing: the decoder saw none of it, and
        // what follows it would reach a decoder that knows no stream (an
        // MPEG-4 VOP behind a VOL of no size makes FFmpeg complain of a 0x0
        // picture on every call).
        if (opening) *gateOpen = 0;
        return -1;
    }
    const int result = DecodeAndConvert(*slot, format, data, length, width, height, nFlags,
                                        SharedFilterSlot(*slot), pWidth, pHeight, pOutput);
    *filterSlot = *SharedFilterSlot(*slot);
    return result;
}
