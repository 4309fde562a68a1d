#include "codecs/h265/h265_field_coding.h"

#include "codecs/bit_reader.h"
#include "codecs/h265/h265_syntax.h"
#include "codecs/h265/h265_units.h"
#include "codecs/nal_payload.h"
#include "codecs/start_code.h"

#include <cstdint>

namespace {

// The whole SPS is read, scaling lists included, so a larger payload than
// the picture size needs.
constexpr unsigned long kSpsBytes = 4096;
constexpr int kMaxRefPics = 16;   // sps_max_dec_pic_buffering's bound
constexpr int kMaxRpsSets = 64;   // num_short_term_ref_pic_sets' bound

// The delta POCs of one short-term reference picture set, which a later set
// may be predicted from.
struct RefPicSet {
    int negative, positive;
    int32_t s0[kMaxRefPics], s1[kMaxRefPics];
};

bool ReadRefPicSet(BitReader *r, int index, RefPicSet *sets) {
    RefPicSet &set = sets[index];
    set = RefPicSet{};
    if (index != 0 && ReadBits(r, 1)) { // inter_ref_pic_set_prediction_flag
        // In an SPS a set is predicted from the one before it.
        const RefPicSet &ref = sets[index - 1];
        const int sign = int(ReadBits(r, 1));
        const uint32_t absMinus1 = ReadUe(r);
        if (absMinus1 > 32767) return false;
        const int32_t deltaRps = (1 - 2 * sign) * int32_t(absMinus1 + 1);
        const int refCount = ref.negative + ref.positive;
        bool useDelta[2 * kMaxRefPics + 1];
        for (int j = 0; j <= refCount; ++j) {
            const bool used = ReadBits(r, 1);
            useDelta[j] = used || ReadBits(r, 1);
        }
        int i = 0;
        auto addS0 = [&](int32_t d) { if (i < kMaxRefPics) set.s0[i++] = d; else r->overrun = true; };
        for (int j = ref.positive - 1; j >= 0; --j) {
            const int32_t d = ref.s1[j] + deltaRps;
            if (d < 0 && useDelta[ref.negative + j]) addS0(d);
        }
        if (deltaRps < 0 && useDelta[refCount]) addS0(deltaRps);
        for (int j = 0; j < ref.negative; ++j) {
            const int32_t d = ref.s0[j] + deltaRps;
            if (d < 0 && useDelta[j]) addS0(d);
        }
        set.negative = i;
        i = 0;
        auto addS1 = [&](int32_t d) { if (i < kMaxRefPics) set.s1[i++] = d; else r->overrun = true; };
        for (int j = ref.negative - 1; j >= 0; --j) {
            const int32_t d = ref.s0[j] + deltaRps;
            if (d > 0 && useDelta[j]) addS1(d);
        }
        if (deltaRps > 0 && useDelta[refCount]) addS1(deltaRps);
        for (int j = 0; j < ref.positive; ++j) {
            const int32_t d = ref.s1[j] + deltaRps;
            if (d > 0 && useDelta[ref.negative + j]) addS1(d);
        }
        set.positive = i;
        return !r->overrun && set.negative + set.positive <= kMaxRefPics;
    }
    const uint32_t negative = ReadUe(r), positive = ReadUe(r);
    if (negative > uint32_t(kMaxRefPics) || positive > uint32_t(kMaxRefPics) ||
        negative + positive > uint32_t(kMaxRefPics))
        return false;
    set.negative = int(negative);
    set.positive = int(positive);
    int32_t poc = 0;
    for (int i = 0; i < set.negative; ++i) {
        poc -= int32_t(ReadUe(r) & 0xFFFF) + 1;
        set.s0[i] = poc;
        SkipBits(r, 1); // used_by_curr_pic_s0_flag
    }
    poc = 0;
    for (int i = 0; i < set.positive; ++i) {
        poc += int32_t(ReadUe(r) & 0xFFFF) + 1;
        set.s1[i] = poc;
        SkipBits(r, 1);
    }
    return !r->overrun;
}

} // namespace

H265FieldCoding ReadH265FieldCoding(const unsigned char *nal, unsigned long size) {
    if (!nal || size < 3 || H265NalType(nal) != kH265NalSps) return kH265FieldCodingUnknown;
    unsigned char rbsp[kSpsBytes];
    const unsigned long n = UnescapeNalPayload(nal + 2, size - 2, rbsp, kSpsBytes);
    BitReader r = MakeBitReader(rbsp, n);
    SkipBits(&r, 4); // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = int(ReadBits(&r, 3));
    if (maxSubLayersMinus1 > 6) return kH265FieldCodingUnknown;
    SkipBits(&r, 1); // sps_temporal_id_nesting_flag
    SkipProfileTierLevel(&r, maxSubLayersMinus1);
    ReadUe(&r); // sps_seq_parameter_set_id
    const uint32_t chromaFormat = ReadUe(&r);
    if (chromaFormat == 3) SkipBits(&r, 1); // separate_colour_plane_flag
    ReadUe(&r);                             // pic_width_in_luma_samples
    ReadUe(&r);                             // pic_height_in_luma_samples
    if (ReadBits(&r, 1))                    // conformance_window_flag
        for (int i = 0; i < 4; ++i) ReadUe(&r);
    ReadUe(&r); // bit_depth_luma_minus8
    ReadUe(&r); // bit_depth_chroma_minus8
    const uint32_t pocLsbBits = ReadUe(&r) + 4;
    if (pocLsbBits > 16) return kH265FieldCodingUnknown;
    const bool orderingPerLayer = ReadBits(&r, 1);
    for (int i = orderingPerLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
        for (int k = 0; k < 3; ++k) ReadUe(&r); // max_dec_pic_buffering .. max_latency_increase
    for (int i = 0; i < 6; ++i) ReadUe(&r);     // coding and transform block sizes and depths
    if (ReadBits(&r, 1) && ReadBits(&r, 1))    // scaling_list_enabled, sps_scaling_list_data_present
        SkipScalingListData(&r);
    SkipBits(&r, 2);     // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (ReadBits(&r, 1)) { // pcm_enabled_flag
        SkipBits(&r, 8);
        ReadUe(&r);
        ReadUe(&r);
        SkipBits(&r, 1);
    }
    const uint32_t sets = ReadUe(&r);
    if (sets > uint32_t(kMaxRpsSets) || r.overrun) return kH265FieldCodingUnknown;
    static_assert(sizeof(RefPicSet) * kMaxRpsSets < 16384, "kept on the stack");
    RefPicSet rps[kMaxRpsSets];
    for (int i = 0; i < int(sets); ++i)
        if (!ReadRefPicSet(&r, i, rps)) return kH265FieldCodingUnknown;
    if (ReadBits(&r, 1)) { // long_term_ref_pics_present_flag
        const uint32_t longTerm = ReadUe(&r);
        if (longTerm > 32) return kH265FieldCodingUnknown;
        SkipBits(&r, (pocLsbBits + 1) * longTerm);
    }
    SkipBits(&r, 2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (!ReadBits(&r, 1)) return r.overrun ? kH265FieldCodingUnknown : kH265Frames; // no VUI
    if (ReadBits(&r, 1) && ReadBits(&r, 8) == 255) SkipBits(&r, 32); // aspect ratio, sar
    if (ReadBits(&r, 1)) SkipBits(&r, 1);                            // overscan
    if (ReadBits(&r, 1)) {                                           // video_signal_type
        SkipBits(&r, 4);
        if (ReadBits(&r, 1)) SkipBits(&r, 24); // colour description
    }
    if (ReadBits(&r, 1)) { // chroma_loc_info_present_flag
        ReadUe(&r);
        ReadUe(&r);
    }
    SkipBits(&r, 1); // neutral_chroma_indication_flag
    const bool fieldSeq = ReadBits(&r, 1);
    if (r.overrun) return kH265FieldCodingUnknown;
    return fieldSeq ? kH265FieldPictures : kH265Frames;
}

int FindH265FieldCoding(const unsigned char *data, unsigned long length) {
    int coding = kH265FieldCodingUnknown;
    if (!data) return coding;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 4 < length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (H265NalType(data + header) == kH265NalSps) {
            const H265FieldCoding c = ReadH265FieldCoding(data + header, next - header);
            if (c != kH265FieldCodingUnknown) coding = c;
        }
        prefix = next;
    }
    return coding;
}
