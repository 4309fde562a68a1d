// vantor-decode where a new user trips: a disk that fills up, a folder that
// already holds frames, the filter's extra first picture, streams the filter
// cannot take, separate runs side by side, inputs of the same name, the frame
// rate --info gives, and the messages of inputs that cannot be decoded.
#include "library/call_lock.h"
#include "tests/pipeline/decode_test_util.h"
#include "tests/support/codec_units.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ptest;

const char kCif[] = "progressive_352x288_bframes.264"; // 30 pictures of 352x288
const size_t kCifPicture = 352 * 288 * 3;

std::string FrameName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", index);
    return name;
}

bool HasPartialFiles(const std::string &folder) {
    for (const fs::path &f : FilesIn(folder))
        if (f.filename().string().find(".part") != std::string::npos) return true;
    return false;
}

long Occurrences(const std::string &text, const std::string &what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A write that fails part way (a full disk; here a file size limit, which
// fails the same write calls) leaves every frame file whole or absent, and
// the run still ends with its summary of what was written.
TEST(FullDisk, LeavesNoPartialFrameAndSummarizesWhatWasWritten) {
    TempDir dir;
    const std::string whole = dir / "whole";
    const ProgramRun reference = RunProgram({vtest::FixturePath(kCif), "-o", whole}, dir);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const std::vector<fs::path> files = FilesIn(whole);
    ASSERT_EQ(files.size(), 30u);
    // The limit lets the first file through and stops at the first larger one.
    const long long limit = (long long)fs::file_size(files[0]);
    size_t firstTooLarge = 1;
    while (firstTooLarge < files.size() && (long long)fs::file_size(files[firstTooLarge]) <= limit)
        ++firstTooLarge;
    ASSERT_LT(firstTooLarge, files.size()) << "every frame file is as small as the first";

    RunSettings settings;
    settings.fileSizeLimit = limit;
    const std::string out = dir / "limited";
    const ProgramRun run = RunProgram({vtest::FixturePath(kCif), "-o", out}, dir, settings);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string failed = FrameName(firstTooLarge + 1);
    EXPECT_NE(run.err.find("cannot write " + (fs::path(out) / failed).string() + ": File too large"),
              std::string::npos) << run.err;
    const std::vector<fs::path> written = FilesIn(out);
    EXPECT_EQ(written.size(), firstTooLarge) << "the frames before the failing one, and nothing else";
    EXPECT_FALSE(HasPartialFiles(out));
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].filename(), files[i].filename());
        EXPECT_TRUE(vtest::ReadFile(written[i].string()) == vtest::ReadFile(files[i].string())) << written[i];
    }
    EXPECT_EQ(ParseSummary(run.err).pictures, long(firstTooLarge)) << run.err;
}

// Frames of an earlier run are never mixed with a new run's: the folder is
// refused, or with --overwrite cleared first.
TEST(OutputFolder, EarlierFramesAreRefusedOrWithOverwriteRemoved) {
    TempDir dir;
    const std::string out = dir / "png";
    ASSERT_EQ(RunProgram({vtest::FixturePath(kCif), "--frames", "17", "-o", out}, dir).exitCode, 0);
    ASSERT_EQ(FilesIn(out).size(), 17u);
    WriteFile(out + "/frame-000018.png.part", Bytes(10, 0)); // left by a run that was killed
    WriteFile(out + "/notes.txt", Bytes(3, 'x'));            // not the program's

    ProgramRun run = RunProgram({vtest::FixturePath("odd_150x100.264"), "--frames", "5", "-o", out}, dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("already holds 18 frame files"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--overwrite"), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(FilesIn(out).size(), 19u) << "nothing touched";

    run = RunProgram({vtest::FixturePath("odd_150x100.264"), "--frames", "5", "-o", out, "--overwrite"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names;
    for (const fs::path &f : FilesIn(out)) names.push_back(f.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000001.png", "frame-000002.png", "frame-000003.png",
                                               "frame-000004.png", "frame-000005.png", "notes.txt"}));
    int w = 0, h = 0;
    Bytes pixels;
    ASSERT_EQ(vtest::ReadPng(out + "/frame-000005.png", AV_PIX_FMT_RGB24, &w, &h, &pixels), 0);
    EXPECT_EQ(w, 150);
}

// The library's first picture with the filter is the first coded picture
// unfiltered; the same picture follows filtered. The program writes each
// coded picture once, filtered: the library's pictures after its first.
TEST(Deinterlace, EachCodedPictureOnceAndFiltered) {
    const std::string input = vtest::FixturePath("fieldstacked_704x480.264");
    vtest::Host host(COLOR_SPACE_BGR24, 704, 480, DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
    const std::vector<Bytes> library = host.DecodeAllAndFlush(vtest::ReadAccessUnits(input));
    ASSERT_EQ(library.size(), 31u) << "the filter's extra first picture";

    TempDir dir;
    const ProgramRun run = RunProgram({input, "--deinterlace", "-o", "-"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParseSummary(run.err).pictures, 30) << run.err;
    ASSERT_EQ(run.out.size(), 30 * size_t(704 * 480 * 3));
    for (size_t i = 0; i < 30; ++i)
        ASSERT_TRUE(PictureAt(run.out, 704 * 480 * 3, i) == library[i + 1]) << "picture " << i;

    const ProgramRun counted = RunProgram({input, "--deinterlace", "--frames", "4", "-o", "-"}, dir);
    ASSERT_EQ(counted.exitCode, 0) << counted.err;
    EXPECT_TRUE(counted.out == Bytes(run.out.begin(), run.out.begin() + 4 * 704 * 480 * 3));
}

// The filter takes 8-bit 4:2:0 alone: on anything else the run says so once,
// and writes every picture, unfiltered, as without the option.
TEST(Deinterlace, WarnsOnceOnAStreamTheFilterCannotTake) {
    TempDir dir;
    for (const char *fixture : {"yuv422_176x144.264", "yuv444_176x144.264", "yuv420p10_176x144.264"}) {
        SCOPED_TRACE(fixture);
        const ProgramRun plain = RunProgram({vtest::FixturePath(fixture), "-o", "-"}, dir);
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const ProgramRun run = RunProgram({vtest::FixturePath(fixture), "--deinterlace", "-o", "-"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Occurrences(run.err, "warning: --deinterlace filters 8-bit 4:2:0 pictures only"), 1) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 2u) << run.err;
        EXPECT_TRUE(run.out == plain.out) << run.out.size() << " bytes against " << plain.out.size();
    }
    const ProgramRun fits =
        RunProgram({vtest::FixturePath("fieldstacked_704x480.264"), "--deinterlace", "--frames", "2"}, dir);
    EXPECT_EQ(fits.err.find("warning"), std::string::npos) << fits.err;

    // 4:0:0 comes out of FFmpeg's decoder as 4:2:0 with grey chroma: filtered,
    // so no warning, and the unfiltered first picture is left out as usual.
    if (!HaveFfmpegCli()) GTEST_SKIP() << "4:0:0 not checked: the ffmpeg command line tool is not installed";
    const std::string grey = dir / "grey.264";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 5 -c:v libx264 -pix_fmt gray " +
                       Quote(grey)));
    const ProgramRun greyRun = RunProgram({grey, "--deinterlace", "-o", "-"}, dir);
    ASSERT_EQ(greyRun.exitCode, 0) << greyRun.err;
    EXPECT_EQ(greyRun.err.find("warning"), std::string::npos) << greyRun.err;
    EXPECT_EQ(greyRun.out.size(), 5u * 176 * 144 * 3);
}

// Runs of the program beside each other do not take turns: by default each
// object has its own lock, so a call lock held elsewhere in the user's
// session holds up only a run that asks for the shared one.
TEST(LockScope, ARunDoesNotWaitForTheSharedLockUnlessAskedTo) {
    if (!TakeCallLock()) GTEST_SKIP() << "the shared call lock is held by another process";
    TempDir dir;
    RunSettings settings;
    settings.timeoutSeconds = 5;
    const std::vector<std::string> args = {vtest::FixturePath(kCif), "--frames", "3", "-o", "-"};
    const ProgramRun own = RunProgram(args, dir, settings);
    std::vector<std::string> globalArgs = args;
    globalArgs.insert(globalArgs.end(), {"--lock-scope", "global"});
    settings.timeoutSeconds = 3;
    const ProgramRun shared = RunProgram(globalArgs, dir, settings);
    GiveCallLock();
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(own.out.size(), 3 * kCifPicture);
    EXPECT_EQ(shared.exitCode, -1) << "a run under the shared lock should wait for its holder: " << shared.err;
}

// Inputs of one name from different folders each get a folder of their own.
TEST(SeveralInputs, InputsOfTheSameNameGetNumberedFolders) {
    TempDir dir;
    fs::create_directories(dir / "cam1");
    fs::create_directories(dir / "cam2");
    fs::copy_file(vtest::FixturePath(kCif), dir / "cam1/stream.264");
    fs::copy_file(vtest::FixturePath("odd_150x100.264"), dir / "cam2/stream.264");
    const std::string out = dir / "out";
    const ProgramRun run = RunProgram({dir / "cam1/stream.264", dir / "cam2/stream.264", "-o", out}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FilesIn(out + "/stream.264-1").size(), 30u);
    EXPECT_EQ(FilesIn(out + "/stream.264-2").size(), 10u);
    EXPECT_EQ(ParseSummary(run.err, "stream.264-1").pictures, 30) << run.err;
    EXPECT_EQ(ParseSummary(run.err, "stream.264-2").pictures, 10) << run.err;
}

std::string FfprobeFrameRate(const std::string &file) {
    std::string rate;
    std::FILE *pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
                             "-of default=nw=1:nk=1 " + Quote(file)).c_str(), "r");
    if (!pipe) return rate;
    char line[64];
    if (std::fgets(line, sizeof line, pipe)) rate = line;
    pclose(pipe);
    while (!rate.empty() && (rate.back() == '\n' || rate.back() == '\r')) rate.pop_back();
    return rate;
}

// --info gives the rate FFmpeg's tools give the stream; a transport stream
// copied from test-25fps is where the average rate says half of it.
TEST(Info, FrameRateIsTheOneFfprobeReports) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    std::vector<std::string> raws = {vtest::FixturePath(kCif), vtest::FixturePath("baseline_320x240.264")};
    const std::string shared = vtest::SharedStreamPath("test-25fps.h264");
    if (!shared.empty()) raws.push_back(shared);
    for (size_t i = 0; i < raws.size(); ++i) {
        const std::string mp4 = dir / ("in" + std::to_string(i) + ".mp4");
        const std::string ts = dir / ("in" + std::to_string(i) + ".ts");
        ASSERT_TRUE(Ffmpeg("-i " + Quote(raws[i]) + " -c copy " + Quote(mp4)));
        ASSERT_TRUE(Ffmpeg("-i " + Quote(mp4) + " -c copy " + Quote(ts)));
        for (const std::string &file : {mp4, ts}) {
            const std::string expected = FfprobeFrameRate(file);
            ASSERT_FALSE(expected.empty()) << file;
            const ProgramRun run = RunProgram({"--info", "--json", file}, dir);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::string out(run.out.begin(), run.out.end());
            const size_t slash = expected.find('/');
            const std::string json = "\"frame_rate\": [" + expected.substr(0, slash) + ", " +
                                     expected.substr(slash + 1) + "]";
            EXPECT_NE(out.find(json), std::string::npos) << raws[i] << " as " << file << ": " << out;
        }
    }
    if (shared.empty())
        GTEST_SKIP() << "checked the fixtures only: shared stream test-25fps.h264 is not in "
                     << vtest::SharedStreamsDir();
}

// Inputs that give nothing say why in words a user can act on.
TEST(Messages, SayWhyNothingCouldBeDecoded) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    WriteFile(dir / "empty.264", {});
    const std::string tailIndex = dir / "tail-index.mp4";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=30 -frames:v 60 -c:v libx264 -b:v 4M " +
                       Quote(tailIndex)));
    const Bytes mp4 = vtest::ReadFile(tailIndex);
    WriteFile(dir / "no-index.mp4", Bytes(mp4.begin(), mp4.begin() + mp4.size() / 2));
    const struct {
        std::vector<std::string> args;
        std::string stdinPath, message;
    } cases[] = {
        {{"-"}, dir / "empty.264", "vantor-decode: standard input is empty"},
        {{dir / "empty.264"}, "", ": the file is empty"},
        {{"-", "-o", dir / "png"}, tailIndex,
         "vantor-decode: standard input: an MP4/MOV file whose index (moov) comes after its data cannot be "
         "read from a pipe"},
        {{dir / "no-index.mp4"}, "", "(moov atom not found)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        RunSettings settings;
        settings.stdinPath = c.stdinPath;
        const ProgramRun run = RunProgram(c.args, dir, settings);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
    const ProgramRun one = RunProgram({vtest::FixturePath(kCif), "--frames", "1"}, dir);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.err.rfind("vantor-decode: 1 picture decoded (not written)", 0), 0u) << one.err;
    EXPECT_NE(one.err.find(", 0 pictures that failed to decode, "), std::string::npos) << one.err;
}

// --reduced-decoding: a Motion JPEG stream asked for at a quarter of its
// size gives the library's reduced pictures, which differ from the whole ones.
TEST(ReducedDecoding, TheOptionGivesTheReducedPictures) {
    const std::string input = vtest::FixturePath("mjpeg_320x240_420.mjpeg");
    TempDir dir;
    const ProgramRun whole = RunProgram({input, "--size", "80x60", "-o", "-"}, dir);
    const ProgramRun reduced = RunProgram({input, "--size", "80x60", "--reduced-decoding", "-o", "-"}, dir);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_EQ(reduced.exitCode, 0) << reduced.err;
    ASSERT_EQ(reduced.out.size(), whole.out.size());
    ASSERT_EQ(reduced.out.size() % (80 * 60 * 3), 0u);
    EXPECT_FALSE(reduced.out == whole.out);
    const auto units = vtest::ReadCodecUnits(input, AV_CODEC_ID_MJPEG);
    const auto expected = vtest::ReferenceDecodeCodec(units, AV_CODEC_ID_MJPEG, AV_PIX_FMT_BGR24, 80, 60, 2);
    ASSERT_EQ(expected.size() * 80 * 60 * 3, reduced.out.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(PictureAt(reduced.out, 80 * 60 * 3, i) == expected[i].pixels) << "picture " << i;
}

} // namespace
