#include "vantordec.h"

#include "library/call_lock.h"
#include "library/codec_call.h"
#include "codecs/codec_ops.h"
#include "codecs/h264/h264_sps.h"
#include "codecs/h264/h264_start.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "codecs/h265/h265_field_coding.h"
#include "codecs/h265/h265_sps.h"
#include "codecs/h265/h265_unit_bounds.h"
#include "codecs/h265/h265_units.h"
#include "library/lock_scope.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_feed.h"
#include "pipeline/filter_hook.h"
#include "pipeline/frame_pipeline.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The layout every host compiler gives the struct.
static_assert(offsetof(VANTORDEC_PICTURE_INFO, llTag) == 8, "tag at 8");
static_assert(offsetof(VANTORDEC_PICTURE_INFO, nCodec) == 16, "facts from 16");
static_assert(offsetof(VANTORDEC_PICTURE_INFO, nReserved) == 92, "last field at 92");
static_assert(sizeof(VANTORDEC_PICTURE_INFO) == 96, "96 bytes");

// The smallest copy of the facts a host may ask for: cbSize and the tag.
constexpr unsigned long kMinPictureInfoSize = offsetof(VANTORDEC_PICTURE_INFO, llTag) + sizeof(long long);

// One of the host's per-object choices, stored in the decoder state under
// the call lock: 1 when value lies in [low, high]; 0 for another value
// (nothing changes) or when the lock is not taken; -1 with no usable
// decoder.
int StoreChoice(const CVantorDec *self, DecodeContext **slot, int DecodeContext::*field, int value, int low,
                int high) {
    CallLockScope lock(self, slot);
    if (!lock.Held()) return 0;
    if (!EnsureDecoder(slot)) return -1;
    if (value < low || value > high) return 0;
    (*slot)->*field = value;
    return 1;
}

void FillPictureInfo(const PictureFacts &f, VANTORDEC_PICTURE_INFO *info) {
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    info->llTag = f.tag;
    info->nCodec = f.codec;
    info->nPictureType = f.pictureType;
    info->bKeyPicture = f.key;
    info->bRecoveryPoint = f.recoveryPoint;
    info->nDamage = f.damage;
    info->bInterlaced = f.interlaced;
    info->bTopFieldFirst = f.topFieldFirst;
    info->nDecodedWidth = f.decodedWidth;
    info->nDecodedHeight = f.decodedHeight;
    info->nWrittenWidth = f.writtenWidth;
    info->nWrittenHeight = f.writtenHeight;
    info->nSarNum = f.sarNum;
    info->nSarDen = f.sarDen;
    info->nColorMatrix = f.matrix;
    info->nColorRange = f.fullRange ? VANTORDEC_RANGE_FULL : VANTORDEC_RANGE_LIMITED;
    info->nBitDepth = f.bitDepth;
    info->nChromaFormat = f.chromaFormat;
    info->bFiltered = f.filtered;
    info->nUnitsNotShown = f.unitsNotShown;
}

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

// The SPS that would open decoding in data, read on its own: the data from
// the accepted start code, with only units without picture data in front of
// the SPS. False when there is none or it cannot be read.
bool ReadOpeningSps(const unsigned char *data, unsigned long length, long *start,
                    SequenceParameterSet *sps) {
    *start = FindAcceptedStartCode(data, length);
    if (*start < 0) return false;
    const unsigned char *from = data + *start;
    NalUnitSpan span;
    if (!FindOpeningSps(from, length - static_cast<unsigned long>(*start), &span)) return false;
    return ReadSequenceParameterSet(from + span.offset, span.size, sps);
}

} // namespace

CVantorDec::CVantorDec() : m_pFilter(nullptr), m_bSpsSeen(0), m_pContext(nullptr) {
    CountObjectIn();
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return;
    EnsureDecoder(&m_pContext);
}

// A copy shares the other object's decoder state, counted, under the other
// object's lock: as safe as a call on it while another thread uses it. If
// that lock cannot be had, the copy starts as an object whose constructor
// timed out, and gets a decoder of its own at its first call.
CVantorDec::CVantorDec(CVantorDec const &other) : m_pFilter(nullptr), m_bSpsSeen(0), m_pContext(nullptr) {
    CountObjectIn();
    CallLockScope lock(&other, &other.m_pContext);
    if (!lock.Held()) return;
    // An object without a state gets one here, so that the two share it.
    CVantorDec &source = const_cast<CVantorDec &>(other);
    if (!EnsureDecoder(&source.m_pContext)) return;
    JoinDecoderState(source.m_pContext);
    m_pContext = source.m_pContext;
    m_pFilter = *SharedFilterSlot(m_pContext);
    m_bSpsSeen = source.m_bSpsSeen;
}

CVantorDec::~CVantorDec() {
    const ObjectCountedOut countedOut; // after the lock below is given back
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return;
    // The last object that uses the state releases it, with its filter.
    LeaveDecoderState(&m_pContext);
    m_pFilter = nullptr;
}

// The other object's state is counted first, under its lock, then exchanged
// for this object's own under this object's lock: never both locks at once,
// so two assignments the other way round cannot deadlock, and the state
// taken cannot go while it is held by nobody. On a lock timeout this object
// stays as it was.
CVantorDec &CVantorDec::operator=(CVantorDec const &other) {
    DecodeContext *shared = nullptr;
    unsigned char spsSeen = 0;
    {
        CallLockScope lock(&other, &other.m_pContext);
        if (!lock.Held()) return *this;
        CVantorDec &source = const_cast<CVantorDec &>(other);
        if (!EnsureDecoder(&source.m_pContext)) return *this;
        shared = source.m_pContext;
        JoinDecoderState(shared);
        spsSeen = source.m_bSpsSeen;
    }
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) {
        LeaveDecoderStateUnowned(shared);
        return *this;
    }
    // This object's lock covers its own state (the one it lets go of); the
    // shared one's count was taken above.
    LeaveDecoderState(&m_pContext);
    m_pContext = shared;
    m_pFilter = *SharedFilterSlot(shared);
    m_bSpsSeen = spsSeen;
    return *this;
}

int CVantorDec::Create(void **ppDecoder) {
    if (!ppDecoder) return -1;
    if (*ppDecoder) return 0;
    *ppDecoder = new (std::nothrow) CVantorDec();
    return 1;
}

int CVantorDec::Delete(void **ppDecoder) {
    if (!ppDecoder || !*ppDecoder) return 0;
    delete static_cast<CVantorDec *>(*ppDecoder);
    *ppDecoder = nullptr;
    return 1;
}

int CVantorDec::GetInfo(unsigned char *pData, unsigned long nLength, unsigned short *pWidth,
                        unsigned short *pHeight, unsigned long *pReserved) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    if (!EnsureDecoder(&m_pContext)) return -1;
    DecodeContext *ctx = m_pContext;
    if (UseCodec(ctx, CodecKindH264, false) != 1) return -1;
    if (ctx->isOpen != 1 || !pData || nLength == 0) return -1;
    // An SPS that cannot be read is not handed over either: the decoder would
    // learn nothing sound from it, and one that asks for an impossible
    // picture could make it allocate without bound.
    long start = -1;
    SequenceParameterSet sps;
    if (!ReadOpeningSps(pData, nLength, &start, &sps)) return 0;

    // The decoder learns the parameter sets too, for the calls that follow,
    // but no slice: a keyframe asked about is decoded once, by the decode
    // call that follows, and a picture the decoder holds back stays there.
    // Each of them is checked as a decode call checks them.
    if (AdmitParameterSets(ctx, pData + start, nLength - static_cast<unsigned long>(start)) != 1) return 0;
    if (SendParameterSets(ctx, pData + start, nLength - static_cast<unsigned long>(start)) < 0)
        return 0;
    // The size this SPS describes, not whatever the decoder saw last.
    if (pWidth) *pWidth = static_cast<unsigned short>(sps.width);
    if (pHeight) *pHeight = static_cast<unsigned short>(sps.height);
    if (pReserved) *pReserved = 0;
    return 1;
}

int CVantorDec::AVC_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData,
                            unsigned long nLength, unsigned char *pOutput, unsigned short *pWidth,
                            unsigned short *pHeight, unsigned char nFlags) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    return DecodeCall(CodecKindH264, &m_bSpsSeen, &m_pContext, &m_pFilter, MapColorSpace(eColorSpace),
                      pData, nLength, pOutput, pWidth, pHeight, nFlags);
}

int CVantorDec::HEVC_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData,
                             unsigned long nLength, unsigned char *pOutput, unsigned short *pWidth,
                             unsigned short *pHeight, unsigned char nFlags) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    return DecodeCall(CodecKindH265, &m_bSpsSeen, &m_pContext, &m_pFilter, MapColorSpace(eColorSpace),
                      pData, nLength, pOutput, pWidth, pHeight, nFlags);
}

int CVantorDec::MJPEG_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData,
                              unsigned long nLength, unsigned char *pOutput, unsigned short *pWidth,
                              unsigned short *pHeight, unsigned char nFlags) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    return DecodeCall(CodecKindMjpeg, &m_bSpsSeen, &m_pContext, &m_pFilter, MapColorSpace(eColorSpace),
                      pData, nLength, pOutput, pWidth, pHeight, nFlags);
}

int CVantorDec::MPEG4_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData,
                              unsigned long nLength, unsigned char *pOutput, unsigned short *pWidth,
                              unsigned short *pHeight, unsigned char nFlags) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    return DecodeCall(CodecKindMpeg4, &m_bSpsSeen, &m_pContext, &m_pFilter, MapColorSpace(eColorSpace),
                      pData, nLength, pOutput, pWidth, pHeight, nFlags);
}

int CVantorDec::HEVC_GetInfo(unsigned char *pData, unsigned long nLength, unsigned short *pWidth,
                             unsigned short *pHeight, unsigned long *pReserved) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    if (!EnsureDecoder(&m_pContext)) return -1;
    DecodeContext *ctx = m_pContext;
    if (UseCodec(ctx, CodecKindH265, false) != 1) return -1;
    if (ctx->isOpen != 1 || !pData || nLength == 0) return -1;
    long start = -1;
    H265PictureSize size;
    if (!ReadOpeningH265Sps(pData, nLength, &start, &size)) return 0;
    // As GetInfo: the decoder learns the parameter sets, but no slice, and
    // only what a decode call would let it have.
    const unsigned char *from = pData + start;
    const unsigned long rest = nLength - static_cast<unsigned long>(start);
    if (AdmitH265AccessUnit(ctx, from, FirstH265PictureAt(from, rest)) != 1) return 0;
    if (SendParameterSets(ctx, from, rest) < 0) return 0;
    // A stream that sends fields is written as frames of two of them. The
    // decoder has learnt the SPS: the pictures that follow are paired by
    // what it says, whether or not the stream repeats it.
    const bool fields = FindH265FieldCoding(from, rest) == kH265FieldPictures;
    ctx->fieldPictures = fields ? 1 : 0;
    if (pWidth) *pWidth = static_cast<unsigned short>(size.width);
    if (pHeight) *pHeight = static_cast<unsigned short>(fields ? size.height * 2 : size.height);
    if (pReserved) *pReserved = 0;
    return 1;
}

int CVantorDec::PictureWritten() {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    if (!m_pContext || m_pContext->isOpen != 1) return -1;
    return m_pContext->pictureWritten ? 1 : 0;
}

int CVantorDec::AVC_Flush(enum _COLOR_SPACE eColorSpace, unsigned char *pOutput,
                          unsigned short *pWidth, unsigned short *pHeight, unsigned char nFlags) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    if (m_pContext) m_pContext->pictureWritten = 0;
    // Before the first SPS nothing has been decoded, so nothing is held.
    if (!m_bSpsSeen) {
        ReleaseCodec(m_pContext);
        return 0;
    }
    if (!pWidth || !pHeight) return -1;
    if (!EnsureDecoder(&m_pContext)) return -1;
    DeinterlaceFilter **filter = SharedFilterSlot(m_pContext);
    const int result = FlushAndConvert(m_pContext, MapColorSpace(eColorSpace), *pWidth, *pHeight,
                                       nFlags, filter, pWidth, pHeight, pOutput);
    m_pFilter = *filter;
    if (result == 0) {
        // A new stream starts afresh: at its first SPS, with the filter's
        // history cleared. The filter is kept, not released: an object copied
        // from this one may still use it.
        m_bSpsSeen = 0;
        RestartFilter(*filter);
        ReleaseCodec(m_pContext);
    }
    return result;
}

int CVantorDec::SetUnitTag(long long nTag) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    if (!EnsureDecoder(&m_pContext)) return -1;
    m_pContext->nextUnitTag = nTag;
    m_pContext->haveNextUnitTag = 1;
    return 1;
}

int CVantorDec::GetPictureInfo(VANTORDEC_PICTURE_INFO *pInfo) {
    CallLockScope lock(this, &m_pContext);
    if (!lock.Held()) return 0;
    if (!pInfo || pInfo->cbSize < kMinPictureInfoSize) return -1;
    if (!m_pContext || !m_pContext->pictureWritten) return 0;
    VANTORDEC_PICTURE_INFO info;
    FillPictureInfo(m_pContext->writtenFacts, &info);
    // What fits the host's copy, behind its cbSize, which stays the host's.
    const size_t size = pInfo->cbSize < sizeof info ? size_t(pInfo->cbSize) : sizeof info;
    const size_t from = offsetof(VANTORDEC_PICTURE_INFO, llTag);
    std::memcpy(reinterpret_cast<unsigned char *>(pInfo) + from,
                reinterpret_cast<const unsigned char *>(&info) + from, size - from);
    return 1;
}

int CVantorDec::SetDamagePolicy(int nPolicy) {
    return StoreChoice(this, &m_pContext, &DecodeContext::damagePolicy, nPolicy, 0, 1);
}

int CVantorDec::SetReducedDecoding(int nOn) {
    return StoreChoice(this, &m_pContext, &DecodeContext::reducedDecoding, nOn, 0, 1);
}

int CVantorDec::SetSkipMode(int nMode) {
    return StoreChoice(this, &m_pContext, &DecodeContext::skipMode, nMode, SkipNone, SkipNonKey);
}

int CVantorDec::SetLatencyMode(int nMode) {
    return StoreChoice(this, &m_pContext, &DecodeContext::latencyMode, nMode, 0, 1);
}
