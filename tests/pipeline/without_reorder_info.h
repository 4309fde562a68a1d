// Streams made to say nothing about their reordering: every SPS written
// again without its VUI (the fixtures' x264 SPS states the depth there).
#pragma once

#include "codecs/h264/h264_sps.h"
#include "tests/decoder/sps_writer.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

struct NalUnit {
    size_t begin, end;  // the header byte .. the next start code
};

inline std::vector<NalUnit> NalUnits(const Bytes &au) {
    std::vector<NalUnit> units;
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] || au[i + 1] || au[i + 2] != 1) continue;
        if (!units.empty()) units.back().end = i > 0 && au[i - 1] == 0 ? i - 1 : i;
        units.push_back({i + 3, au.size()});
        i += 2;
    }
    return units;
}

// The same SPS written again without its VUI, so the stream no longer says
// how much it reorders. Fails the test for an SPS the writer cannot repeat.
// With truncatedVui, a VUI is written that the NAL unit cuts short inside
// its timing information: the stream still says nothing about reordering.
inline Bytes WithoutVui(const SequenceParameterSet &s, bool truncatedVui = false) {
    EXPECT_FALSE(s.scalingMatrixPresent);
    EXPECT_EQ(s.chromaFormatIdc, 1);
    EXPECT_EQ(s.pocType, 0);
    spstest::SpsFields f;
    f.profile = s.profileIdc;
    f.constraintFlags = s.constraintFlags;
    f.level = s.levelIdc;
    f.id = uint64_t(s.spsId);
    f.bitDepthLumaMinus8 = uint64_t(s.bitDepthLuma - 8);
    f.bitDepthChromaMinus8 = uint64_t(s.bitDepthChroma - 8);
    f.log2MaxFrameNumMinus4 = uint64_t(s.log2MaxFrameNum - 4);
    f.pocType = 0;
    f.log2PocLsbMinus4 = uint64_t(s.log2MaxPocLsb - 4);
    f.maxRefFrames = uint64_t(s.maxNumRefFrames);
    f.widthInMbs = uint64_t(s.widthInMbs);
    f.heightInMapUnits = uint64_t(s.frameHeightInMbs / (s.frameMbsOnly ? 1 : 2));
    f.frameMbsOnly = s.frameMbsOnly;
    f.mbaff = s.mbAdaptiveFrameField;
    f.crop = s.frameCropping;
    f.cropLeft = uint64_t(s.cropLeft / 2);
    f.cropRight = uint64_t(s.cropRight / 2);
    f.cropTop = uint64_t(s.cropTop / (s.frameMbsOnly ? 2 : 4));
    f.cropBottom = uint64_t(s.cropBottom / (s.frameMbsOnly ? 2 : 4));
    if (!truncatedVui) return spstest::MakeSps(f);
    f.vui = f.timing = true;
    f.unitsInTick = 0x7F7F7F7F;
    f.timeScale = 0x7F7F7F7F;
    Bytes cut = spstest::MakeSps(f);
    cut.resize(cut.size() - 5);
    return cut;
}

// The stream with every SPS rewritten without its VUI; *statedDepth gets the
// reorder depth the original SPS stated.
inline std::vector<Bytes> WithoutReorderInfo(const std::vector<Bytes> &units, int *statedDepth,
                                             bool truncatedVui = false) {
    std::vector<Bytes> out;
    for (const Bytes &au : units) {
        Bytes rewritten;
        for (const NalUnit &n : NalUnits(au)) {
            SequenceParameterSet sps;
            if ((au[n.begin] & 0x1F) == 7 && ReadSequenceParameterSet(&au[n.begin], n.end - n.begin, &sps)) {
                EXPECT_TRUE(sps.bitstreamRestrictionPresent);
                *statedDepth = sps.maxNumReorderFrames;
                const Bytes sps2 = WithoutVui(sps, truncatedVui);
                rewritten.insert(rewritten.end(), sps2.begin(), sps2.end());
                continue;
            }
            const uint8_t code[] = {0, 0, 0, 1};
            rewritten.insert(rewritten.end(), code, code + 4);
            rewritten.insert(rewritten.end(), au.begin() + long(n.begin), au.begin() + long(n.end));
        }
        out.push_back(std::move(rewritten));
    }
    return out;
}

inline const std::vector<Bytes> &RewrittenFixture(const char *name, int *statedDepth) {
    static std::map<std::string, std::pair<std::vector<Bytes>, int>> cache;
    auto &entry = cache[name];
    if (entry.first.empty()) entry.first = WithoutReorderInfo(vtest::FixtureUnits(name), &entry.second);
    *statedDepth = entry.second;
    return entry.first;
}

} // namespace vtest
