// --picture-info and --drop-damaged: the JSON lines against ffprobe's frame
// times, and what the damage policy leaves out.
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace {

using namespace ptest;

// Picks the JSON objects out of mixed output by their first character, so the program's own
// "vantor-decode: " lines on standard error are passed over. A line that begins with a brace but
// is not valid JSON makes parse throw, which fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string &text) {
    std::vector<nlohmann::json> lines;
    for (const std::string &line : Lines(text))
        if (!line.empty() && line[0] == '{') lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The pts_time of every frame ffprobe decodes, in its order.
std::vector<double> FfprobeFrameTimes(const std::string &file) {
    std::vector<double> times;
    std::FILE *pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                             Quote(file)).c_str(), "r");
    // A pipe that cannot be opened gives an empty list, which the caller's count check turns into
    // a failure.
    if (!pipe) return times;
    char line[128];
    // atof stops at the first character that is not part of a number, so a trailing comma or
    // newline does no harm.
    while (std::fgets(line, sizeof line, pipe))
        if (line[0] != '\n') times.push_back(std::atof(line));
    pclose(pipe);
    return times;
}

TEST(PictureInfo, PtsOfEveryPictureAreFfprobes) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    for (const char *container : {"mkv", "mp4"}) {
        const std::string file = dir / (std::string("bframes.") + container);
        // With B-frames the coded order differs from the display order, so comparing entry by
        // entry below also checks that the lines come in display order.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 24 -c:v libx264 -bf 2 -g 12 " +
                           Quote(file)));
        const std::string info = dir / (std::string("info-") + container + ".jsonl");
        const ProgramRun run = RunProgram({file, "--picture-info", info}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto lines = JsonLines(ReadText(info));
        const auto times = FfprobeFrameTimes(file);
        // Both counts are asserted before the loop, since it indexes times with positions taken
        // from lines.
        ASSERT_EQ(lines.size(), 24u) << container;
        ASSERT_EQ(times.size(), lines.size()) << container;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["number"], i + 1) << container;
            // ffprobe prints six decimals, hence the tolerance; neighbouring pictures at 25 per
            // second lie 0.04 s apart, so a swapped pair still fails.
            EXPECT_NEAR(lines[i]["pts"].get<double>(), times[i], 1e-6) << container << " picture " << i;
            EXPECT_EQ(lines[i]["damaged"], false);
            EXPECT_EQ(lines[i]["width"], 176);
            EXPECT_EQ(lines[i]["height"], 144);
        }
        EXPECT_EQ(lines[0]["type"], "I");
        EXPECT_EQ(lines[0]["key"], true);
    }
}

// The pictures take standard output here, so the JSON lines have to arrive on standard error. The
// byte count, 20 pictures of 230400 bytes, shows that no JSON slipped in among the pixels.
TEST(PictureInfo, ToStandardErrorBesideRawPicturesAndNullPtsForARawStream) {
    TempDir dir;
    const ProgramRun run = RunProgram({vtest::FixturePath("baseline_320x240.264"), "-o", "-", "--picture-info", "-"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = JsonLines(run.err);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(run.out.size(), 20u * 320 * 240 * 3);
    for (const auto &line : lines) EXPECT_TRUE(line["pts"].is_null()) << line.dump();
}

TEST(PictureInfo, DropDamagedLeavesOutWhatALostPictureDamages) {
    TempDir dir;
    // The stream without its second picture: every later one lacks its
    // reference (the stream has one key picture).
    const auto units = vtest::ReadAccessUnits(vtest::FixturePath("baseline_320x240.264"));
    ASSERT_GT(units.size(), 3u);
    Bytes lossy;
    for (size_t i = 0; i < units.size(); ++i)
        if (i != 1) lossy.insert(lossy.end(), units[i].begin(), units[i].end());
    const std::string file = dir / "lossy.264";
    WriteFile(file, lossy);
    const ProgramRun all = RunProgram({file, "--picture-info", dir / "all.jsonl"}, dir);
    const ProgramRun clean = RunProgram({file, "--drop-damaged", "--picture-info", dir / "clean.jsonl"}, dir);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const auto allLines = JsonLines(ReadText(dir / "all.jsonl"));
    const auto cleanLines = JsonLines(ReadText(dir / "clean.jsonl"));
    // One line is expected for every unit that was kept: without --drop-damaged a damaged picture
    // is still reported, just marked.
    ASSERT_EQ(allLines.size(), units.size() - 1);
    EXPECT_EQ(allLines[0]["damaged"], false);
    for (size_t i = 1; i < allLines.size(); ++i) EXPECT_EQ(allLines[i]["damaged"], true) << i;
    // Only the picture before the gap survives, and the summary must count what was written, not
    // what was decoded.
    ASSERT_EQ(cleanLines.size(), 1u);
    EXPECT_EQ(ParseSummary(clean.err).pictures, 1);
}

} // namespace
