#include "codecs/h265/h265_sps.h"

#include "codecs/bit_reader.h"
#include "codecs/h265/h265_units.h"
#include "codecs/start_code.h"
#include "codecs/nal_payload.h"

namespace {

// More than any SPS needs up to its conformance window (at most eight
// sub-layers of profile and level information).
constexpr unsigned long kSpsHeadBytes = 256;

void SkipProfileTierLevel(BitReader *r, int maxSubLayersMinus1) {
    SkipBits(r, 88); // general profile space .. general reserved bits
    SkipBits(r, 8);  // general_level_idc
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = ReadBits(r, 1);
        levelPresent[i] = ReadBits(r, 1);
    }
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; ++i) SkipBits(r, 2);
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) SkipBits(r, 88);
        if (levelPresent[i]) SkipBits(r, 8);
    }
}

} // namespace

bool ReadH265PictureSize(const unsigned char *nal, unsigned long size, H265PictureSize *out) {
    *out = H265PictureSize{};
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
    const bool separatePlanes = chromaFormat == 3 && ReadBits(&r, 1);
    const uint32_t w = ReadUe(&r), h = ReadUe(&r);
    if (r.overrun || w == 0 || h == 0) return false;
    if (w > uint32_t(kH265MaxSide) || h > uint32_t(kH265MaxSide) ||
        (long long)w * h > kH265MaxLumaPs) {
        out->oversized = true;
        return false;
    }
    uint32_t crop[4] = {};
    if (ReadBits(&r, 1))
        for (uint32_t &c : crop) c = ReadUe(&r);
    if (r.overrun) return false;
    // Window offsets count in chroma samples.
    const int arrayType = separatePlanes ? 0 : int(chromaFormat);
    const long long unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
    const long long unitY = arrayType == 1 ? 2 : 1;
    const long long width = (long long)w - unitX * ((long long)crop[0] + crop[1]);
    const long long height = (long long)h - unitY * ((long long)crop[2] + crop[3]);
    if (width <= 0 || height <= 0) return false;
    out->codedWidth = int(w);
    out->codedHeight = int(h);
    out->width = int(width);
    out->height = int(height);
    out->valid = true;
    return true;
}

int CheckH265ParameterSets(DecodeContext *, const unsigned char *data, unsigned long length) {
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 4 < length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (H265NalType(data + header) == kH265NalSps) {
            H265PictureSize size;
            if (!ReadH265PictureSize(data + header, next - header, &size) && size.oversized)
                return -1;
        }
        prefix = next;
    }
    return 1;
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
    return ReadH265PictureSize(from + offset, bytes, size);
}
