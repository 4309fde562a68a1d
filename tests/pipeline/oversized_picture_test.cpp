// A stream that asks for a picture larger than any H.264 level allows is
// refused before the decoder allocates anything for it.
#include "pipeline/decode_context.h"
#include "tests/decoder/sps_writer.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using vtest::Bytes;
using vtest::Host;

// SPS, PPS and the head of an IDR slice of a Baseline picture of
// widthMbs x heightMbs macroblocks at level 6.2, the largest.
Bytes KeyframeOfSize(uint32_t widthMbs, uint32_t heightMbs) {
    spstest::SpsFields f;
    f.profile = 66;
    f.constraintFlags = 0xC0;
    f.level = 62;
    f.pocType = 2;
    f.maxRefFrames = 1;
    f.widthInMbs = widthMbs;
    f.heightInMapUnits = heightMbs;

    spstest::BitWriter pps;
    pps.Ue(0);      // pic_parameter_set_id
    pps.Ue(0);      // seq_parameter_set_id
    pps.Flag(0);    // entropy_coding_mode_flag
    pps.Flag(0);    // bottom_field_pic_order_in_frame_present_flag
    pps.Ue(0);      // num_slice_groups_minus1
    pps.Ue(0);      // num_ref_idx_l0_default_active_minus1
    pps.Ue(0);      // num_ref_idx_l1_default_active_minus1
    pps.Flag(0);    // weighted_pred_flag
    pps.Bits(0, 2); // weighted_bipred_idc
    pps.Se(0);      // pic_init_qp_minus26
    pps.Se(0);      // pic_init_qs_minus26
    pps.Se(0);      // chroma_qp_index_offset
    pps.Flag(1);    // deblocking_filter_control_present_flag
    pps.Flag(0);    // constrained_intra_pred_flag
    pps.Flag(0);    // redundant_pic_cnt_present_flag

    spstest::BitWriter idr;
    idr.Ue(0);       // first_mb_in_slice
    idr.Ue(7);       // slice_type: I
    idr.Ue(0);       // pic_parameter_set_id
    idr.Bits(0, 4);  // frame_num
    idr.Ue(0);       // idr_pic_id
    idr.Flag(0);     // no_output_of_prior_pics_flag
    idr.Flag(0);     // long_term_reference_flag
    idr.Se(0);       // slice_qp_delta
    idr.Ue(0);       // disable_deblocking_filter_idc
    idr.Bits(0x5A5A, 16);  // a few bytes of macroblock data, then the cut

    Bytes unit = spstest::MakeSps(f);
    for (const Bytes &part : {pps.NalUnit(0x68), idr.NalUnit(0x65)}) unit.insert(unit.end(), part.begin(), part.end());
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
