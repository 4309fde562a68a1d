// The host's choice of scaler: pictures scaled by the library equal an
// independent libswscale conversion with the chosen algorithm, for objects
// made after the choice; an object keeps the scaler it was made with.
#include "tests/pipeline/decode_test_util.h"

#include "pipeline/scaler_choice.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using vtest::Bytes;

const char kFixture[] = "progressive_352x288_bframes.264";

// Every picture of the fixture converted with swsFlags, as a host gets them.
std::vector<Bytes> Reference(int width, int height, int swsFlags) {
    std::vector<Bytes> pictures;
    // Each decoded frame goes from its own size and format straight to BGR24 in a single
    // conversion, so two lists made at one output size can differ only through swsFlags.
    vtest::DecodeEveryFrame(vtest::FixtureUnits(kFixture), [&](const AVFrame &f, size_t) {
        pictures.push_back(vtest::ScaleToBuffer(f.data, f.linesize, f.width, f.height,
                                                AVPixelFormat(f.format), width, height,
                                                AV_PIX_FMT_BGR24, swsFlags));
        return true;
    });
    return pictures;
}

// The choice of scaler is static and outlives a test, so each test here puts fast bilinear back
// when it ends. ObjectsMadeBeforeTheChoiceKeepTheirScaler depends on this: it makes its first host
// without choosing a scaler and expects fast bilinear pictures.
class ScalerChoiceTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(CVantorDec::SetScaler(ScalerFastBilinear), 1); }
};

TEST_F(ScalerChoiceTest, EachChoiceScalesAsLibswscaleWithItsAlgorithm) {
    const struct {
        int scaler, swsFlags;
        int width, height;
    } cases[] = {
        {ScalerBicubic, SWS_BICUBIC, 640, 360},
        {ScalerBicubic, SWS_BICUBIC, 176, 144},
        {ScalerBicubic, SWS_BICUBIC, 352, 288},
        {ScalerBilinear, SWS_BILINEAR, 500, 300},
        {ScalerFastBilinear, SWS_FAST_BILINEAR, 640, 360},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.scaler) + " at " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // The choice has to come before the Host, because an object keeps the scaler it was made
        // with.
        ASSERT_EQ(CVantorDec::SetScaler(c.scaler), 1);
        vtest::Host host(COLOR_SPACE_BGR24, c.width, c.height, DEC_FLAG_TOPDOWN);
        // The fixture has B-frames, so some pictures may come only from the flush; without them
        // the count would fall short of the reference.
        const std::vector<Bytes> pictures = host.DecodeAllAndFlush(vtest::FixtureUnits(kFixture));
        const std::vector<Bytes> reference = Reference(c.width, c.height, c.swsFlags);
        ASSERT_EQ(pictures.size(), reference.size());
        // Two empty lists would have equal sizes and pass the loop below with nothing compared.
        ASSERT_GE(pictures.size(), 25u);
        for (size_t i = 0; i < pictures.size(); ++i)
            ASSERT_TRUE(pictures[i] == reference[i]) << "picture " << i << " differs";
    }
}

// The choice is one a scaled picture shows: the algorithms do differ there,
// and an object made before the choice goes on scaling as it did.
TEST_F(ScalerChoiceTest, ObjectsMadeBeforeTheChoiceKeepTheirScaler) {
    const std::vector<Bytes> fast = Reference(640, 360, SWS_FAST_BILINEAR);
    const std::vector<Bytes> bicubic = Reference(640, 360, SWS_BICUBIC);
    ASSERT_FALSE(fast.empty());
    // If both algorithms gave the same picture, the checks below would pass whichever scaler the
    // object used.
    ASSERT_FALSE(fast[0] == bicubic[0]) << "the fixture does not tell the scalers apart";

    vtest::Host before(COLOR_SPACE_BGR24, 640, 360, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(CVantorDec::SetScaler(ScalerBicubic), 1);
    const std::vector<Bytes> pictures = before.DecodeAllAndFlush(vtest::FixtureUnits(kFixture));
    ASSERT_EQ(pictures.size(), fast.size());
    EXPECT_TRUE(pictures[0] == fast[0]);
    // The last picture shows that the scaler did not change part-way through the stream.
    EXPECT_TRUE(pictures.back() == fast.back());
}

TEST_F(ScalerChoiceTest, UnknownValuesAreRefusedAndChangeNothing) {
    // Starts from a scaler other than the default, so that a refused value falling back to fast
    // bilinear would show in CurrentScaler below.
    ASSERT_EQ(CVantorDec::SetScaler(ScalerBicubic), 1);
    for (int bad : {-1, 3, 4, 1000})
        EXPECT_EQ(CVantorDec::SetScaler(bad), 0) << bad;
    EXPECT_EQ(CurrentScaler(), ScalerBicubic);

    // A start value to recognise: a refused name must leave the output alone, so -7 has to survive
    // all four refusals, which cover case, the empty string, a trailing space and null.
    int scaler = -7;
    EXPECT_FALSE(ParseScaler("Bicubic", &scaler));
    EXPECT_FALSE(ParseScaler("", &scaler));
    EXPECT_FALSE(ParseScaler("bicubic ", &scaler));
    EXPECT_FALSE(ParseScaler(nullptr, &scaler));
    EXPECT_EQ(scaler, -7);
    EXPECT_TRUE(ParseScaler("fast-bilinear", &scaler));
    EXPECT_EQ(scaler, ScalerFastBilinear);
    EXPECT_TRUE(ParseScaler("bilinear", &scaler));
    EXPECT_EQ(scaler, ScalerBilinear);
    EXPECT_TRUE(ParseScaler("bicubic", &scaler));
    EXPECT_EQ(scaler, ScalerBicubic);
}

#ifdef __linux__
std::string ReadTextFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// VANTORDEC_SCALER is read when the library loads: this program run again
// with it set, asked to print the choice it started with.
TEST(ScalerEnvironment, ReadAtLoadWithUnknownValuesRefusedLoudly) {
    // The test plays two parts. In the child process the probe variable is set, so it prints and
    // returns here; going on to the cases would make every child start more children.
    if (const char *probe = std::getenv("VANTORDEC_SCALER_PROBE")) {
        (void)probe;
        std::printf("scaler %d\n", CurrentScaler());
        return;
    }
    const struct {
        const char *value; // null: unset
        int scaler;
        bool refused;
    } cases[] = {
        {nullptr, ScalerFastBilinear, false}, {"", ScalerFastBilinear, false},
        {"bicubic", ScalerBicubic, false},    {"bilinear", ScalerBilinear, false},
        {"fast-bilinear", ScalerFastBilinear, false}, {"lanczos", ScalerFastBilinear, true},
        {"2", ScalerFastBilinear, true},
    };
    const std::string dir = testing::TempDir();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const std::string out = dir + "/scaler_probe_out", err = dir + "/scaler_probe_err";
        // Dropping any inherited VANTORDEC_SCALER first makes the null case truly unset; env then
        // applies the assignments that follow.
        std::string cmd = "env -u VANTORDEC_SCALER VANTORDEC_SCALER_PROBE=1";
        if (c.value) cmd += std::string(" VANTORDEC_SCALER='") + c.value + "'";
        // The parent's process id is written out because /proc/self/exe would be resolved inside
        // env and name env itself. The filter keeps the child to this suite, so no SetScaler call
        // from another test alters what it prints.
        cmd += " /proc/" + std::to_string(getpid()) +
               "/exe --gtest_filter=ScalerEnvironment.* >'" + out + "' 2>'" + err + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string printed = ReadTextFile(out), complaint = ReadTextFile(err);
        // The output also holds the test runner's own lines, hence a search; the newline keeps
        // "scaler 1" from matching "scaler 10".
        EXPECT_NE(printed.find("scaler " + std::to_string(c.scaler) + "\n"), std::string::npos) << printed;
        // Checked both ways: a refused value must be reported, and an accepted, empty or unset one
        // must not be.
        EXPECT_EQ(complaint.find("vantordec: VANTORDEC_SCALER=") != std::string::npos, c.refused)
            << complaint;
    }
}
#endif

} // namespace
