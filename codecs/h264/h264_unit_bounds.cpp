#include "codecs/h264/h264_unit_bounds.h"

#include "codecs/codec_ops.h"
#include "codecs/h264/h264_start.h"
#include "codecs/nal_unit_bounds.h"

namespace {

constexpr int kNalTypePps = 8;

// The decoder's motion vectors, reference indices, macroblock types and
// quantisers of one picture, per macroblock (about 141 bytes in FFmpeg).
constexpr long long kPictureTablesPerMb = 144;

bool DecodableDepth(int bits) {
    return bits == 8 || bits == 9 || bits == 10 || bits == 12 || bits == 14;
}

// The frames the decoder may keep for reference and for reordering: the
// references the SPS allows, and pictures held back for their turn (not all
// of which are references) as far as the VUI says or as this library delays
// a stream that does not say.
int DpbFramesAskedFor(const SequenceParameterSet &sps) {
    return sps.maxNumRefFrames + ReorderDepth(sps);
}

bool DpbWithinLevel(const SequenceParameterSet &sps) {
    const int limit = MaxDpbFrames(sps);
    if (sps.maxNumRefFrames > limit) return false;
    if (!sps.bitstreamRestrictionPresent) return true;
    return sps.maxNumReorderFrames <= limit && sps.maxDecFrameBuffering <= limit;
}

NalUnitRole UnitRole(const unsigned char *header) {
    const int type = header[0] & 0x1F;
    if (type >= 1 && type <= 5) return NalUnitRole::kPictureData;
    if (type == kNalTypeSps) return NalUnitRole::kSps;
    if (type == kNalTypePps) return NalUnitRole::kPps;
    return NalUnitRole::kOther;
}

bool SpsAdmitted(const unsigned char *unit, unsigned long size, int threads, bool frameThreads) {
    SequenceParameterSet sps;
    return ReadSequenceParameterSet(unit, size, &sps) && SpsWithinBounds(sps, threads, frameThreads);
}

// H.264 has no VPS.
constexpr NalUnitBounds kBounds = {1, UnitRole, SpsAdmitted, kMaxNalUnitsPerUnit, 0, kMaxSpsPerUnit, kMaxPpsPerUnit};

} // namespace

long long FrameMemory(const SequenceParameterSet &sps) {
    const long long bytesPerSample = sps.bitDepthLuma > 8 ? 2 : 1;
    // Monochrome pictures come out with 4:2:0 chroma planes.
    const long long chromaPerMb = sps.chromaFormatIdc == 3 ? 512 : sps.chromaFormatIdc == 2 ? 256 : 128;
    const long long frameMbs = (long long)sps.widthInMbs * sps.frameHeightInMbs;
    return frameMbs * ((256 + chromaPerMb) * bytesPerSample + kPictureTablesPerMb);
}

bool SpsWithinBounds(const SequenceParameterSet &sps, int threads, bool frameThreads) {
    if (!sps.valid || sps.separateColourPlane || sps.bitDepthLuma != sps.bitDepthChroma ||
        !DecodableDepth(sps.bitDepthLuma))
        return false;
    if (!DpbWithinLevel(sps)) return false;
    // A size whose lines FFmpeg rounds up past the largest picture would be
    // refused by FFmpeg itself, which says so on standard error.
    if (!DecoderTakesPictureSize(16LL * sps.widthInMbs, 16LL * sps.frameHeightInMbs)) return false;
    // Pictures held: the buffer, the one being decoded and the one being
    // converted; a frame thread holds about a picture and a quarter more.
    long long quarterPictures = 4LL * (DpbFramesAskedFor(sps) + 2);
    if (frameThreads && threads > 1) quarterPictures += 5LL * (threads - 1);
    const long long budget = frameThreads && threads > 1 ? kMaxPictureMemoryFrameThreads : kMaxPictureMemory;
    return FrameMemory(sps) * quarterPictures <= budget * 4;
}

int AdmitAccessUnit(DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    return AdmitNalUnits(kBounds, ctx, data, length);
}

int AdmitParameterSets(DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    if (!data) return -1;
    unsigned long head = NextStartCodePrefix(data, length, 0);
    while (head + 3 < length && !((data[head + 3] & 0x1F) >= 1 && (data[head + 3] & 0x1F) <= 5))
        head = NextStartCodePrefix(data, length, head + 3);
    return AdmitAccessUnit(ctx, data, head < length ? head : length);
}
