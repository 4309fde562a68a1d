// A stream that asks for a picture larger than any H.264 level allows is
// refused before the decoder allocates anything for it.
#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using vtest::Bytes;
using vtest::Host;

// Writes an RBSP bit by bit and wraps it as a NAL unit with a four-byte
// start code and emulation-prevention bytes.
class NalWriter {
public:
    explicit NalWriter(uint8_t header) : header_(header) {}
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void Bit(int b) {
        cur_ = uint8_t(cur_ << 1 | (b & 1));
        if (++used_ == 8) Flush();
    }
    void Ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        Bits(0, len);
        for (int i = len; i >= 0; --i) Bit(int((x >> i) & 1));
    }
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    // rbsp_trailing_bits; with cut = true the unit simply stops (a slice
    // whose macroblocks are missing).
    Bytes Finish(bool cut = false) {
        if (!cut) {
            Bit(1);
            while (used_) Bit(0);
        } else if (used_) {
            while (used_) Bit(0);
        }
        Bytes out = {0, 0, 0, 1, header_};
        int zeros = 0;
        for (uint8_t b : rbsp_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void Flush() {
        rbsp_.push_back(cur_);
        cur_ = 0;
        used_ = 0;
    }
    uint8_t header_;
    uint8_t cur_ = 0;
    int used_ = 0;
    Bytes rbsp_;
};

// SPS, PPS and the head of an IDR slice of a Baseline picture of
// widthMbs x heightMbs macroblocks.
Bytes KeyframeOfSize(uint32_t widthMbs, uint32_t heightMbs) {
    NalWriter sps(0x67);
    sps.Bits(66, 8);  // profile_idc: Baseline
    sps.Bits(0xC0, 8);
    sps.Bits(62, 8);  // level 6.2, the largest
    sps.Ue(0);        // seq_parameter_set_id
    sps.Ue(0);        // log2_max_frame_num_minus4
    sps.Ue(2);        // pic_order_cnt_type
    sps.Ue(1);        // max_num_ref_frames
    sps.Bit(0);       // gaps_in_frame_num_value_allowed_flag
    sps.Ue(widthMbs - 1);
    sps.Ue(heightMbs - 1);
    sps.Bit(1);  // frame_mbs_only_flag
    sps.Bit(1);  // direct_8x8_inference_flag
    sps.Bit(0);  // frame_cropping_flag
    sps.Bit(0);  // vui_parameters_present_flag

    NalWriter pps(0x68);
    pps.Ue(0);      // pic_parameter_set_id
    pps.Ue(0);      // seq_parameter_set_id
    pps.Bit(0);     // entropy_coding_mode_flag
    pps.Bit(0);     // bottom_field_pic_order_in_frame_present_flag
    pps.Ue(0);      // num_slice_groups_minus1
    pps.Ue(0);      // num_ref_idx_l0_default_active_minus1
    pps.Ue(0);      // num_ref_idx_l1_default_active_minus1
    pps.Bit(0);     // weighted_pred_flag
    pps.Bits(0, 2); // weighted_bipred_idc
    pps.Se(0);      // pic_init_qp_minus26
    pps.Se(0);      // pic_init_qs_minus26
    pps.Se(0);      // chroma_qp_index_offset
    pps.Bit(1);     // deblocking_filter_control_present_flag
    pps.Bit(0);     // constrained_intra_pred_flag
    pps.Bit(0);     // redundant_pic_cnt_present_flag

    NalWriter idr(0x65);
    idr.Ue(0);       // first_mb_in_slice
    idr.Ue(7);       // slice_type: I
    idr.Ue(0);       // pic_parameter_set_id
    idr.Bits(0, 4);  // frame_num
    idr.Ue(0);       // idr_pic_id
    idr.Bit(0);      // no_output_of_prior_pics_flag
    idr.Bit(0);      // long_term_reference_flag
    idr.Se(0);       // slice_qp_delta
    idr.Ue(0);       // disable_deblocking_filter_idc
    idr.Bits(0x5A5A, 16);  // a few bytes of macroblock data, then the cut

    Bytes unit = sps.Finish();
    for (const Bytes &part : {pps.Finish(), idr.Finish(true)}) unit.insert(unit.end(), part.begin(), part.end());
    return unit;
}

long PeakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(OversizedPicture, IsRefusedAtOnceAndTheObjectDecodesOnAtTheNextSaneSps) {
    const auto units = vtest::ReadAccessUnits(vtest::FixturePath("fieldstacked_704x480.264"));
    const auto reference = vtest::ReferenceDecode(units, AV_PIX_FMT_BGR24, 704, 480);
    ASSERT_FALSE(reference.empty());
    // 16240 x 16240: 1030225 macroblocks, seven times what level 6.2 allows.
    const Bytes hostile = KeyframeOfSize(1015, 1015);
    ASSERT_LT(hostile.size(), 64u);

    for (unsigned char flags : {DEC_FLAG_TOPDOWN, DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE}) {
        Host host(COLOR_SPACE_BGR24, 704, 480, flags);
        const long before = PeakKilobytes();
        EXPECT_EQ(host.Call(hostile).result, -1);
        EXPECT_EQ(host.dec.PictureWritten(), 0);
        // The picture would need 400 MB per plane set; nothing near that is taken.
        EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "kilobytes of peak memory grown";

        if (flags & DEC_FLAG_DEINTERLACE) continue;
        const auto pictures = host.DecodeAll(units);
        ASSERT_EQ(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == reference[i].pixels) << i;
    }
}

// The largest picture a level allows still decodes as far as its data goes.
TEST(OversizedPicture, TheLargestLevelsSizeIsNotRefused) {
    Host host(COLOR_SPACE_BGR24, 64, 64, DEC_FLAG_TOPDOWN);
    // 512 x 272 macroblocks: 8192 x 4352, exactly 139264 macroblocks.
    const int result = host.Call(KeyframeOfSize(512, 272)).result;
    EXPECT_NE(result, 0);
    EXPECT_GT(FieldsOf(host.dec).m_pContext->codecContext->width, 0)
        << "the decoder took the picture size";
}

} // namespace
