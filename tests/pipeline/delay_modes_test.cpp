// How long pictures are held back for streams that say nothing about their
// reordering: with frame threads at most one thread's delay plus the
// threads', and under least delay as little as the stream has shown, with
// the pictures that come too late dropped and counted. And the SPS that
// states a depth, on which both stand.
#include "codecs/h264/h264_reorder_tracker.h"
#include "codecs/h264/h264_sps_rewrite.h"
#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/units_not_shown.h"
#include "tests/pipeline/without_reorder_info.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vtest::Bytes;

constexpr int kW = 96, kH = 64;

// One run over a host: the first call that wrote a picture (1-based), the
// largest number of completed pictures neither written nor passed over (a
// picture that never comes counts as gone once a later one in display
// order is written), every picture written, and the units not shown.
struct Timing {
    int firstCall = -1;
    int largestDelay = 0;
    std::vector<Bytes> pictures;
    int64_t notShown = 0;
};

Timing Measure(const std::vector<Bytes> &units, const std::vector<vtest::ReferencePicture> &reference,
               int frameThreads, int latencyMode) {
    Timing t;
    if (frameThreads > 1) {
        EXPECT_EQ(CVantorDec::SetDecoderThreads(frameThreads, 1), 1);
    }
    vtest::Host host(COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(CVantorDec::SetDecoderThreads(1, 0), 1);
    EXPECT_EQ(host.dec.SetLatencyMode(latencyMode), 1);
    // Which units complete a picture (a frame, or a pair's second field).
    ReorderTracker *classifier = CreateReorderTracker();
    int completed = 0;
    size_t passed = 0;
    vtest::NotShownCount count;
    for (size_t k = 0; k < units.size(); ++k) {
        if (PlanAccessUnit(classifier, units[k].data(), units[k].size()).delay >= 0) ++completed;
        AccessUnitDecoded(classifier, true, 16, -1);
        vtest::CallResult r = host.Call(units[k]);
        count.AfterCall(host.dec, r.wrote);
        if (r.wrote) {
            if (t.firstCall < 0) t.firstCall = int(k) + 1;
            size_t at = passed;
            while (at < reference.size() && reference[at].pixels != r.picture) ++at;
            passed = at < reference.size() ? at + 1 : passed + 1;
            t.pictures.push_back(std::move(r.picture));
        }
        t.largestDelay = std::max(t.largestDelay, completed - int(passed));
    }
    FreeReorderTracker(&classifier);
    for (int i = 0; i < 32; ++i) {
        vtest::CallResult r = host.Flush();
        count.AfterCall(host.dec, r.wrote);
        if (!r.wrote) break;
        t.pictures.push_back(std::move(r.picture));
    }
    t.notShown = count.Total(host.dec);
    return t;
}

struct Stream {
    const char *name;
    bool shared; // in the shared streams folder, else a fixture without its VUI
};

void PrintTo(const Stream &s, std::ostream *os) { *os << s.name; }

// The stream's units, or empty (with the reason in *skip) when it is not here.
std::vector<Bytes> UnitsOf(const Stream &s, std::string *skip) {
    if (!s.shared) {
        int depth = -1;
        return vtest::RewrittenFixture(s.name, &depth);
    }
    const std::string path = vtest::SharedStreamPath(s.name);
    if (path.empty()) *skip = std::string("shared stream ") + s.name + " is not in " + vtest::SharedStreamsDir();
    return path.empty() ? std::vector<Bytes>() : vtest::ReadAccessUnits(path);
}

class FrameThreadDelay : public ::testing::TestWithParam<Stream> {};

// With 4 frame threads the first picture comes at most 3 calls after it does
// with one thread, and no picture is held longer than one thread holds it
// plus 3 calls (it used to wait for the level's whole buffer: freh4.264's
// first picture came on call 37); every picture comes, as one thread's.
TEST_P(FrameThreadDelay, AtMostOneThreadsDelayPlusTheThreads) {
    std::string skip;
    const auto units = UnitsOf(GetParam(), &skip);
    if (units.empty()) GTEST_SKIP() << skip;
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    const Timing one = Measure(units, reference, 1, 0);
    const Timing four = Measure(units, reference, 4, 0);
    ASSERT_GT(one.firstCall, 0);
    ASSERT_GT(four.firstCall, 0);
    EXPECT_LE(four.firstCall, one.firstCall + 3);
    EXPECT_LE(four.largestDelay, one.largestDelay + 3);
    ASSERT_EQ(four.pictures.size(), reference.size());
    ASSERT_EQ(one.pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(four.pictures[i] == reference[i].pixels) << i;
    EXPECT_EQ(four.notShown, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameThreadDelay,
                         ::testing::Values(Stream{"progressive_352x288_bframes.264", false},
                                           Stream{"mbaff_ip_176x144.264", false},
                                           Stream{"freh4.264", true}, Stream{"CVFC1_Sony_C.jsv", true},
                                           Stream{"HPCAMOLQ_BRCM_B.264", true}));

// An SPS whose VUI the NAL unit cuts short cannot be made to state a depth:
// frame threads keep the level's delay for it, and lose no picture.
TEST(FrameThreadDelay, AnSpsCutShortKeepsEveryPicture) {
    int depth = -1;
    const auto units = vtest::WithoutReorderInfo(vtest::FixtureUnits("progressive_352x288_bframes.264"), &depth, true);
    for (const vtest::NalUnit &n : vtest::NalUnits(units[0])) {
        SequenceParameterSet sps;
        if ((units[0][n.begin] & 0x1F) == 7) {
            ASSERT_TRUE(ReadSequenceParameterSet(&units[0][n.begin], n.end - n.begin, &sps));
            EXPECT_TRUE(sps.vuiTruncated);
            EXPECT_FALSE(sps.bitstreamRestrictionPresent);
        }
    }
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    ASSERT_EQ(reference.size(), units.size());
    const Timing four = Measure(units, reference, 4, 0);
    ASSERT_EQ(four.pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(four.pictures[i] == reference[i].pixels) << i;
}

// Least delay on a stream with B-frames that says nothing about them: the
// first picture on the first call, never more held back than without it,
// the pictures that come too late dropped (those written are the full
// decode's, in its order) and each dropped one counted.
TEST(LeastDelay, WritesAtOnceAndDropsWhatComesTooLate) {
    std::string skip;
    const auto units = UnitsOf({"progressive_352x288_bframes.264", false}, &skip);
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    const Timing safe = Measure(units, reference, 1, 0);
    const Timing least = Measure(units, reference, 1, 1);
    EXPECT_EQ(least.firstCall, 1);
    EXPECT_GT(safe.firstCall, 1);
    EXPECT_LE(least.largestDelay, safe.largestDelay);
    ASSERT_LT(least.pictures.size(), reference.size());
    size_t at = 0;
    for (const Bytes &p : least.pictures) {
        while (at < reference.size() && reference[at].pixels != p) ++at;
        ASSERT_LT(at, reference.size()) << "a picture not in the full decode, or out of order";
        ++at;
    }
    EXPECT_EQ(least.notShown, int64_t(reference.size() - least.pictures.size()));
    // With frame threads, the decoder's own delay plus the threads': the
    // first picture 3 calls later, the late ones dropped as FFmpeg drops them.
    const Timing threaded = Measure(units, reference, 4, 1);
    EXPECT_EQ(threaded.firstCall, 4);
    at = 0;
    for (const Bytes &p : threaded.pictures) {
        while (at < reference.size() && reference[at].pixels != p) ++at;
        ASSERT_LT(at, reference.size()) << "a picture not in the full decode, or out of order";
        ++at;
    }
    // Mode 0 is the default and loses nothing.
    EXPECT_EQ(safe.pictures.size(), reference.size());
    EXPECT_EQ(safe.notShown, 0);
}

// A stream that never reorders is written picture by picture on its own
// calls under least delay, whatever its order counts step by, where the
// decoder on its own waits a picture once they step by more than a frame's.
TEST(LeastDelay, AStreamThatNeverReordersWaitsForNothing) {
    for (const Stream s : {Stream{"mbaff_ip_176x144.264", false}, Stream{"test_scalinglist_jm.264", true},
                           Stream{"QCIF_2P_I_allIPCM.264", true}}) {
        SCOPED_TRACE(s.name);
        std::string skip;
        const auto units = UnitsOf(s, &skip);
        if (units.empty()) {
            std::printf("%s: skipped\n", skip.c_str());
            continue;
        }
        const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
        const Timing least = Measure(units, reference, 1, 1);
        EXPECT_EQ(least.firstCall, 1);
        EXPECT_EQ(least.largestDelay, 0);
        ASSERT_EQ(least.pictures.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(least.pictures[i] == reference[i].pixels) << i;
        EXPECT_EQ(least.notShown, 0);
    }
}

// I and P pictures whose order counts step by two frames (a stream with one
// B-frame between P frames, its B-frames taken out, and nothing said about
// reordering): the decoder on its own holds every picture back one call on
// such a step, and so does mode 0 (a later picture might fill it); least
// delay writes each on its own call.
TEST(LeastDelay, OrderCountsThatStepByTwoFramesWaitForNothing) {
    int depth = -1;
    std::vector<Bytes> units;
    for (const Bytes &u : vtest::RewrittenFixture("pb1_176x144.264", &depth)) {
        bool reference = true;
        for (const vtest::NalUnit &n : vtest::NalUnits(u)) {
            const int type = u[n.begin] & 0x1F;
            if (type == 1 || type == 5) reference = (u[n.begin] & 0x60) != 0;
        }
        if (reference) units.push_back(u);
    }
    ASSERT_EQ(units.size(), 11u);
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    ASSERT_EQ(reference.size(), units.size());
    const Timing safe = Measure(units, reference, 1, 0);
    const Timing least = Measure(units, reference, 1, 1);
    EXPECT_EQ(safe.largestDelay, 1);
    EXPECT_EQ(least.firstCall, 1);
    EXPECT_EQ(least.largestDelay, 0);
    ASSERT_EQ(least.pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(least.pictures[i] == reference[i].pixels) << i;
    EXPECT_EQ(least.notShown, 0);
}

// Two SPSs one right behind the other, each behind a four-byte start code
// (as encoders write an SPS for each of two ids): both are rewritten to
// state the depth, and the pictures are those of the stream with one.
TEST(LeastDelay, SpsRightBehindAnSpsIsRewrittenToo) {
    std::string skip;
    const auto units = UnitsOf({"progressive_352x288_bframes.264", false}, &skip);
    ASSERT_FALSE(units.empty());
    std::vector<Bytes> doubled = units;
    const Bytes &first = units[0];
    bool found = false;
    for (const vtest::NalUnit &n : vtest::NalUnits(first)) {
        if ((first[n.begin] & 0x1F) != 7) continue;
        ASSERT_GE(n.begin, 4u);
        ASSERT_EQ(first[n.begin - 4], 0);
        Bytes sps(first.begin() + long(n.begin) - 4, first.begin() + long(n.end));
        while (sps.size() > 4 && sps.back() == 0) sps.pop_back();
        Bytes u(first.begin(), first.begin() + long(n.begin) - 4);
        u.insert(u.end(), sps.begin(), sps.end());
        u.insert(u.end(), sps.begin(), sps.end());
        u.insert(u.end(), first.begin() + long(n.end), first.end());
        doubled[0] = u;
        found = true;
        break;
    }
    ASSERT_TRUE(found) << "no SPS in the first unit";
    const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kW, kH);
    const Timing once = Measure(units, reference, 1, 1);
    const Timing twice = Measure(doubled, reference, 1, 1);
    ASSERT_FALSE(once.pictures.empty());
    EXPECT_EQ(twice.firstCall, once.firstCall);
    EXPECT_TRUE(twice.pictures == once.pictures);
}

// The SPS rewritten to state a depth is the SPS the writer makes with that
// bitstream restriction, byte for byte (its VUI kept where it had one, one
// of nothing but the restriction where it had none); SPSs that state their
// depth, or cannot be read, are left alone.
TEST(SpsRewrite, StatesTheDepthAndKeepsEverythingElse) {
    std::vector<spstest::SpsFields> cases(5);
    cases[1].vui = true;
    cases[1].aspectIdc = 255;
    cases[1].sarW = 16;
    cases[1].sarH = 11;
    cases[1].signal = cases[1].colour = true;
    cases[1].timing = true;
    cases[1].nalHrdCpbs = 2;
    cases[2].scalingLists = true;
    cases[2].crop = true;
    cases[2].cropBottom = 4;
    cases[3].profile = 77;
    cases[3].maxRefFrames = 1;
    cases[3].frameMbsOnly = false;
    cases[3].mbaff = true;
    cases[4].vui = true;
    cases[4].chromaLoc = 1;
    cases[4].vclHrdCpbs = 1;
    for (size_t c = 0; c < cases.size(); ++c) {
        for (int depth : {0, 2, 16}) {
            SCOPED_TRACE(testing::Message() << "case " << c << " depth " << depth);
            const Bytes in = spstest::MakeSps(cases[c]);
            spstest::SpsFields stated = cases[c];
            stated.vui = stated.restriction = true;
            stated.reorder = uint64_t(depth);
            stated.buffering = std::max<uint64_t>(stated.maxRefFrames, uint64_t(depth));
            const Bytes want = spstest::MakeSps(stated);
            unsigned char out[1024];
            const size_t n = RewriteSpsReorderDepth(in.data() + 4, in.size() - 4, depth, out, sizeof out);
            ASSERT_EQ(n, want.size() - 4);
            EXPECT_TRUE(std::equal(out, out + n, want.begin() + 4));
            // Stated already: left alone. Too small a buffer: nothing made.
            EXPECT_EQ(RewriteSpsReorderDepth(want.data() + 4, want.size() - 4, depth, out, sizeof out), 0u);
            EXPECT_EQ(RewriteSpsReorderDepth(in.data() + 4, in.size() - 4, depth, out, 4), 0u);
        }
    }
    const Bytes in = spstest::MakeSps(cases[0]);
    unsigned char out[256];
    EXPECT_EQ(RewriteSpsReorderDepth(in.data() + 4, in.size() - 4, 17, out, sizeof out), 0u);
    EXPECT_EQ(RewriteSpsReorderDepth(in.data() + 4, 3, 1, out, sizeof out), 0u);
}

} // namespace
