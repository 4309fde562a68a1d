// Every written picture carries the tag of the unit it was decoded from:
// through reordering, slice and frame threads, the filter's one-picture
// delay and AVC_Flush, for every codec. The order of the tags of a stream is
// the display order FFmpeg gives when each packet's pts is its index.
#include "tests/facts/stream_tags.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

namespace {

using facttest::Stream;
using facttest::Written;

struct Mode {
    const char *name;
    int threads, threadMode;
    unsigned char flags;
};

const Mode kModes[] = {
    {"1 thread", 1, 0, 0},
    {"slice threads", 4, 0, 0},
    {"4 frame threads", 4, 1, 0},
    {"1 thread, filter", 1, 0, DEC_FLAG_DEINTERLACE},
    {"slice threads, filter", 4, 0, DEC_FLAG_DEINTERLACE},
    {"4 frame threads, filter", 4, 1, DEC_FLAG_DEINTERLACE},
};

// With the filter, the first filtered picture is written twice (as it came,
// then rebuilt) and the picture the filter holds when the size changes is
// not written again. So: the tags with repeats taken out, against the
// reference with such held pictures left out where the written ones lack
// them.
std::string CompareFiltered(const std::vector<long long> &tags, const std::vector<facttest::ReferenceFrame> &ref) {
    std::vector<long long> once;
    for (long long t : tags)
        if (once.empty() || once.back() != t) once.push_back(t);
    size_t j = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (j < once.size() && once[j] == ref[i].pts) {
            ++j;
            continue;
        }
        const bool beforeSizeChange =
            i + 1 < ref.size() && (ref[i + 1].width != ref[i].width || ref[i + 1].height != ref[i].height);
        if (!beforeSizeChange) return "reference picture " + std::to_string(i) + " (pts " + std::to_string(ref[i].pts) + ") missing or out of order";
    }
    return j == once.size() ? "" : "more pictures than the reference";
}

std::string CompareTags(const std::vector<long long> &tags, const std::vector<facttest::ReferenceFrame> &ref) {
    if (tags.size() != ref.size())
        return std::to_string(tags.size()) + " pictures, the reference " + std::to_string(ref.size());
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i] != ref[i].pts)
            return "picture " + std::to_string(i) + " tagged " + std::to_string(tags[i]) + ", the reference " +
                   std::to_string(ref[i].pts);
    return "";
}

std::vector<facttest::StreamFile> Streams() {
    auto files = facttest::SharedStreamFiles(vtest::SharedStreamsDir(), VANTORDEC_SHARED_STREAMS_MORE_DIR);
    // Without the shared sets: one entry that says so when it runs.
    if (files.empty()) files.push_back({"none", "", AV_CODEC_ID_NONE});
    return files;
}

class UnitTags : public ::testing::TestWithParam<facttest::StreamFile> {};

// One stream in every mode: one thread, slice threads, four frame threads,
// each with and without the filter.
TEST_P(UnitTags, WrittenPicturesInFfmpegsDisplayOrder) {
    if (GetParam().codec == AV_CODEC_ID_NONE)
        GTEST_SKIP() << "no shared streams in " << vtest::SharedStreamsDir() << " or " << VANTORDEC_SHARED_STREAMS_MORE_DIR;
    facttest::UseObjectLocks();
    const Stream s = facttest::LoadStream(GetParam());
    ASSERT_FALSE(s.units.empty()) << s.name;
    const auto ref = facttest::ReferenceOrder(s);
    std::printf("%-52s %4zu pictures:", s.name.c_str(), ref.size());
    for (const Mode &m : kModes) {
        ASSERT_EQ(CVantorDec::SetDecoderThreads(m.threads, m.threadMode), 1);
        CVantorDec dec;
        const auto written = facttest::DecodeTagged(dec, s.codec, s.units, {}, m.flags, 64, 48, false);
        std::vector<long long> tags;
        for (const Written &w : written) tags.push_back(w.info.llTag);
        const std::string diff = m.flags ? CompareFiltered(tags, ref) : CompareTags(tags, ref);
        std::printf(" | %s %s", m.name, diff.empty() ? "same" : "DIFFERS");
        EXPECT_EQ(diff, "") << s.name << ", " << m.name;
    }
    // Nothing of an undamaged stream is withheld under the damage policy.
    const bool damaged = s.name.rfind("dmg_", 0) == 0 || s.name.find("LOST") != std::string::npos ||
                         s.name.find("Error") != std::string::npos;
    if (!damaged) {
        CVantorDec::SetDecoderThreads(1, 0);
        CVantorDec dec;
        EXPECT_EQ(dec.SetDamagePolicy(1), 1);
        const auto written = facttest::DecodeTagged(dec, s.codec, s.units, {}, 0, 64, 48, false);
        std::vector<long long> tags;
        for (const Written &w : written) tags.push_back(w.info.llTag);
        const std::string diff = CompareTags(tags, ref);
        std::printf(" | damage policy 1 %s", diff.empty() ? "same" : "DIFFERS");
        EXPECT_EQ(diff, "") << s.name << ", damage policy 1";
    }
    std::printf("\n");
    CVantorDec::SetDecoderThreads(1, 0);
}

std::string NameOf(const ::testing::TestParamInfo<facttest::StreamFile> &info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, UnitTags, ::testing::ValuesIn(Streams()), NameOf);

} // namespace
