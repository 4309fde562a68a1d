// vantor-decode with several inputs at once, each on its own thread with its
// own decoder object, and with decoder threads.
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace ptest;

const char *const kInputs[] = {"fieldstacked_704x480.264", "progressive_352x288_bframes.264",
                               "odd_150x100.264", "reschange_352x288_176x144.264"};

struct ParallelCase {
    const char *name;
    std::vector<std::string> options;
};

void PrintTo(const ParallelCase &c, std::ostream *os) {
    *os << "vantor-decode";
    for (const std::string &o : c.options) *os << " " << o;
}

class SeveralInputs : public ::testing::TestWithParam<ParallelCase> {};

// Every input's folder holds the very files a run of that input alone writes,
// and its summary line counts the same.
TEST_P(SeveralInputs, EachFolderEqualsASeparateRun) {
    const ParallelCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> args = c.options;
    for (const char *input : kInputs) args.push_back(vtest::FixturePath(input));
    args.insert(args.end(), {"-o", dir / "all"});
    const ProgramRun together = RunProgram(args, dir);
    ASSERT_EQ(together.exitCode, 0) << together.err;

    long total = 0;
    for (const char *input : kInputs) {
        std::vector<std::string> alone = c.options;
        alone.insert(alone.end(), {vtest::FixturePath(input), "-o", dir / "alone"});
        const ProgramRun run = RunProgram(alone, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Summary s = ParseSummary(run.err);
        const Summary labelled = ParseSummary(together.err, input);
        EXPECT_EQ(labelled.pictures, s.pictures) << input << ":\n" << together.err;
        EXPECT_EQ(labelled.dropped, s.dropped) << input;
        total += s.pictures;

        const std::vector<fs::path> expected = FilesIn(dir / "alone");
        const std::vector<fs::path> got = FilesIn((fs::path(dir / "all") / input).string());
        ASSERT_EQ(got.size(), expected.size()) << input;
        ASSERT_EQ(long(got.size()), s.pictures) << input;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].filename(), expected[i].filename());
            EXPECT_TRUE(ReadText(got[i]) == ReadText(expected[i])) << got[i] << " differs";
        }
        fs::remove_all(dir / "alone");
    }
    const std::string totalLine = "vantor-decode: total: " + std::to_string(total) + " pictures from 4 inputs at once (0 failed)";
    EXPECT_NE(together.err.find(totalLine), std::string::npos) << together.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SeveralInputs,
    ::testing::Values(ParallelCase{"Plain", {}},
                      ParallelCase{"DeinterlaceFieldsRgba", {"--deinterlace", "--fields", "--format", "rgba"}},
                      ParallelCase{"ScaledBottomUp", {"--size", "200x150", "--layout", "bottom-up"}}),
    [](const ::testing::TestParamInfo<ParallelCase> &info) { return info.param.name; });

// One input that fails does not stop the others; the run fails.
TEST(SeveralInputs, AFailingInputLeavesTheOthersToFinish) {
    TempDir dir;
    const std::string good = vtest::FixturePath("odd_150x100.264");
    const ProgramRun run = RunProgram({good, dir / "missing.264", "-o", dir / "out"}, dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ParseSummary(run.err, "odd_150x100.264").pictures, 10) << run.err;
    EXPECT_NE(run.err.find("vantor-decode: missing.264: cannot open"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vantor-decode: total: 10 pictures from 2 inputs at once (1 failed)"),
              std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(dir / "out/odd_150x100.264").size(), 10u);
}

TEST(SeveralInputs, StandardOutputIsRefused) {
    TempDir dir;
    const std::string a = vtest::FixturePath("odd_150x100.264");
    const ProgramRun run = RunProgram({a, vtest::FixturePath("baseline_320x240.264"), "-o", "-"}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("several inputs cannot share standard output"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
}

} // namespace
