// Small access units that ask the decoder for much: huge pictures with deep
// buffers, floods of empty NAL units, parameter sets or slices. Written from
// the syntax alone, so the decoder starts on each one as on a real stream.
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

} // namespace hostile
