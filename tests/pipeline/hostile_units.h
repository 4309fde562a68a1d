// Small access units that ask the decoder for much: huge pictures with deep
// buffers, floods of empty NAL units, parameter sets or slices, for H.264
// and, in the namespaces below, for H.265, JPEG and MPEG-4 Part 2. Written
// from the syntax alone, so the decoder starts on each one as on a real
// stream.
#pragma once

#include "tests/decoder/sps_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostile {

using spstest::BitWriter;
using spstest::Bytes;
using spstest::SpsFields;

inline void Append(Bytes *to, const Bytes &from) { to->insert(to->end(), from.begin(), from.end()); }

// A PPS on an SPS: CAVLC, one slice group, deblocking control present.
inline Bytes MakePps(uint64_t ppsId = 0, uint64_t spsId = 0) {
    BitWriter w;
    w.Ue(ppsId);
    w.Ue(spsId);
    w.Flag(false);  // entropy_coding_mode_flag
    w.Flag(false);  // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);        // num_slice_groups_minus1
    w.Ue(0);        // num_ref_idx_l0_default_active_minus1
    w.Ue(0);        // num_ref_idx_l1_default_active_minus1
    w.Flag(false);  // weighted_pred_flag
    w.Bits(0, 2);   // weighted_bipred_idc
    w.Se(0);        // pic_init_qp_minus26
    w.Se(0);        // pic_init_qs_minus26
    w.Se(0);        // chroma_qp_index_offset
    w.Flag(true);   // deblocking_filter_control_present_flag
    w.Flag(false);  // constrained_intra_pred_flag
    w.Flag(false);  // redundant_pic_cnt_present_flag
    return w.NalUnit(0x68);
}

// A reference I slice of picture `picture` (an IDR for picture 0) for an SPS
// written from SpsFields' defaults for frame_num and POC (4 and 6 bits),
// starting at macroblock firstMb; its macroblock data is a few bytes of
// noise the decoder conceals. With a three-byte start code when `short3`.
inline Bytes MakeSlice(int picture, uint64_t firstMb = 0, bool short3 = false) {
    BitWriter w;
    const bool idr = picture == 0;
    w.Ue(firstMb);
    w.Ue(7);  // slice_type: I, every slice of the picture
    w.Ue(0);  // pic_parameter_set_id
    w.Bits(uint64_t(picture) & 15, 4);  // frame_num
    if (idr) w.Ue(0);                   // idr_pic_id
    w.Bits(uint64_t(picture * 2) & 63, 6);  // pic_order_cnt_lsb
    w.Flag(false);  // no_output_of_prior_pics_flag / adaptive_ref_pic_marking_mode_flag
    if (idr) w.Flag(false);  // long_term_reference_flag
    w.Se(0);        // slice_qp_delta
    w.Ue(1);        // disable_deblocking_filter_idc
    w.Bits(0x5A3C, 16);
    Bytes nal = w.NalUnit(idr ? 0x65 : 0x61);
    if (short3) nal.erase(nal.begin());
    return nal;
}

// An 8192x4352 picture (the largest level's frame), with the chroma format,
// bit depth, references and reordering asked for.
inline SpsFields Huge(uint64_t chromaFormat, uint64_t bitDepthMinus8, uint64_t refs, uint64_t reorder) {
    SpsFields f;
    f.profile = 244;
    f.level = 62;
    f.chromaFormat = chromaFormat;
    f.bitDepthLumaMinus8 = f.bitDepthChromaMinus8 = bitDepthMinus8;
    f.maxRefFrames = refs;
    f.widthInMbs = 512;
    f.heightInMapUnits = 272;
    if (reorder) {
        f.vui = true;
        f.restriction = true;
        f.reorder = reorder;
        f.buffering = reorder > refs ? reorder : refs;
    }
    return f;
}

// SPS, PPS and one slice of picture `picture`.
inline Bytes PictureUnit(const SpsFields &sps, int picture) {
    Bytes u = spstest::MakeSps(sps);
    Append(&u, MakePps());
    Append(&u, MakeSlice(picture));
    return u;
}

// A unit of about `bytes` bytes: an SPS and PPS, `filler` repeated, and
// one slice.
inline Bytes Flood(const SpsFields &sps, const Bytes &filler, size_t bytes) {
    Bytes u = spstest::MakeSps(sps);
    Append(&u, MakePps());
    while (u.size() + filler.size() < bytes) Append(&u, filler);
    Append(&u, MakeSlice(0));
    return u;
}

// An SPS and PPS, `count` copies of `filler`, and one slice.
inline Bytes FloodOf(const SpsFields &sps, const Bytes &filler, size_t count) {
    Bytes u = spstest::MakeSps(sps);
    Append(&u, MakePps());
    for (size_t i = 0; i < count; ++i) Append(&u, filler);
    Append(&u, MakeSlice(0));
    return u;
}

// A picture of the size, chroma format and bit depth, with the references
// asked for and nothing reordered.
inline SpsFields Sized(uint64_t widthInMbs, uint64_t heightInMbs, int level, uint64_t chromaFormat,
                       uint64_t bitDepthMinus8, uint64_t refs) {
    SpsFields f = Huge(chromaFormat, bitDepthMinus8, refs, 0);
    f.widthInMbs = widthInMbs;
    f.heightInMapUnits = heightInMbs;
    f.level = level;
    f.vui = f.restriction = true;
    f.reorder = 0;
    f.buffering = refs;
    return f;
}

// `count` slices of one picture, one macroblock apart.
inline Bytes ManySlices(const SpsFields &sps, int count) {
    Bytes u = spstest::MakeSps(sps);
    Append(&u, MakePps());
    for (int i = 0; i < count; ++i) Append(&u, MakeSlice(0, uint64_t(i), i > 0));
    return u;
}

// H.265: parameter sets and slices of chosen sizes and formats.
namespace hevc {

// A NAL unit of type `type` whose payload the writer holds (the second
// header byte, nuh_temporal_id_plus1 = 1, comes first).
inline BitWriter Payload() {
    BitWriter w;
    w.Bits(1, 8);
    return w;
}

inline void ProfileTierLevel(BitWriter &w, int profile) {
    w.Bits(0, 2);  // general_profile_space
    w.Bits(0, 1);  // general_tier_flag
    w.Bits(uint64_t(profile), 5);
    w.Bits(1ull << (31 - profile), 32);  // general_profile_compatibility_flag
    w.Bits(0x9, 4);  // progressive source, frame only
    w.Bits(0, 43);
    w.Bits(0, 1);
    w.Bits(186, 8);  // level 6.2
}

struct SpsFields {
    uint64_t width = 320, height = 240;
    uint64_t chromaFormat = 1;  // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
    uint64_t bitDepth = 8;
    uint64_t dpb = 1;  // sps_max_dec_pic_buffering_minus1 + 1
    uint64_t reorder = 0;
    uint64_t id = 0;
    int profile() const { return chromaFormat == 1 && bitDepth <= 10 ? (bitDepth == 8 ? 1 : 2) : 4; }
};

inline Bytes MakeVps(uint64_t id = 0, uint64_t dpb = 16) {
    BitWriter w = Payload();
    w.Bits(id, 4);
    w.Bits(3, 2);       // base layer internal and available
    w.Bits(0, 6);       // vps_max_layers_minus1
    w.Bits(0, 3);       // vps_max_sub_layers_minus1
    w.Bits(1, 1);       // vps_temporal_id_nesting_flag
    w.Bits(0xFFFF, 16);
    ProfileTierLevel(w, 4);
    w.Bits(1, 1);       // vps_sub_layer_ordering_info_present_flag
    w.Ue(dpb - 1);
    w.Ue(0);            // vps_max_num_reorder_pics
    w.Ue(0);            // vps_max_latency_increase_plus1
    w.Bits(0, 6);       // vps_max_layer_id
    w.Ue(0);            // vps_num_layer_sets_minus1
    w.Bits(0, 1);       // vps_timing_info_present_flag
    w.Bits(0, 1);       // vps_extension_flag
    return w.NalUnit(32 << 1);
}

// 16x16 coding tree blocks (the smallest: the most tables per picture),
// 8x8 coding blocks, 4x4 to 16x16 transforms, no tools, POC in 8 bits.
inline Bytes MakeSps(const SpsFields &f) {
    BitWriter w = Payload();
    w.Bits(0, 4);       // sps_video_parameter_set_id
    w.Bits(0, 3);       // sps_max_sub_layers_minus1
    w.Bits(1, 1);       // sps_temporal_id_nesting_flag
    ProfileTierLevel(w, f.profile());
    w.Ue(f.id);
    w.Ue(f.chromaFormat);
    if (f.chromaFormat == 3) w.Bits(0, 1);  // separate_colour_plane_flag
    w.Ue(f.width);
    w.Ue(f.height);
    w.Bits(0, 1);       // conformance_window_flag
    w.Ue(f.bitDepth - 8);
    w.Ue(f.bitDepth - 8);
    w.Ue(4);            // log2_max_pic_order_cnt_lsb_minus4
    w.Bits(1, 1);       // sps_sub_layer_ordering_info_present_flag
    w.Ue(f.dpb - 1);
    w.Ue(f.reorder);
    w.Ue(0);            // sps_max_latency_increase_plus1
    w.Ue(0);            // log2_min_luma_coding_block_size_minus3
    w.Ue(1);            // log2_diff_max_min_luma_coding_block_size
    w.Ue(0);            // log2_min_luma_transform_block_size_minus2
    w.Ue(2);            // log2_diff_max_min_luma_transform_block_size
    w.Ue(0);            // max_transform_hierarchy_depth_inter
    w.Ue(0);            // max_transform_hierarchy_depth_intra
    w.Bits(0, 1);       // scaling_list_enabled_flag
    w.Bits(0, 1);       // amp_enabled_flag
    w.Bits(0, 1);       // sample_adaptive_offset_enabled_flag
    w.Bits(0, 1);       // pcm_enabled_flag
    w.Ue(0);            // num_short_term_ref_pic_sets
    w.Bits(0, 1);       // long_term_ref_pics_present_flag
    w.Bits(0, 1);       // sps_temporal_mvp_enabled_flag
    w.Bits(0, 1);       // strong_intra_smoothing_enabled_flag
    w.Bits(0, 1);       // vui_parameters_present_flag
    w.Bits(0, 1);       // sps_extension_present_flag
    return w.NalUnit(33 << 1);
}

inline Bytes MakePps(uint64_t id = 0, uint64_t spsId = 0) {
    BitWriter w = Payload();
    w.Ue(id);
    w.Ue(spsId);
    w.Bits(0, 1);       // dependent_slice_segments_enabled_flag
    w.Bits(0, 1);       // output_flag_present_flag
    w.Bits(0, 3);       // num_extra_slice_header_bits
    w.Bits(0, 1);       // sign_data_hiding_enabled_flag
    w.Bits(0, 1);       // cabac_init_present_flag
    w.Ue(0);
    w.Ue(0);            // num_ref_idx_l0/l1_default_active_minus1
    w.Se(0);            // init_qp_minus26
    w.Bits(0, 1);       // constrained_intra_pred_flag
    w.Bits(0, 1);       // transform_skip_enabled_flag
    w.Bits(0, 1);       // cu_qp_delta_enabled_flag
    w.Se(0);
    w.Se(0);            // pps_cb/cr_qp_offset
    w.Bits(0, 1);       // pps_slice_chroma_qp_offsets_present_flag
    w.Bits(0, 1);       // weighted_pred_flag
    w.Bits(0, 1);       // weighted_bipred_flag
    w.Bits(0, 1);       // transquant_bypass_enabled_flag
    w.Bits(0, 1);       // tiles_enabled_flag
    w.Bits(0, 1);       // entropy_coding_sync_enabled_flag
    w.Bits(0, 1);       // pps_loop_filter_across_slices_enabled_flag
    w.Bits(0, 1);       // deblocking_filter_control_present_flag
    w.Bits(0, 1);       // pps_scaling_list_data_present_flag
    w.Bits(0, 1);       // lists_modification_present_flag
    w.Ue(0);            // log2_parallel_merge_level_minus2
    w.Bits(0, 1);       // slice_segment_header_extension_present_flag
    w.Bits(0, 1);       // pps_extension_present_flag
    return w.NalUnit(34 << 1);
}

// An intra picture's one slice: an IDR for picture 0, else a trailing
// picture that references nothing (so the decoder keeps it only until its
// turn to be output). Its data is all ones, which ends the slice after its
// first coding tree block: the decoder allocates the picture, decodes
// little of it and keeps it.
inline Bytes MakeSlice(int picture) {
    const bool idr = picture == 0;
    BitWriter w = Payload();
    w.Bits(1, 1);       // first_slice_segment_in_pic_flag
    if (idr) w.Bits(0, 1);  // no_output_of_prior_pics_flag
    w.Ue(0);            // slice_pic_parameter_set_id
    w.Ue(2);            // slice_type: I
    if (!idr) {
        w.Bits(uint64_t(picture) & 0xFF, 8);  // slice_pic_order_cnt_lsb
        w.Bits(0, 1);   // short_term_ref_pic_set_sps_flag
        w.Ue(0);
        w.Ue(0);        // no negative, no positive pictures
    }
    w.Se(0);            // slice_qp_delta
    w.Bits(1, 1);       // byte_alignment()
    w.Bits(0, 7);
    for (int i = 0; i < 16; ++i) w.Bits(0xFF, 8);
    return w.NalUnit(uint8_t((idr ? 19 : 1) << 1));
}

// VPS, SPS and PPS, then picture's slice.
inline Bytes PictureUnit(const SpsFields &sps, int picture) {
    Bytes u = MakeVps();
    Append(&u, MakeSps(sps));
    Append(&u, MakePps());
    Append(&u, MakeSlice(picture));
    return u;
}

// An 8192x4352 picture (level 6.2's largest) in 4:2:0 8-bit, one picture
// buffered.
inline SpsFields Largest() {
    SpsFields f;
    f.width = 8192;
    f.height = 4352;
    return f;
}

// A unit of about `bytes` bytes: VPS, SPS, `filler` repeated, PPS and a
// slice (or none when `slice` is false).
inline Bytes Flood(const SpsFields &sps, const Bytes &filler, size_t bytes, bool slice = true) {
    Bytes u = MakeVps();
    Append(&u, MakeSps(sps));
    while (u.size() + filler.size() < bytes) Append(&u, filler);
    Append(&u, MakePps());
    if (slice) Append(&u, MakeSlice(0));
    return u;
}

// `count` copies of filler, nothing else.
inline Bytes Repeated(const Bytes &filler, size_t count) {
    Bytes u;
    for (size_t i = 0; i < count; ++i) Append(&u, filler);
    return u;
}

// A filler data unit (type 38) of one payload byte behind a three-byte start
// code: five bytes.
inline Bytes Filler() { return {0, 0, 1, 38 << 1, 1}; }

} // namespace hevc

// JPEG: frame headers of chosen sizes and formats, and scan scripts.
namespace jpeg {

inline void Marker(Bytes *to, uint8_t marker, const Bytes &payload) {
    to->push_back(0xFF);
    to->push_back(marker);
    const size_t length = payload.size() + 2;
    to->push_back(uint8_t(length >> 8));
    to->push_back(uint8_t(length));
    Append(to, payload);
}

struct Frame {
    uint8_t sof = 0xC0;  // 0xC0 baseline, 0xC1 extended, 0xC2 progressive
    int precision = 8;
    int width = 320, height = 240;
    int components = 3;
    int sampling = 0x11;  // of the first component; the others 1x1
};

// The quantisation table 0 (16-bit entries for 12-bit pictures).
inline Bytes Dqt(int precision) {
    Bytes q = {uint8_t(precision > 8 ? 0x10 : 0x00)};
    for (int i = 0; i < 64; ++i) {
        if (precision > 8) q.push_back(0);
        q.push_back(1);
    }
    return q;
}

inline Bytes Sof(const Frame &f) {
    Bytes s = {uint8_t(f.precision), uint8_t(f.height >> 8), uint8_t(f.height), uint8_t(f.width >> 8),
               uint8_t(f.width), uint8_t(f.components)};
    for (int c = 0; c < f.components; ++c) {
        s.push_back(uint8_t(c + 1));
        s.push_back(uint8_t(c == 0 ? f.sampling : 0x11));
        s.push_back(0);
    }
    return s;
}

// Huffman tables of one code each: DC table 0 codes category 0 (a zero
// difference), AC table 0 codes EOB14 (an end-of-band run of 16384 to 32767
// blocks); both as the one-bit code 0.
inline Bytes Dht() {
    Bytes d = {0x00, 1};
    for (int i = 1; i < 16; ++i) d.push_back(0);
    d.push_back(0x00);
    d.push_back(0x10);
    d.push_back(1);
    for (int i = 1; i < 16; ++i) d.push_back(0);
    d.push_back(0xE0);
    return d;
}

// A scan of component `c` (0-based) over coefficients ss..se with
// successive approximation ah/al, whose data is `bytes` bytes of zero bits
// padded with ones: every symbol the shortest code.
inline void Scan(Bytes *to, int c, int ss, int se, int ah, int al, size_t bytes) {
    Marker(to, 0xDA, {1, uint8_t(c + 1), 0x00, uint8_t(ss), uint8_t(se), uint8_t(ah << 4 | al)});
    // EOB14 with its 14 bits all ones: 32767 blocks per two bytes.
    for (size_t i = 0; i < bytes; ++i) to->push_back(i % 2 ? 0xFE : 0x7F);
}

// SOI, tables, the frame header and, for a progressive picture, `scans`
// refinement scans of the first component's AC coefficients, each a few
// bytes; a baseline picture gets one scan. EOI at the end.
inline Bytes Picture(const Frame &f, int scans) {
    Bytes p = {0xFF, 0xD8};
    Marker(&p, 0xDB, Dqt(f.precision));
    Marker(&p, 0xC4, Dht());
    Marker(&p, f.sof, Sof(f));
    if (f.sof == 0xC2) {
        Scan(&p, 0, 1, 63, 0, 1, 40);
        for (int i = 1; i < scans; ++i) Scan(&p, 0, 1, 63, 1, 0, 40);
    } else {
        Scan(&p, 0, 0, 63, 0, 0, 16);
    }
    p.push_back(0xFF);
    p.push_back(0xD9);
    return p;
}

} // namespace jpeg

// MPEG-4 Part 2: a VOL header of a chosen size and an intra VOP.
namespace mpeg4 {

inline Bytes Vol(int width, int height) {
    BitWriter w;
    w.Bits(0, 1);     // random_accessible_vol
    w.Bits(1, 8);     // simple object
    w.Bits(0, 1);     // no object layer identifier
    w.Bits(1, 4);     // square pixels
    w.Bits(0, 1);     // no control parameters
    w.Bits(0, 2);     // rectangular
    w.Bits(1, 1);     // marker
    w.Bits(25, 16);   // vop_time_increment_resolution
    w.Bits(1, 1);     // marker
    w.Bits(0, 1);     // no fixed rate
    w.Bits(1, 1);
    w.Bits(uint64_t(width), 13);
    w.Bits(1, 1);
    w.Bits(uint64_t(height), 13);
    w.Bits(1, 1);
    w.Bits(0, 1);     // not interlaced
    w.Bits(1, 1);     // OBMC disabled
    w.Bits(0, 1);     // no sprite
    w.Bits(0, 1);     // not 8 bits
    w.Bits(0, 1);     // H.263 quantisation
    w.Bits(1, 1);     // complexity estimation disabled
    w.Bits(1, 1);     // resync marker disabled
    w.Bits(0, 1);     // no data partitioning
    w.Bits(0, 1);     // no scalability
    Bytes vol = w.NalUnit(0x20);
    vol.erase(vol.begin());  // three-byte start code
    return vol;
}

// An intra VOP (time increment in 5 bits, as the VOL's resolution of 25
// asks) with a few bytes of macroblock data.
inline Bytes IntraVop() {
    BitWriter w;
    w.Bits(0, 2);     // vop_coding_type: I
    w.Bits(0, 1);     // modulo_time_base ends
    w.Bits(1, 1);     // marker
    w.Bits(0, 5);     // vop_time_increment
    w.Bits(1, 1);     // marker
    w.Bits(1, 1);     // vop_coded
    w.Bits(0, 3);     // intra_dc_vlc_thr
    w.Bits(8, 5);     // vop_quant
    w.Bits(0x5A3C5A3C, 32);
    Bytes vop = w.NalUnit(0xB6);
    vop.erase(vop.begin());
    return vop;
}

} // namespace mpeg4

} // namespace hostile
