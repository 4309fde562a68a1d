#include "codecs/h265/h265_unit_bounds.h"

#include "codecs/codec_ops.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "codecs/h265/h265_units.h"
#include "codecs/nal_unit_bounds.h"

namespace {

constexpr int kH265NalPps = 34;

// The decoder's motion field of a picture (12 bytes per 4x4 block) and its
// reference lists and slice tables per coding tree block, rounded up.
constexpr long long kPictureTablesPerSample = 1;

bool DecodableDepth(int bits) { return bits == 8 || bits == 9 || bits == 10 || bits == 12; }

NalUnitRole UnitRole(const unsigned char *header) {
    const int type = H265NalType(header);
    if (H265CarriesPictureData(type)) return NalUnitRole::kPictureData;
    if (type == kH265NalVps) return NalUnitRole::kVps;
    if (type == kH265NalSps) return NalUnitRole::kSps;
    if (type == kH265NalPps) return NalUnitRole::kPps;
    return NalUnitRole::kOther;
}

bool SpsAdmitted(const unsigned char *unit, unsigned long size, int threads, bool frameThreads) {
    H265PictureSize sps;
    return ReadH265PictureSize(unit, size, &sps) && H265SpsWithinBounds(sps, threads, frameThreads);
}

// The NAL unit header is two bytes.
constexpr NalUnitBounds kBounds = {2,
                                   UnitRole,
                                   SpsAdmitted,
                                   kMaxH265NalUnitsPerUnit,
                                   kMaxH265VpsPerUnit,
                                   kMaxH265SpsPerUnit,
                                   kMaxH265PpsPerUnit};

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
    return AdmitNalUnits(kBounds, ctx, data, length);
}
