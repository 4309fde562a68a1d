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

// Each name serves three times below: as the fixture to open, as the label that picks the input's
// summary line, and as the name of its folder under the output folder. The names must therefore
// differ, and the expected total line spells out their number, 4.
const char *const kInputs[] = {"fieldstacked_704x480.264", "progressive_352x288_bframes.264",
                               "odd_150x100.264", "reschange_352x288_176x144.264"};

// The options go unchanged to the joint run and to each separate run, so a difference between the
// two can only come from decoding the inputs together.
struct ParallelCase {
    const char *name;
    std::vector<std::string> options;
};

// GoogleTest finds this by argument-dependent lookup and prints the command line options in a
// failure instead of the raw bytes of the struct.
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
    // RunProgram reuses the same stdout and stderr files in dir for each call, but it returns
    // their contents by value, so this result stays valid through the later runs.
    const ProgramRun together = RunProgram(args, dir);
    ASSERT_EQ(together.exitCode, 0) << together.err;

    long total = 0;
    for (const char *input : kInputs) {
        std::vector<std::string> alone = c.options;
        alone.insert(alone.end(), {vtest::FixturePath(input), "-o", dir / "alone"});
        const ProgramRun run = RunProgram(alone, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Summary s = ParseSummary(run.err);
        // The joint run's stderr holds a line for each input; the label selects the one to set
        // against the separate run's unlabelled line.
        const Summary labelled = ParseSummary(together.err, input);
        EXPECT_EQ(labelled.pictures, s.pictures) << input << ":\n" << together.err;
        EXPECT_EQ(labelled.dropped, s.dropped) << input;
        total += s.pictures;

        const std::vector<fs::path> expected = FilesIn(dir / "alone");
        const std::vector<fs::path> got = FilesIn((fs::path(dir / "all") / input).string());
        ASSERT_EQ(got.size(), expected.size()) << input;
        // This also catches a summary line that was not found, since its count stays at -1 and no
        // folder has that many files, and it ties the count to the files really written.
        ASSERT_EQ(long(got.size()), s.pictures) << input;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].filename(), expected[i].filename());
            // The files are compared inside EXPECT_TRUE so that a mismatch prints the file name
            // and not two whole pictures of binary data.
            EXPECT_TRUE(ReadText(got[i]) == ReadText(expected[i])) << got[i] << " differs";
        }
        // The next input writes to the same folder under the same kind of file names; pictures
        // left over from a longer stream would be counted as its own.
        fs::remove_all(dir / "alone");
    }
    // The total is summed from the separate runs, not from the joint run's own lines, so the
    // program's adding up is checked independently. Text may follow the closing bracket, because
    // the line is searched for and not compared whole.
    const std::string totalLine = "vantor-decode: total: " + std::to_string(total) + " pictures from 4 inputs at once (0 failed)";
    EXPECT_NE(together.err.find(totalLine), std::string::npos) << together.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SeveralInputs,
    ::testing::Values(ParallelCase{"Plain", {}},
                      ParallelCase{"ObjectScope", {"--lock-scope", "object"}},
                      ParallelCase{"ObjectScopeFrameThreads", {"--lock-scope", "object", "--threads", "3"}},
                      ParallelCase{"DeinterlaceFieldsRgba", {"--deinterlace", "--fields", "--format", "rgba"}},
                      ParallelCase{"ScaledBottomUp", {"--size", "200x150", "--layout", "bottom-up"}}),
    [](const ::testing::TestParamInfo<ParallelCase> &info) { return info.param.name; });

// A plain TEST can share the name SeveralInputs with the parameterized class, because the
// instantiated tests are registered under Options/SeveralInputs.
TEST(SeveralInputs, TheTotalNamesTheSettings) {
    TempDir dir;
    const ProgramRun run = RunProgram({"--lock-scope", "object", "--threads", "2", "--thread-type", "slice",
                                       vtest::FixturePath("odd_150x100.264"),
                                       vtest::FixturePath("baseline_320x240.264")}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The searched text stops after the comma, so what follows it on the line is free to vary from
    // run to run.
    EXPECT_NE(run.err.find("vantor-decode: total: 30 pictures from 2 inputs at once (0 failed), lock "
                           "scope object, 2 slice threads per decoder, "),
              std::string::npos) << run.err;
}

struct ThreadCase {
    const char *name;
    const char *fixture;
    std::vector<std::string> options;
};

void PrintTo(const ThreadCase &c, std::ostream *os) {
    *os << c.fixture;
    for (const std::string &o : c.options) *os << " " << o;
}

class ThreadedDecoding : public ::testing::TestWithParam<ThreadCase> {};

// Frame threads hand pictures out later and slice threads split them; the
// pictures written, the held-back ones at the end included, are one thread's.
TEST_P(ThreadedDecoding, WriteTheSamePicturesAsOneThread) {
    const ThreadCase &c = GetParam();
    TempDir dir;
    // Raw output on standard output puts all pictures into one byte string, so a single comparison
    // covers their number, their order and their contents.
    std::vector<std::string> base = {vtest::FixturePath(c.fixture), "-o", "-", "--format", "rgb24"};
    // A find result of 0 means the name starts with this text. The options go into base, which
    // both runs share, so the single-threaded run deinterlaces too.
    if (std::string(c.fixture).find("fieldstacked") == 0) base.insert(base.end(), {"--deinterlace", "--fields"});
    const ProgramRun one = RunProgram(base, dir);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    std::vector<std::string> args = base;
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun many = RunProgram(args, dir);
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_EQ(ParseSummary(many.err).pictures, ParseSummary(one.err).pictures) << many.err;
    // If this run had no summary line, failed would be -1 and not 0, so the check also makes sure
    // that the counts compared above were really read.
    EXPECT_EQ(ParseSummary(many.err).failed, 0) << many.err;
    EXPECT_TRUE(many.out == one.out) << many.out.size() << " bytes against " << one.out.size();
}

// Slice threads are tried on a stream named for its four slices and on one that is not.
// OddSizeFrame16 asks for 16 frame threads for a stream of 10 pictures, so the input ends before
// each thread has had one and the pictures depend on the final flush.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ThreadedDecoding,
    ::testing::Values(
        ThreadCase{"BframesFrame4", "progressive_352x288_bframes.264", {"--threads", "4"}},
        ThreadCase{"BframesSlice3", "progressive_352x288_bframes.264", {"--threads", "3", "--thread-type", "slice"}},
        ThreadCase{"FourSlicesSlice4", "slices4_352x288.264", {"--threads", "4", "--thread-type", "slice"}},
        ThreadCase{"FieldStackedDeinterlaceFrame2", "fieldstacked_704x480.264", {"--threads", "2"}},
        ThreadCase{"SizeChangeFrame3", "reschange_352x288_176x144.264", {"--threads", "3"}},
        ThreadCase{"OddSizeFrame16", "odd_150x100.264", {"--threads", "16", "--thread-type", "frame"}}),
    [](const ::testing::TestParamInfo<ThreadCase> &info) { return info.param.name; });

// One input that fails does not stop the others; the run fails.
TEST(SeveralInputs, AFailingInputLeavesTheOthersToFinish) {
    TempDir dir;
    const std::string good = vtest::FixturePath("odd_150x100.264");
    const ProgramRun run = RunProgram({good, dir / "missing.264", "-o", dir / "out"}, dir);
    // Exit code 1 stands for a run that failed while working on its inputs; a command line that is
    // refused outright gives 2, as in the next test.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ParseSummary(run.err, "odd_150x100.264").pictures, 10) << run.err;
    // The label is the file name alone, although the argument was a full path in the temporary
    // folder.
    EXPECT_NE(run.err.find("vantor-decode: missing.264: cannot open"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vantor-decode: total: 10 pictures from 2 inputs at once (1 failed)"),
              std::string::npos) << run.err;
    // The good input's pictures must be on disk even though the run as a whole reports failure.
    EXPECT_EQ(FilesIn(dir / "out/odd_150x100.264").size(), 10u);
}

TEST(SeveralInputs, StandardOutputIsRefused) {
    TempDir dir;
    const std::string a = vtest::FixturePath("odd_150x100.264");
    // The inputs are ordinary fixtures, so the refusal has to come from combining two of them with
    // "-o -".
    const ProgramRun run = RunProgram({a, vtest::FixturePath("baseline_320x240.264"), "-o", "-"}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("several inputs cannot share standard output"), std::string::npos) << run.err;
    // Nothing may have been written before the refusal, or a reader of the pipe would get part of
    // a picture stream.
    EXPECT_TRUE(run.out.empty());
}

} // namespace
