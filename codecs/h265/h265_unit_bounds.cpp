#include "codecs/h265/h265_unit_bounds.h"

#include "codecs/codec_ops.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "codecs/h265/h265_units.h"
#include "codecs/start_code.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_threads.h"

namespace {

constexpr int kH265NalPps = 34;

// The decoder's motion field of a picture (12 bytes per 4x4 block) and its
// reference lists and slice tables per coding tree block, rounded up.
constexpr long long kPictureTablesPerSample = 1;

bool DecodableDepth(int bits) { return bits == 8 || bits == 9 || bits == 10 || bits == 12; }

struct UnitCounts {
    size_t nalUnits = 0;
    int vps = 0, sps = 0, pps = 0;
    bool pictureData = false;
    bool spsRefused = false;
};

UnitCounts CountUnits(const DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    UnitCounts c;
    const int threads = ctx->decoderThreads > 0 ? ctx->decoderThreads : 1;
    const bool frameThreads = ctx->decoderThreadMode == DecoderThreadsFrame;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 <= length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        ++c.nalUnits;
        // A unit without a whole header still costs the decoder a record.
        if (header + 1 < length) {
            const int type = H265NalType(data + header);
            if (H265CarriesPictureData(type)) c.pictureData = true;
            if (type == kH265NalVps) ++c.vps;
            if (type == kH265NalPps) ++c.pps;
            if (type == kH265NalSps) {
                ++c.sps;
                H265PictureSize sps;
                if (!ReadH265PictureSize(data + header, next - header, &sps) ||
                    !H265SpsWithinBounds(sps, threads, frameThreads)) {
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

long long H265FrameMemory(const H265PictureSize &sps) {
    const long long samples = (long long)sps.codedWidth * sps.codedHeight;
    const long long bytesPerSample = sps.bitDepthLuma > 8 || sps.bitDepthChroma > 8 ? 2 : 1;
    // Luma and both chroma planes, in quarters of the luma plane.
    const long long planeQuarters = sps.chromaFormat == 3 ? 12 : sps.chromaFormat == 2 ? 8 : sps.chromaFormat == 1 ? 6 : 4;
    return samples * planeQuarters * bytesPerSample / 4 + samples * kPictureTablesPerSample;
}

bool H265SpsWithinBounds(const H265PictureSize &sps, int threads, bool frameThreads) {
    if (!sps.valid || sps.separateColourPlanes || !DecodableDepth(sps.bitDepthLuma) ||
        sps.bitDepthChroma != sps.bitDepthLuma)
        return false;
    // The buffer (which holds the pictures waiting for their turn too), the
    // picture being decoded and the one being converted; each frame thread
    // holds about two pictures more (its picture in flight and its own
    // tables the size of one: measured with FFmpeg 5.1).
    const int held = sps.dpbPictures > sps.reorderPictures ? sps.dpbPictures : sps.reorderPictures + 1;
    long long quarterPictures = 4LL * (held + 2);
    if (frameThreads && threads > 1) quarterPictures += 8LL * (threads - 1);
    const long long budget = frameThreads && threads > 1 ? kMaxPictureMemoryFrameThreads : kMaxPictureMemory;
    return H265FrameMemory(sps) * quarterPictures <= budget * 4;
}

int AdmitH265AccessUnit(DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    if (!ctx || !data) return -1;
    // Units the decoder context dropped or sent no longer count.
    if (ctx->heldUnitsSize == 0) ctx->heldNalUnits = 0;
    const UnitCounts c = CountUnits(ctx, data, length);
    if (c.spsRefused || c.vps > kMaxH265VpsPerUnit || c.sps > kMaxH265SpsPerUnit || c.pps > kMaxH265PpsPerUnit)
        return -1;
    if (c.nalUnits + ctx->heldNalUnits > kMaxH265NalUnitsPerUnit) {
        if (c.pictureData) DropHeldUnits(ctx);
        return -1;
    }
    ctx->heldNalUnits = c.pictureData ? 0 : ctx->heldNalUnits + c.nalUnits;
    return 1;
}
