#include "codecs/codec_ops.h"

#include "codecs/h264/h264_parameter_sets.h"
#include "codecs/h264/h264_reorder_tracker.h"
#include "codecs/h264/h264_start.h"
#include "codecs/h264/h264_unit_kind.h"
#include "codecs/h265/h265_coverage.h"
#include "codecs/h265/h265_field_coding.h"
#include "codecs/h264/h264_unit_facts.h"
#include "codecs/h265/h265_references.h"
#include "codecs/h265/h265_sps.h"
#include "codecs/h265/h265_unit_bounds.h"
#include "codecs/h265/h265_unit_kind.h"
#include "codecs/h265/h265_units.h"
#include "codecs/jpeg/jpeg_header.h"
#include "codecs/mpeg4/mpeg4_vol.h"
#include "pipeline/decode_context.h"

extern "C" {
#include <libavutil/mem.h>
}

// What the skip tests of every codec remember of a stream: only H.265's
// slice headers need anything of earlier units.
struct SkipState {
    H265SliceFacts h265;
};

namespace {

bool OpensH264(const unsigned char *data, unsigned long length) {
    return FindOpeningSps(data, length, nullptr);
}

// The first coded slice (NAL unit types 1 to 5), at its three- or four-byte
// start code.
unsigned long FirstH264SliceAt(const unsigned char *data, unsigned long length) {
    for (unsigned long i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type >= 1 && type <= 5) return i > 0 && data[i - 1] == 0 ? i - 1 : i;
    }
    return length;
}

// Every JPEG picture stands on its own.
bool OpensJpeg(const unsigned char *, unsigned long) { return true; }
unsigned long JpegPictureAt(const unsigned char *, unsigned long) { return 0; }

// Every JPEG picture carries its size. FFmpeg reduces only the DCT-based
// Huffman pictures (baseline, extended, progressive); a lossless one (or
// JPEG-LS, whose marker is not a frame header here) is decoded whole.
int JpegCodedSize(const unsigned char *data, unsigned long length, int *width, int *height) {
    const JpegPictureSize s = ReadJpegPictureSize(data, length);
    if (!s.found || s.oversized || s.width < 1 || s.height < 1 || s.marker < 0xC0 || s.marker > 0xC2)
        return -1;
    *width = s.width;
    *height = s.height;
    return 1;
}

int Mpeg4CodedSize(const unsigned char *data, unsigned long length, int *width, int *height) {
    if (!HasMpeg4VolHeader(data, length)) return 0;
    const Mpeg4PictureSize s = FindMpeg4VolSize(data, length);
    if (!s.valid || s.oversized || s.width < 1 || s.height < 1) return -1;
    *width = s.width;
    *height = s.height;
    return 1;
}

int H264Skips(SkipState *, const unsigned char *data, unsigned long length, int mode) {
    return H264UnitSkipped(data, length, mode);
}
int H265Skips(SkipState *state, const unsigned char *data, unsigned long length, int mode) {
    return H265UnitSkipped(state ? &state->h265 : nullptr, data, length, mode);
}
int Mpeg4Skips(SkipState *, const unsigned char *data, unsigned long length, int mode) {
    return Mpeg4UnitSkipped(data, length, mode);
}
int JpegSkips(SkipState *, const unsigned char *, unsigned long, int) { return 0; }

const ReorderOps kH264Reorder = {CreateReorderTracker, FreeReorderTracker, ResetReorderTracker,
                                 PlanAccessUnit, AccessUnitDecoded, AwaitsSecondField, SetLeastDelay,
                                 StateReorderDepth};

const UnitReaderOps kH264Units = {CreateH264UnitReader, FreeH264UnitReader, ResetH264UnitReader,
                                  ReadH264UnitFacts};
const UnitReaderOps kH265Units = {CreateH265UnitReader, FreeH265UnitReader, ResetH265UnitReader,
                                  ReadH265UnitFactsWithReferences};
const UnitReaderOps kJpegUnits = {nullptr, nullptr, nullptr, ReadJpegUnitFacts};
const UnitReaderOps kMpeg4Units = {nullptr, nullptr, nullptr, ReadMpeg4UnitFacts};

// A lone end of sequence unit, which FFmpeg's H.264 decoder answers with the
// next picture it holds back, as at the end of a stream, but keeping its
// references and going on with the next unit.
const unsigned char kH264EndOfSequence[] = {0, 0, 0, 1, 0x0A};

// The decoder's own skipping backs up the headers read here: H.264's nonkey
// keeps IDR and recovery point pictures, H.265's nointra its intra ones.
const CodecOps kH264 = {CodecKindH264, FindAcceptedStartCode, OpensH264, ApplyParameterSets,
                        FirstH264SliceAt, &kH264Reorder, &kH264Units, nullptr, nullptr, H264Skips,
                        {AVDISCARD_DEFAULT, AVDISCARD_NONREF, AVDISCARD_NONKEY}, kH264EndOfSequence,
                        sizeof kH264EndOfSequence, nullptr, nullptr};
const CodecOps kH265 = {CodecKindH265, FindH265Start, FindOpeningH265ParameterSet,
                        AdmitH265AccessUnit, FirstH265PictureAt, nullptr, &kH265Units, nullptr,
                        FindH265FieldCoding, H265Skips,
                        {AVDISCARD_DEFAULT, AVDISCARD_NONREF, AVDISCARD_NONINTRA}, nullptr, 0,
                        WatchH265Pictures, H265PictureLeftUndecoded};
// Every JPEG picture is a key picture, and none is predicted from another.
const CodecOps kMjpeg = {CodecKindMjpeg, FindJpegStart, OpensJpeg, CheckJpegHeader, JpegPictureAt, nullptr,
                         &kJpegUnits, JpegCodedSize, nullptr, JpegSkips,
                         {AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT}, nullptr, 0, nullptr, nullptr};
const CodecOps kMpeg4 = {CodecKindMpeg4, FindMpeg4Start, HasMpeg4VolHeader, CheckMpeg4Headers,
                         FirstMpeg4VopAt, nullptr, &kMpeg4Units, Mpeg4CodedSize, nullptr, Mpeg4Skips,
                         {AVDISCARD_DEFAULT, AVDISCARD_NONREF, AVDISCARD_NONKEY}, nullptr, 0, nullptr, nullptr};

} // namespace

bool DecoderTakesPictureSize(long long width, long long height) {
    constexpr long long kLineAlign = 64;
    if (width <= 0 || height <= 0 || width > kMaxPicturePixels || height > kMaxPicturePixels) return false;
    return (width + kLineAlign - 1) / kLineAlign * kLineAlign * height <= kMaxPicturePixels;
}

void DropHeldUnits(DecodeContext *ctx) {
    ctx->heldUnitsSize = 0;
    ctx->heldNalUnits = 0;
}

const CodecOps *CodecOpsOf(int kind) {
    switch (kind) {
    case CodecKindH264: return &kH264;
    case CodecKindH265: return &kH265;
    case CodecKindMjpeg: return &kMjpeg;
    case CodecKindMpeg4: return &kMpeg4;
    default: return nullptr;
    }
}

SkipState *CreateSkipState() { return static_cast<SkipState *>(av_mallocz(sizeof(SkipState))); }

void FreeSkipState(SkipState **state) { av_freep(state); }
