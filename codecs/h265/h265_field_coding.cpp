/*
 * Parses an SPS for one flag late in its VUI. The elements in front of it vary in length, so each
 * has to be read or skipped in coded order, and one wrong width would shift everything after it.
 * The walk over an access unit hands each SPS to this parser, which unescapes the payload into a
 * stack buffer and runs a single bit reader over it. Running out of data gives the unknown answer.
 */
#include "codecs/h265/h265_field_coding.h"

#include "codecs/bit_reader.h"
#include "codecs/h265/h265_ref_pic_set.h"
#include "codecs/h265/h265_syntax.h"
#include "codecs/h265/h265_units.h"
#include "codecs/nal_payload.h"
#include "codecs/start_code.h"

#include <cstdint>

namespace {

// The whole SPS is read, scaling lists included, so a larger payload than
// the picture size needs.
constexpr unsigned long kSpsBytes = 4096;
constexpr int kMaxRpsSets = 64; // num_short_term_ref_pic_sets' bound

} // namespace

H265FieldCoding ReadH265FieldCoding(const unsigned char *nal, unsigned long size) {
    if (!nal || size < 3 || H265NalType(nal) != kH265NalSps) return kH265FieldCodingUnknown;
    unsigned char rbsp[kSpsBytes];
    const unsigned long n = UnescapeNalPayload(nal + 2, size - 2, rbsp, kSpsBytes);
    BitReader r = MakeBitReader(rbsp, n);
    SkipBits(&r, 4); // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = int(ReadBits(&r, 3));
    // Three bits can hold 7, but an SPS has at most seven sub-layers, so 6 is the highest value.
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
    // With the flag clear only the highest sub-layer's three values are sent, so the loop runs
    // once.
    for (int i = orderingPerLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
        for (int k = 0; k < 3; ++k) ReadUe(&r); // max_dec_pic_buffering .. max_latency_increase
    for (int i = 0; i < 6; ++i) ReadUe(&r);     // coding and transform block sizes and depths
    // The second flag is in the stream only when the first is set, which the short-circuit
    // follows.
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
    static_assert(sizeof(H265ShortTermSet) * kMaxRpsSets < 16384, "kept on the stack");
    H265ShortTermSet rps[kMaxRpsSets];
    // Each set is kept because a later one may be coded as a change to it.
    for (int i = 0; i < int(sets); ++i)
        if (!ReadH265ShortTermSet(&r, i, rps, int(sets), &rps[i])) return kH265FieldCodingUnknown;
    if (ReadBits(&r, 1)) { // long_term_ref_pics_present_flag
        const uint32_t longTerm = ReadUe(&r);
        if (longTerm > 32) return kH265FieldCodingUnknown;
        // Each entry is a POC LSB value and a one-bit used flag: 8 LSB bits and 3 entries make 27
        // bits.
        SkipBits(&r, (pocLsbBits + 1) * longTerm);
    }
    SkipBits(&r, 2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (!ReadBits(&r, 1)) return r.overrun ? kH265FieldCodingUnknown : kH265Frames; // no VUI
    // Only aspect_ratio_idc 255 is followed by an explicit 16-bit width and height.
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
    // The bound leaves room for both header bytes, at prefix + 3 and prefix + 4.
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 4 < length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (H265NalType(data + header) == kH265NalSps) {
            const H265FieldCoding c = ReadH265FieldCoding(data + header, next - header);
            // An unreadable SPS leaves the answer of an earlier readable one standing.
            if (c != kH265FieldCodingUnknown) coding = c;
        }
        prefix = next;
    }
    return coding;
}
