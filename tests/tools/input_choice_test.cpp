// Which stream of an input vantor-decode decodes and how it reads it: the
// parameter sets a container keeps in its header, --stream, -f, one -o.
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ptest;

// H.264 and H.265 copied into containers with every parameter set taken out
// of the stream: only the container's header (AVI's Annex B extradata,
// Matroska's avcC) holds them, and the pictures are those of the raw stream.
TEST(ContainerParameterSets, GoInFrontOfTheFirstUnit) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const struct {
        const char *fixture, *container, *removeTypes, *extra;
    } cases[] = {
        {"baseline_320x240.264", "avi", "7|8", ""},
        {"baseline_320x240.264", "mkv", "7|8", ""},
        {"hevc_320x240_bframes.265", "avi", "32|33|34", "-tag:v HEVC"},
    };
    for (const auto &c : cases) {
        const std::string raw = vtest::FixturePath(c.fixture);
        const std::string file = dir / (std::string(c.fixture) + "." + c.container);
        SCOPED_TRACE(file);
        ASSERT_TRUE(Ffmpeg("-r 25 -i " + Quote(raw) + " -c copy " + c.extra + " -bsf:v \"filter_units=remove_types=" +
                           c.removeTypes + "\" " + Quote(file)));
        const ProgramRun reference = RunProgram({raw, "-o", "-"}, dir);
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        ASSERT_FALSE(reference.out.empty());
        const ProgramRun run = RunProgram({file, "-o", "-"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ParseSummary(run.err).dropped, 0) << run.err;
        EXPECT_TRUE(run.out == reference.out) << run.out.size() << " bytes against " << reference.out.size();
    }
}

// A file with two video streams and an audio stream: the first video stream
// by default, and a line saying which was taken; --stream N the one asked
// for, or a reason naming the streams there are.
TEST(StreamChoice, StreamPicksOneAndSeveralAreNamed) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const std::string file = dir / "two.mkv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -f lavfi -i testsrc2=s=160x120:r=25:d=0.4 "
                       "-f lavfi -i sine=d=0.4 -map 0 -map 1 -map 2 -c:v libx264 -threads 1 -c:a pcm_s16le " +
                       Quote(file)));
    ProgramRun run = RunProgram({file, "-o", "-"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.size(), 10u * 320 * 240 * 3);
    EXPECT_NE(run.err.find("note: 2 video streams; decoding #0 (h264 320x240); --stream N picks another"),
              std::string::npos) << run.err;

    run = RunProgram({file, "--stream", "1", "-o", "-"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.size(), 10u * 160 * 120 * 3);
    EXPECT_EQ(Lines(run.err).size(), 1u) << "the summary alone: " << run.err;
    run = RunProgram({"--info", "--stream=1", file}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(std::string(run.out.begin(), run.out.end()).find("stream: #1 of 3, h264"), std::string::npos);

    const struct {
        const char *stream, *message;
    } refused[] = {
        {"2", "--stream 2 is not a video stream of a codec vantordec decodes; streams: #0 video h264, "
              "#1 video h264, #2 audio pcm_s16le"},
        {"3", "--stream 3 is not in the file"},
    };
    for (const auto &r : refused) {
        run = RunProgram({file, "--stream", r.stream, "-o", dir / "png"}, dir);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "png"));
    }
}

// -f names the demuxer instead of FFmpeg's guess from the first bytes.
TEST(InputFormat, ForcesTheDemuxer) {
    TempDir dir;
    const std::string hevc = vtest::FixturePath("hevc_320x240_bframes.265");
    const ProgramRun fromFile = RunProgram({hevc, "-o", "-"}, dir);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    RunSettings settings;
    settings.stdinPath = hevc;
    const ProgramRun forced = RunProgram({"-", "-f", "hevc", "-o", "-"}, dir, settings);
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(forced.out == fromFile.out);
    // Read as Motion JPEG, an H.265 stream has no picture to give.
    const ProgramRun wrong = RunProgram({hevc, "--input-format=mjpeg", "-o", "-"}, dir);
    EXPECT_EQ(wrong.exitCode, 1) << wrong.err;
    EXPECT_TRUE(wrong.out.empty());
    const ProgramRun unknown = RunProgram({hevc, "-f", "nonesuch"}, dir);
    EXPECT_EQ(unknown.exitCode, 2) << unknown.err;
    EXPECT_NE(unknown.err.find("bad -f 'nonesuch'"), std::string::npos) << unknown.err;
}

TEST(OutputChoice, OutputGivenTwiceIsRefused) {
    TempDir dir;
    const ProgramRun run = RunProgram({vtest::FixturePath("odd_150x100.264"), "-o", dir / "a", "-o", "-"}, dir);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("-o is given twice"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(fs::exists(dir / "a"));
}

} // namespace
