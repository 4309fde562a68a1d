#include "codecs/h264/h264_unit_bounds.h"

#include "codecs/codec_ops.h"
#include "codecs/h264/h264_start.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_threads.h"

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

struct UnitCounts {
    size_t nalUnits = 0;
    int sps = 0, pps = 0;
    bool slice = false;
    bool spsRefused = false;
};

// One pass over the NAL units; stops at the first SPS that may not go.
UnitCounts CountUnits(const DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    UnitCounts c;
    const int threads = ctx->decoderThreads > 0 ? ctx->decoderThreads : 1;
    const bool frameThreads = ctx->decoderThreadMode == DecoderThreadsFrame;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 <= length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        ++c.nalUnits;
        if (header < length) {
            const int type = data[header] & 0x1F;
            if (type >= 1 && type <= 5) c.slice = true;
            if (type == kNalTypePps) ++c.pps;
            if (type == kNalTypeSps) {
                ++c.sps;
                SequenceParameterSet sps;
                if (!ReadSequenceParameterSet(data + header, next - header, &sps) ||
                    !SpsWithinBounds(sps, threads, frameThreads)) {
                    c.spsRefused = true;
                    return c;
                }
            }
        }
        prefix = next;
    }
    return c;
}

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
    if (!ctx || !data) return -1;
    // Units the decoder context dropped or sent no longer count.
    if (ctx->heldUnitsSize == 0) ctx->heldNalUnits = 0;
    const UnitCounts c = CountUnits(ctx, data, length);
    if (c.spsRefused || c.sps > kMaxSpsPerUnit || c.pps > kMaxPpsPerUnit) return -1;
    if (c.nalUnits + ctx->heldNalUnits > kMaxNalUnitsPerUnit) {
        if (c.slice) DropHeldUnits(ctx);
        return -1;
    }
    ctx->heldNalUnits = c.slice ? 0 : ctx->heldNalUnits + c.nalUnits;
    return 1;
}

int AdmitParameterSets(DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    if (!data) return -1;
    unsigned long head = NextStartCodePrefix(data, length, 0);
    while (head + 3 < length && !((data[head + 3] & 0x1F) >= 1 && (data[head + 3] & 0x1F) <= 5))
        head = NextStartCodePrefix(data, length, head + 3);
    return AdmitAccessUnit(ctx, data, head < length ? head : length);
}
