/*
 * Gets a picture's size, sample format and buffering needs from the head of a sequence parameter
 * set, without decoding a picture. ReadOpeningH265Sps locates the unit in a buffer and passes its
 * bytes to ReadH265PictureSize, which unescapes them onto the stack and walks them bit by bit.
 * Fields have no fixed offsets, so even unwanted ones must be read in order, or everything after
 * them shifts. The result is zeroed first and filled only after the last check; a refused picture
 * leaves at most oversized set.
 */
#include "codecs/h265/h265_sps.h"

#include "codecs/bit_reader.h"
#include "codecs/codec_ops.h"
#include "codecs/h265/h265_syntax.h"
#include "codecs/h265/h265_units.h"
#include "codecs/start_code.h"
#include "codecs/nal_payload.h"

namespace {

// More than any SPS needs up to its conformance window (at most eight
// sub-layers of profile and level information).
constexpr unsigned long kSpsHeadBytes = 256;

} // namespace

bool ReadH265PictureSize(const unsigned char *nal, unsigned long size, H265PictureSize *out) {
    *out = H265PictureSize{};
    // At least one payload byte must follow the header, which also keeps size - 2 from wrapping.
    if (!nal || size < 3 || H265NalType(nal) != kH265NalSps) return false;
    unsigned char rbsp[kSpsHeadBytes];
    const unsigned long n = UnescapeNalPayload(nal + 2, size - 2, rbsp, kSpsHeadBytes);
    BitReader r = MakeBitReader(rbsp, n);
    SkipBits(&r, 4); // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = int(ReadBits(&r, 3));
    if (maxSubLayersMinus1 > 6) return false;
    SkipBits(&r, 1); // sps_temporal_id_nesting_flag
    SkipProfileTierLevel(&r, maxSubLayersMinus1);
    if (ReadUe(&r) > 15) return false; // sps_seq_parameter_set_id
    const uint32_t chromaFormat = ReadUe(&r);
    if (chromaFormat > 3) return false;
    // The flag is in the stream only for format 3, so the short circuit also decides whether a bit
    // is consumed.
    const bool separatePlanes = chromaFormat == 3 && ReadBits(&r, 1);
    const uint32_t w = ReadUe(&r), h = ReadUe(&r);
    // Checked before the size limits, so that truncated data is not reported as an oversized
    // picture.
    if (r.overrun || w == 0 || h == 0) return false;
    // Both sides can pass while the area fails: 8192x4352 meets the area limit exactly, 8192x4353
    // exceeds it.
    if (w > uint32_t(kH265MaxSide) || h > uint32_t(kH265MaxSide) ||
        (long long)w * h > kH265MaxLumaPs || !DecoderTakesPictureSize(w, h)) {
        out->oversized = true;
        return false;
    }
    uint32_t crop[4] = {};
    if (ReadBits(&r, 1))
        for (uint32_t &c : crop) c = ReadUe(&r);
    const uint32_t lumaMinus8 = ReadUe(&r), chromaMinus8 = ReadUe(&r);
    if (r.overrun || lumaMinus8 > 8 || chromaMinus8 > 8) return false;
    if (ReadUe(&r) > 12) return false; // log2_max_pic_order_cnt_lsb_minus4
    // Without ordering information per sub-layer, the values given are the
    // highest sub-layer's.
    const bool perSubLayer = ReadBits(&r, 1);
    uint32_t dpb = 0, reorder = 0;
    for (int i = perSubLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        dpb = ReadUe(&r) + 1;
        reorder = ReadUe(&r);
        ReadUe(&r); // sps_max_latency_increase_plus1
        // Tested inside the loop, so a lower sub-layer out of range also fails the unit, though
        // only the last one's values are kept.
        if (dpb > 16 || reorder > 16) return false;
    }
    if (r.overrun) return false;
    // Window offsets count in chroma samples.
    const int arrayType = separatePlanes ? 0 : int(chromaFormat);
    // For 4:2:0, a coded height of 1088 with a bottom offset of 4 gives 1088 - 2 * 4 = 1080.
    const long long unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
    const long long unitY = arrayType == 1 ? 2 : 1;
    // Widened before adding, since two large 32-bit offsets could wrap to a small sum and pass the
    // check below.
    const long long width = (long long)w - unitX * ((long long)crop[0] + crop[1]);
    const long long height = (long long)h - unitY * ((long long)crop[2] + crop[3]);
    if (width <= 0 || height <= 0) return false;
    out->codedWidth = int(w);
    out->codedHeight = int(h);
    out->width = int(width);
    out->height = int(height);
    out->chromaFormat = int(chromaFormat);
    out->separateColourPlanes = separatePlanes;
    out->bitDepthLuma = int(lumaMinus8) + 8;
    out->bitDepthChroma = int(chromaMinus8) + 8;
    out->dpbPictures = int(dpb);
    out->reorderPictures = int(reorder);
    out->valid = true;
    return true;
}

bool ReadOpeningH265Sps(const unsigned char *data, unsigned long length, long *start,
                        H265PictureSize *size) {
    *size = H265PictureSize{};
    *start = FindH265Start(data, length);
    if (*start < 0) return false;
    const unsigned char *from = data + *start;
    unsigned long offset = 0, bytes = 0;
    if (!FindOpeningH265Sps(from, length - static_cast<unsigned long>(*start), &offset, &bytes))
        return false;
    // The offset counts from *start, not from data; *start stays set even if this read fails.
    return ReadH265PictureSize(from + offset, bytes, size);
}
