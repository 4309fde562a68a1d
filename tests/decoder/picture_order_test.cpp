// Picture order counts derived from slice headers, for the three kinds an
// SPS can choose, across wraps and resets.
#include "codecs/h264/h264_slice_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Step {
    bool idr;
    int nalRefIdc;
    int frameNum;
    int pocLsb;
    bool mmco5;
    int expected;  // the smaller of the frame's two field order counts
};

SequenceParameterSet Sps(int pocType) {
    SequenceParameterSet sps;
    std::memset(&sps, 0, sizeof sps);
    sps.valid = true;
    sps.frameMbsOnly = true;
    sps.log2MaxFrameNum = 4;
    sps.pocType = pocType;
    sps.log2MaxPocLsb = 5;
    return sps;
}

void Expect(const SequenceParameterSet &sps, const std::vector<Step> &steps) {
    PocState state;
    std::memset(&state, 0, sizeof state);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        SliceHeader h;
        std::memset(&h, 0, sizeof h);
        h.idr = s.idr;
        h.nalRefIdc = s.nalRefIdc;
        h.frameNum = s.frameNum;
        h.pocLsb = s.pocLsb;
        h.mmco5 = s.mmco5;
        const PictureOrder o = DerivePictureOrder(sps, h, &state);
        EXPECT_EQ(std::min(o.top, o.bottom), s.expected) << "picture " << i;
    }
}

// Type 0: the lsb wraps both ways around the previous reference picture's,
// so pictures after an IDR can stand before it; operation 5 starts the counts
// again from the picture that carries it.
TEST(PictureOrder, LsbWithItsWraps) {
    Expect(Sps(0), {
                       {true, 3, 0, 0, false, 0},
                       {false, 0, 1, 18, false, -14},  // 18 is more than half the range past 0
                       {false, 3, 1, 4, false, 4},
                       {false, 0, 2, 30, false, -2},
                       {false, 3, 2, 8, false, 8},
                       {false, 3, 3, 20, false, 20},
                       {false, 3, 4, 2, false, 34},    // wrapped forward
                       {false, 3, 5, 10, true, 42},    // operation 5: counts restart behind it
                       {false, 3, 1, 2, false, 2},
                   });
}

// Type 1: expected counts from the frame numbers and the SPS's cycle, with
// the offset of non-reference pictures and the frame number's wrap.
TEST(PictureOrder, FrameNumberCycle) {
    SequenceParameterSet sps = Sps(1);
    sps.numRefFramesInPocCycle = 1;
    sps.offsetForRefFrame[0] = 4;
    sps.offsetForNonRefPic = -2;
    Expect(sps, {
                    {true, 3, 0, 0, false, 0},
                    {false, 3, 1, 0, false, 4},
                    {false, 0, 2, 0, false, 2},
                    {false, 3, 2, 0, false, 8},
                    {false, 3, 15, 0, false, 60},
                    {false, 3, 0, 0, false, 64},  // frame_num wrapped: offset 16
                });
}

// Type 2: twice the frame number, one less for a non-reference picture.
TEST(PictureOrder, OutputOrderIsDecodingOrder) {
    Expect(Sps(2), {
                       {true, 3, 0, 0, false, 0},
                       {false, 3, 1, 0, false, 2},
                       {false, 0, 2, 0, false, 3},
                       {false, 3, 2, 0, false, 4},
                       {false, 3, 15, 0, false, 30},
                       {false, 3, 0, 0, false, 32},
                   });
}

} // namespace
