// How a run of vantor-decode ends when it cannot go on as asked: a stop
// signal from the system, an output that fills up or whose reader goes away,
// a stream larger than the library decodes.
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ptest;

const char kCif[] = "progressive_352x288_bframes.264"; // 30 pictures of 352x288
const size_t kCifPicture = 352 * 288 * 3;

size_t FrameFiles(const std::string &folder, size_t *partial) {
    size_t whole = 0;
    *partial = 0;
    for (const fs::path &f : FilesIn(folder)) {
        const std::string name = f.filename().string();
        if (name.find(".part") != std::string::npos) ++*partial;
        else if (name.rfind("frame-", 0) == 0) ++whole;
    }
    return whole;
}

struct SignalCase {
    int signal;
    const char *name;
    bool idleInput; // the input has nothing more to give when the signal comes
};

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

// A live stream on standard input (a camera feed through a pipe) stopped by
// the system: the run ends as after Ctrl-C, with whole frame files only, its
// summary counting them, and 128 + the signal as its exit code; also while
// it waits for input that does not come.
TEST_P(StopSignal, EndsTheRunAsCtrlCDoes) {
    const SignalCase &c = GetParam();
    TempDir dir;
    const std::string fifo = dir / "feed";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::signal(SIGPIPE, SIG_IGN); // the writer below learns of the end from EPIPE
    const Bytes stream = vtest::ReadFile(vtest::FixturePath(kCif));
    std::atomic<bool> stopWriting{false};
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        // The stream again and again, as a camera keeps sending; or ten
        // times (more than FFmpeg's probe reads ahead), and then the pipe
        // stays open and silent.
        for (int copies = 0; !stopWriting && (!c.idleInput || copies < 10); ++copies) {
            size_t at = 0;
            while (at < stream.size() && !stopWriting) {
                const ssize_t n = write(fd, stream.data() + at, stream.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
        }
        while (c.idleInput && !stopWriting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
    });
    RunSettings settings;
    settings.stdinPath = fifo;
    const std::string out = dir / "png";
    const int pid = StartProgram({"-", "-o", out}, dir, settings);
    ASSERT_GT(pid, 0);
    // Wait for pictures: with an idle input, for the whole stream's.
    const size_t wanted = c.idleInput ? 30 : 5;
    size_t partial = 0;
    for (int i = 0; i < 1000 && FrameFiles(out, &partial) < wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With an idle input, until the files stop coming: the program waits in a read.
    for (size_t seen = 0; c.idleInput && seen != FrameFiles(out, &partial);) {
        seen = FrameFiles(out, &partial);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    kill(pid, c.signal);
    settings.timeoutSeconds = 10;
    const ProgramRun run = FinishProgram(pid, dir, settings);
    stopWriting = true;
    writer.join();

    EXPECT_EQ(run.signal, 0) << "ended by " << c.name << " itself";
    EXPECT_EQ(run.exitCode, 128 + c.signal) << run.err;
    const size_t files = FrameFiles(out, &partial);
    EXPECT_GE(files, wanted);
    EXPECT_EQ(partial, 0u) << "a frame file left half written";
    EXPECT_EQ(ParseSummary(run.err).pictures, long(files)) << run.err;
    EXPECT_EQ(run.err.find("ends early"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignal,
    ::testing::Values(SignalCase{SIGTERM, "SIGTERM", false}, SignalCase{SIGHUP, "SIGHUP", false},
                      SignalCase{SIGINT, "SIGINT", false}, SignalCase{SIGTERM, "SIGTERM", true}),
    [](const ::testing::TestParamInfo<SignalCase> &info) {
        return std::string(info.param.name) + (info.param.idleInput ? "WhileWaitingForInput" : "");
    });

// The summary counts a raw picture once it has left whole: on a full device
// none, with room for two and a half pictures two.
TEST(RawOutput, CountsOnlyPicturesThatWentOutWhole) {
    TempDir dir;
    const std::string input = vtest::FixturePath(kCif);
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        RunSettings toFull;
        toFull.stdoutFd = full;
        const ProgramRun run = RunProgram({input, "-o", "-"}, dir, toFull);
        close(full);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("cannot write to standard output: No space left on device"), std::string::npos)
            << run.err;
        EXPECT_EQ(ParseSummary(run.err).pictures, 0) << run.err;
    }
    const std::string file = dir / "raw";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    RunSettings limited;
    limited.stdoutFd = fd;
    limited.fileSizeLimit = (long long)(kCifPicture * 5 / 2);
    const ProgramRun run = RunProgram({input, "-o", "-"}, dir, limited);
    close(fd);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write to standard output: File too large"), std::string::npos) << run.err;
    EXPECT_EQ(ParseSummary(run.err).pictures, 2) << run.err;
    EXPECT_EQ(fs::file_size(file), kCifPicture * 5 / 2);
}

// A reader that has had enough (head -c, a player closed) ends the run
// quietly and successfully: no error, the summary counts what it got.
TEST(RawOutput, AClosedPipeEndsTheRunQuietly) {
    TempDir dir;
    int fds[2];
    // Close-on-exec: the program must not hold the read end open itself.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread reader([fd = fds[0]] {
        std::vector<uint8_t> buffer(kCifPicture * 2);
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        close(fd);
    });
    RunSettings toPipe;
    toPipe.stdoutFd = fds[1];
    const int pid = StartProgram({vtest::FixturePath(kCif), "-o", "-"}, dir, toPipe);
    close(fds[1]);
    ASSERT_GT(pid, 0);
    const ProgramRun run = FinishProgram(pid, dir, toPipe);
    reader.join();
    EXPECT_EQ(run.signal, 0) << "killed by a signal";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("Broken pipe"), std::string::npos) << run.err;
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(ParseSummary(run.err).pictures, 2) << run.err;
    EXPECT_NE(run.err.find("standard output closed by its reader"), std::string::npos) << run.err;

    // A reader gone before the first picture: nothing went out, still no error.
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    toPipe.stdoutFd = fds[1];
    const ProgramRun early = RunProgram({vtest::FixturePath(kCif), "-o", "-"}, dir, toPipe);
    close(fds[1]);
    EXPECT_EQ(early.exitCode, 0) << early.err;
    EXPECT_EQ(ParseSummary(early.err).pictures, 0) << early.err;
}

// A stream whose pictures are larger than the library decodes says so in
// those words, makes no output folder, and allocates no picture of its size.
TEST(TooLarge, SaysWhyAndMakesNothing) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const struct {
        const char *file, *encode, *size;
        long mostMiB; // the run's peak memory; 0: FFmpeg's probe of the file takes more than a picture
    } cases[] = {
        // 8192 x 4368 is 139776 macroblocks, past H.264's largest level.
        {"big.264", "-s 8192x4368 -c:v libx264 -preset ultrafast", "8192 x 4368", 0},
        {"big.265", "-s 8192x4368 -c:v libx265 -preset ultrafast -x265-params log-level=error", "8192 x 4368", 0},
        // One BGR24 picture of 6000 x 6000 is 103 MiB; FFmpeg's probe needs a third of it.
        {"big.mjpeg", "-s 6000x6000 -c:v mjpeg -pix_fmt yuvj420p", "6000 x 6000", 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir / c.file;
        ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i color=d=0.04 -frames:v 1 -threads 2 ") + c.encode + " " +
                           Quote(file)));
        const std::string out = dir / (std::string(c.file) + "-png");
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{file, "-o", out}, {file, "--size", "640x360", "-o", out}, {"--info", file}}) {
            const ProgramRun run = RunProgram(args, dir);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(std::string("picture of ") + c.size +
                                   " is larger than the decoder takes (35,651,584 samples)"),
                      std::string::npos) << run.err;
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_FALSE(fs::exists(out)) << "a folder for no pictures";
            if (c.mostMiB > 0) {
                EXPECT_LT(run.peakMemoryKiB, c.mostMiB * 1024) << "KiB";
            }
        }
    }
}

} // namespace
