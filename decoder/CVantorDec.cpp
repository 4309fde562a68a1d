/*
 * Implements the H.264 decoder object the host calls, as a thin layer over a DecodeContext. The
 * constructor, destructor, GetInfo and AVC_Decoder first take the lock for the state they work on,
 * and give up when it is not held. GetInfo feeds data that begins with an SPS to the decoder to
 * learn the picture size; AVC_Decoder decodes and converts, but only once an SPS has been seen.
 */
#include "decoder/vantordec.h"

#include "decoder/lock_scope.h"
#include "decoder/start_code.h"
#include "pipeline/decode_context.h"
#include "pipeline/filter_hook.h"
#include "pipeline/frame_pipeline.h"

#include <cstdlib>
#include <new>

namespace {

// The host's colour space as an output format; 0 (no format) when unknown.
int MapColorSpace(enum _COLOR_SPACE eColorSpace) {
    switch (static_cast<unsigned>(eColorSpace)) {
    case COLOR_SPACE_BGR24: return OutputFormatBgr24;
    case COLOR_SPACE_RGBA: return OutputFormatRgba;
    case COLOR_SPACE_RGB24: return OutputFormatRgb24;
    case COLOR_SPACE_BGRA: return OutputFormatBgra;
    default: return OutputFormatNone;
    }
}

// The state a call works on, as the object lock scope keys it: objects that
// share a context through operator= share its lock.
const void *StateKey(const DecodeContext *ctx, const CVantorDec *self) {
    return ctx ? static_cast<const void *>(ctx) : self;
}

// Accepts only a four-byte start code at offset 0. The low five bits of the next byte are the
// type, so 0x67 and 0x27 both give 7, an SPS.
bool BeginsWithSps(const unsigned char *data, unsigned long length) {
    return length >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 &&
           (data[4] & 0x1F) == kNalTypeSps;
}

} // namespace

CVantorDec::CVantorDec() : m_pFilter(nullptr), m_bSpsSeen(0), m_pContext(nullptr) {
    CountObjectIn();
    CallLockScope lock(this);
    if (!lock.Held()) return;
    // When the lock or this allocation fails the context stays null, and GetInfo then returns -1.
    m_pContext = static_cast<DecodeContext *>(std::calloc(1, sizeof(DecodeContext)));
    if (m_pContext) OpenDecodeContext(m_pContext, CodecKindH264, OutputFormatBgr24);
}

CVantorDec::~CVantorDec() {
    // Locals are destroyed in reverse order, so this must stay declared before the lock.
    const ObjectCountedOut countedOut; // after the lock below is given back
    CallLockScope lock(StateKey(m_pContext, this));
    if (!lock.Held()) return;
    ReleaseFilter(&m_pFilter);
    if (m_pContext) {
        CloseDecodeContext(m_pContext);
        std::free(m_pContext);
        m_pContext = nullptr;
    }
}

CVantorDec &CVantorDec::operator=(CVantorDec const &other) {
    m_pFilter = other.m_pFilter;
    m_bSpsSeen = other.m_bSpsSeen;
    m_pContext = other.m_pContext;
    return *this;
}

int CVantorDec::Create(void **ppDecoder) {
    // A slot that is already filled is left alone, so the caller must set it to null before the
    // first call.
    if (*ppDecoder) return 0;
    *ppDecoder = new (std::nothrow) CVantorDec();
    return 1;
}

int CVantorDec::Delete(void **ppDecoder) {
    if (!*ppDecoder) return 0;
    delete static_cast<CVantorDec *>(*ppDecoder);
    *ppDecoder = nullptr;
    return 1;
}

int CVantorDec::GetInfo(unsigned char *pData, unsigned long nLength, unsigned short *pWidth,
                        unsigned short *pHeight, unsigned long *pReserved) {
    CallLockScope lock(StateKey(m_pContext, this));
    if (!lock.Held()) return 0;
    DecodeContext *ctx = m_pContext;
    if (!ctx || ctx->isOpen != 1 || !pData || nLength == 0) return -1;
    if (!BeginsWithSps(pData, nLength)) return 0;

    // This is no mere query: the data goes into the same decoder that AVC_Decoder uses.
    if (SendAccessUnit(ctx, pData, nLength) < 0) return 0;
    // A picture the data may complete is not wanted here; drop it.
    if (avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame) >= 0)
        av_frame_unref(ctx->decodedFrame);

    ctx->decodedWidth = ctx->codecContext->width;
    ctx->decodedHeight = ctx->codecContext->height;
    // While the decoder reports no width the outputs stay untouched, yet the result is still 1.
    if (ctx->decodedWidth > 0) {
        if (pWidth) *pWidth = static_cast<unsigned short>(ctx->decodedWidth);
        if (pHeight) *pHeight = static_cast<unsigned short>(ctx->decodedHeight);
        if (pReserved) *pReserved = 0;
    }
    return 1;
}

int CVantorDec::AVC_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData,
                            unsigned long nLength, unsigned char *pOutput, unsigned short *pWidth,
                            unsigned short *pHeight, unsigned char nFlags) {
    CallLockScope lock(StateKey(m_pContext, this));
    if (!lock.Held()) return 0;

    const long start = FindAcceptedStartCode(pData, nLength);
    if (start < 0) return 0;
    // The flag stays set once an SPS was the unit at start; until then calls return 0 and nothing
    // reaches the decoder.
    if (!m_bSpsSeen && NalTypeAt(pData, start) == kNalTypeSps) m_bSpsSeen = 1;
    if (!m_bSpsSeen) return 0;

    // Both size variables carry the request in, so both are required.
    if (!pWidth || !pHeight) return -1;
    // The requested size is copied first because the same two pointers are passed on below beside
    // the copies.
    const int width = *pWidth;
    const int height = *pHeight;
    // The length shrinks by the bytes skipped in front: with start at 2, 100 bytes become 98.
    return DecodeAndConvert(m_pContext, MapColorSpace(eColorSpace), pData + start,
                            nLength - static_cast<unsigned long>(start), width, height, nFlags,
                            &m_pFilter, pWidth, pHeight, pOutput);
}
