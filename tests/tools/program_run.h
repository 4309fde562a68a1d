// Running vantor-decode as a user runs it, and the ffmpeg command line tool
// to make inputs and to say which pictures it decodes.
#ifndef VANTORDEC_TESTS_TOOLS_PROGRAM_RUN_H
#define VANTORDEC_TESTS_TOOLS_PROGRAM_RUN_H

#include "tests/support/test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ptest {

namespace fs = std::filesystem;
using vtest::Bytes;

struct ProgramRun {
    int exitCode = -1; // -1 when the program did not exit by itself
    int signal = 0;
    long peakMemoryKiB = 0; // the most resident memory it had
    Bytes out;
    std::string err;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

struct RunSettings {
    int stdoutFd = -1;       // the program's standard output; -1: a file, returned in out
    std::string stdinPath;   // the program's standard input; empty: /dev/null
    std::vector<std::string> environment; // NAME=VALUE added to this process's
    long long fileSizeLimit = 0; // bytes any one file the program writes may hold (RLIMIT_FSIZE); 0: none
    int timeoutSeconds = 0;      // the program is killed after this long (exitCode -1); 0: never
};

// Runs the program with stdout and stderr in files of dir.
ProgramRun RunProgram(const std::vector<std::string> &args, const TempDir &dir,
                      const RunSettings &settings = {});

// The same in two steps, for a test that acts while the program runs:
// StartProgram returns its process id (-1 when it could not start), and
// FinishProgram waits for it to end.
int StartProgram(const std::vector<std::string> &args, const TempDir &dir, const RunSettings &settings = {});
ProgramRun FinishProgram(int pid, const TempDir &dir, const RunSettings &settings = {});

bool HaveFfmpegCli();

// The ffmpeg command line tool with these arguments; true when it succeeded.
bool Ffmpeg(const std::string &args);

std::string Quote(const std::string &s);

// The MD5 of every picture FFmpeg's decoder gives for a file, in order, with
// the demuxer's and decoder's defaults and no frame rate conversion (as
// `ffmpeg -i FILE -f null -` counts them).
std::vector<std::string> FfmpegPictureHashes(const std::string &file);

// The summary line: "N pictures ..., D access units dropped before the first
// SPS, F pictures that failed to decode, ..."; label is the input's name among several.
struct Summary {
    long pictures = -1, dropped = -1, failed = -1;
    std::string line;
};
Summary ParseSummary(const std::string &err, const std::string &label = "");

std::string ReadText(const fs::path &path);
void WriteFile(const std::string &path, const Bytes &data);
std::vector<std::string> Lines(const std::string &text);
// The files of a folder, sorted by name.
std::vector<fs::path> FilesIn(const std::string &dir);

// The picture'th picture of raw output, of bytes each.
Bytes PictureAt(const Bytes &raw, size_t bytes, size_t picture);

} // namespace ptest

#endif
