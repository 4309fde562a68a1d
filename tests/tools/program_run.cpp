/*
 * Runs the program under test as a child process and collects its exit status, peak memory and
 * output, with helpers around the ffmpeg tool, files and text. RunProgram is StartProgram followed
 * by FinishProgram. The two halves share only the process id and the files "stdout" and "stderr"
 * in the TempDir, so both need the same dir, and a later run in that dir overwrites what an
 * earlier one left. The output is read back after the child has ended, and ParseSummary then takes
 * the counts from the error text.
 */
#include "tests/tools/program_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable itself.
extern char **environ;

#ifndef VANTOR_DECODE_PATH
#error "VANTOR_DECODE_PATH must name the program"
#endif

namespace ptest {

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string; path_ stays empty
    // when it fails.
    std::string pattern = (fs::temp_directory_path() / "vantor-decode-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string ReadText(const fs::path &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProgramRun RunProgram(const std::vector<std::string> &args, const TempDir &dir,
                      const RunSettings &settings) {
    const int pid = StartProgram(args, dir, settings);
    if (pid < 0) {
        ProgramRun run;
        run.err = "spawn failed";
        return run;
    }
    return FinishProgram(pid, dir, settings);
}

int StartProgram(const std::vector<std::string> &args, const TempDir &dir, const RunSettings &settings) {
    const std::string outPath = dir / "stdout", errPath = dir / "stderr";
    // Another build of the program can be put under the same tests.
    const char *other = std::getenv("VANTOR_DECODE_UNDER_TEST");
    // A variable that is set but empty counts as not set.
    std::vector<std::string> all = {other && *other ? other : VANTOR_DECODE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // argv and envp hold pointers into the strings of all and env, so neither vector may change
    // between here and the spawn.
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The added variables go before the inherited ones, because getenv commonly returns the first
    // match and the test's value should win.
    std::vector<std::string> env = settings.environment;
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as the default, a program that reads its input gets end of file instead of
    // waiting on the terminal.
    const std::string in = settings.stdinPath.empty() ? "/dev/null" : settings.stdinPath;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // With a descriptor from the caller no "stdout" file is written by this run, so out says
    // nothing about it.
    if (settings.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, settings.stdoutFd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // A file size limit is inherited by the program; with SIGXFSZ ignored
    // (also inherited) a write past it fails with EFBIG, as on a full disk.
    struct rlimit oldLimit;
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    void (*oldXfsz)(int) = SIG_DFL;
    if (settings.fileSizeLimit > 0) {
        oldXfsz = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = oldLimit;
        // Only the soft limit is lowered; the hard one stays, which is what lets the old value be
        // put back after the spawn. Until then limit and signal setting hold for the whole test
        // process.
        limit.rlim_cur = rlim_t(settings.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // posix_spawn reports failure by its return value and does not search PATH, so the program
    // must be given as a path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (settings.fileSizeLimit > 0) {
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldXfsz);
    }
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? int(pid) : -1;
}

ProgramRun FinishProgram(int pid, const TempDir &dir, const RunSettings &settings) {
    ProgramRun run;
    const std::string outPath = dir / "stdout", errPath = dir / "stderr";
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    if (settings.timeoutSeconds > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeoutSeconds);
        // wait4 returns 0 while the child still runs, so this polls every 20 ms until it ends or
        // the deadline passes.
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be reaped; this wait also fetches the status from
                // which signal becomes SIGKILL while exitCode stays -1.
                wait4(pid, &status, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else {
        wait4(pid, &status, 0, &usage);
    }
    // Linux gives ru_maxrss in KiB, so no conversion is needed.
    run.peakMemoryKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    const std::string out = ReadText(outPath);
    run.out.assign(out.begin(), out.end());
    run.err = ReadText(errPath);
    return run;
}

bool HaveFfmpegCli() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// The arguments pass through the shell, so paths in them have to go through Quote. An existing
// output file is overwritten.
bool Ffmpeg(const std::string &args) {
    return std::system(("ffmpeg -hide_banner -nostdin -loglevel error -y " + args).c_str()) == 0;
}

// For the shell; s must not contain a single quote itself, as none is escaped.
std::string Quote(const std::string &s) { return "'" + s + "'"; }

std::vector<std::string> FfmpegPictureHashes(const std::string &file) {
    std::vector<std::string> hashes;
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -i " + Quote(file) +
                                " -map 0:v:0 -fps_mode passthrough -f framemd5 -";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return hashes;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // framemd5 starts with header lines marked '#'; after them comes one line per picture with
        // the hash as its last comma-separated field.
        if (line[0] == '#') continue;
        std::string text = line;
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos) continue;
        std::string hash = text.substr(comma + 1);
        hash.erase(std::remove_if(hash.begin(), hash.end(), ::isspace), hash.end());
        hashes.push_back(hash);
    }
    // A failed run drops the hashes read so far, so a partial list is not taken for the whole
    // file.
    if (pclose(pipe) != 0) hashes.clear();
    return hashes;
}

// Looks only at lines with the program's prefix, followed by the label if there is one: label
// "a.mp4" needs "vantor-decode: a.mp4: ". If several lines match, the last one wins; if none does,
// the counts stay -1, which no real count equals.
Summary ParseSummary(const std::string &err, const std::string &label) {
    static const std::regex summary(
        R"(^(\d+) pictures? .*, (\d+) access units? dropped before the first SPS, (\d+) pictures? that failed to decode, .* s, .* pictures/s$)");
    const std::string prefix = "vantor-decode: " + (label.empty() ? "" : label + ": ");
    Summary s;
    for (const std::string &line : Lines(err)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        std::smatch m;
        if (!std::regex_search(rest, m, summary)) continue;
        s.pictures = std::stol(m[1]);
        s.dropped = std::stol(m[2]);
        s.failed = std::stol(m[3]);
        s.line = line;
    }
    return s;
}

void WriteFile(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// Splits at newlines and keeps blank lines inside the text: "a\n\nb" gives "a", "" and "b". A
// final newline adds no empty entry, and empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::vector<fs::path> FilesIn(const std::string &dir) {
    std::vector<fs::path> files;
    // A folder that cannot be opened gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Counts pictures from 0. With 100 bytes each, picture 2 needs at least 300 bytes of raw; anything
// shorter gives an empty result instead of a partial picture.
Bytes PictureAt(const Bytes &raw, size_t bytes, size_t picture) {
    if ((picture + 1) * bytes > raw.size()) return {};
    return Bytes(raw.begin() + picture * bytes, raw.begin() + (picture + 1) * bytes);
}

} // namespace ptest
