// vantor-decode's --keyframes, --skip nonref and --low-delay: the pictures
// they write are those of the library's skip and latency modes.
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>

namespace {

using ptest::ProgramRun;
using ptest::RunProgram;
using ptest::TempDir;

constexpr size_t kPictureBytes = 176 * 144 * 3;

struct Case {
    std::vector<std::string> options;
    const char *fixture;
    size_t pictures; // as FFmpeg's own skip_frame gives them (tests/pipeline/skip_mode_test)
};

TEST(ModeOptions, WriteThePicturesOfTheirModes) {
    const Case cases[] = {
        {{}, "gop10_bframes_176x144.264", 30},
        {{"--keyframes"}, "gop10_bframes_176x144.264", 3},
        {{"--keyframes"}, "hevc_gop10_bframes_176x144.265", 3},
        {{"--keyframes", "--threads", "4"}, "mpeg4_gop10_bframes_176x144.m4v", 4},
        {{"--skip", "nonref"}, "gop10_bframes_176x144.264", 16},
        {{"--skip=nonref", "--low-delay"}, "mpeg4_gop10_bframes_176x144.m4v", 11},
        // The stream states its reordering, which least delay keeps to.
        {{"--low-delay"}, "gop10_bframes_176x144.264", 30},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::vector<std::string> args{vtest::FixturePath(c.fixture), "-o", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.fixture + std::string(" ") + (c.options.empty() ? "" : c.options[0]));
        const ProgramRun run = RunProgram(args, dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.size(), c.pictures * kPictureBytes);
    }
    // --skip takes nonref only (key pictures have --keyframes).
    const ProgramRun bad = RunProgram({vtest::FixturePath("gop10_bframes_176x144.264"), "--skip", "nonkey"}, dir);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--skip"), std::string::npos) << bad.err;
}

} // namespace
