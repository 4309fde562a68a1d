#include "library/codec_call.h"

#include "codecs/codec_ops.h"
#include "pipeline/decode_context.h"
#include "pipeline/frame_pipeline.h"

#include <cstdlib>

namespace {

// A decoder context opened for H.264 with the default output format, or
// null if it could not be allocated or opened.
DecodeContext *MakeDecodeContext() {
    DecodeContext *ctx = static_cast<DecodeContext *>(std::calloc(1, sizeof(DecodeContext)));
    if (ctx && OpenDecodeContext(ctx, CodecKindH264, OutputFormatBgr24) != 1) {
        std::free(ctx);
        ctx = nullptr;
    }
    return ctx;
}

} // namespace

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
    if (!*gateOpen && !codec->opensDecoding(data, length)) return 0;
    if (!EnsureDecoder(slot) || UseCodec(*slot, kind, true) != 1) return -1;
    *gateOpen = 1;

    // Both size variables carry the request in, so both are required.
    if (!pWidth || !pHeight) return -1;
    const int width = *pWidth;
    const int height = *pHeight;
    if (codec->checkHeaders(*slot, data, length) < 0) return -1;
    return DecodeAndConvert(*slot, format, data, length, width, height, nFlags, filterSlot, pWidth,
                            pHeight, pOutput);
}
