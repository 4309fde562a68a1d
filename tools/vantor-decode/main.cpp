// vantor-decode: decodes the H.264 video of media files with the vantordec
// library, through its public header only, into PNG files or raw pictures.
// Several inputs are decoded at once, each on its own thread with its own
// decoder object.
#include "vantordec.h"

#include "console.h"
#include "decode_session.h"
#include "ffmpeg_log.h"
#include "options.h"
#include "progress.h"
#include "stream_info.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_console.h"

#ifndef VANTORDEC_VERSION
#define VANTORDEC_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

void OnStopSignal(int signal) { RequestStop(signal); }

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The program's own default scope gives way to a VANTORDEC_LOCK_SCOPE the
// user set for the library; --lock-scope overrides both.
LockScope LockScopeToApply(const Options &opts) {
    const char *env = std::getenv("VANTORDEC_LOCK_SCOPE");
    if (!opts.lockScopeGiven && env && *env) return kLockScopeUnchanged;
    return opts.lockScope;
}

// The library's settings hold for objects made afterwards: they are applied
// before the first one.
bool ApplyLibrarySettings(const Options &opts) {
    if (LockScopeToApply(opts) != kLockScopeUnchanged && CVantorDec::SetLockScope(opts.lockScope) != 1) {
        Report("", "the library refused --lock-scope");
        return false;
    }
    if (opts.scaler != kScalerUnchanged && CVantorDec::SetScaler(opts.scaler) != 1) {
        Report("", "the library refused --scaler");
        return false;
    }
    if (opts.threads > 0 && CVantorDec::SetDecoderThreads(opts.threads, DecoderThreadMode(opts)) != 1) {
        Report("", "the library refused --threads " + std::to_string(opts.threads));
        return false;
    }
    return true;
}

// --info: one block of lines per input, or JSON (an array for several).
int PrintInfo(const Options &opts) {
    const bool several = opts.inputs.size() > 1;
    const std::vector<std::string> names = UniqueInputNames(opts.inputs);
    int code = kExitOk;
    std::string json;
    for (size_t i = 0; i < opts.inputs.size(); ++i) {
        const std::string &input = opts.inputs[i];
        StreamInfo info;
        const int r = RunInfoJob(input, several ? names[i] : "", opts, &info);
        if (r != kExitOk) code = r;
        if (info.container.empty()) continue; // the input could not be opened
        if (opts.json) json += (json.empty() ? "" : ",\n") + StreamInfoJson(info);
        else std::printf("%s%s", i > 0 ? "\n" : "", StreamInfoText(info).c_str());
    }
    if (opts.json && !json.empty()) std::printf(several ? "[%s]\n" : "%s\n", json.c_str());
    return code;
}

std::vector<std::unique_ptr<DecodeJob>> MakeJobs(const Options &opts) {
    const bool several = opts.inputs.size() > 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> names = UniqueInputNames(opts.inputs);
    std::vector<std::unique_ptr<DecodeJob>> jobs;
    for (size_t i = 0; i < opts.inputs.size(); ++i) {
        auto job = std::make_unique<DecodeJob>();
        job->input = opts.inputs[i];
        job->label = several ? names[i] : "";
        job->output = opts.output;
        if (several && !opts.output.empty())
            job->output = (std::filesystem::path(opts.output) / names[i]).string();
        // The PNG encoders of all inputs share the cores.
        job->pngThreads = several ? int(std::max(1u, cores / unsigned(opts.inputs.size()))) : 0;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void ShowProgress(const std::vector<std::unique_ptr<DecodeJob>> &jobs, Clock::time_point start) {
    std::vector<std::string> lines;
    for (const auto &job : jobs) {
        ProgressFigures f;
        f.pictures = job->picturesSoFar.load(std::memory_order_relaxed);
        f.total = job->totalFrames.load(std::memory_order_relaxed);
        f.permille = job->permille.load(std::memory_order_relaxed);
        f.seconds = Seconds(start);
        lines.push_back(ProgressText(job->label, f));
    }
    ShowProgressLines(lines);
}

std::string SettingsText(const Options &opts) {
    std::string text;
    if (LockScopeToApply(opts) != kLockScopeUnchanged)
        text += opts.lockScope == kLockScopeObject ? ", lock scope object" : ", lock scope global";
    if (opts.threads > 0)
        text += ", " + std::to_string(opts.threads) +
                (DecoderThreadMode(opts) == kThreadsSlice ? " slice" : " frame") +
                " threads per decoder";
    return text;
}

void PrintTotal(const Options &opts, const std::vector<std::unique_ptr<DecodeJob>> &jobs,
                double elapsed) {
    long pictures = 0, failed = 0;
    for (const auto &job : jobs) {
        pictures += job->count.pictures;
        failed += job->exitCode != kExitOk;
    }
    char rate[64];
    std::snprintf(rate, sizeof rate, ", %.2f s, %.1f pictures/s", elapsed, elapsed > 0 ? pictures / elapsed : 0.0);
    Report("total", CountOf(pictures, "picture") + " from " + std::to_string(jobs.size()) +
                        " inputs at once (" + std::to_string(failed) + " failed)" + SettingsText(opts) + rate);
}

int Decode(const Options &opts) {
    std::vector<std::unique_ptr<DecodeJob>> jobs = MakeJobs(opts);
    const bool progress = ProgressLineFits() && !opts.verbose;
    const Clock::time_point start = Clock::now();
    std::atomic<size_t> running{jobs.size()};
    std::vector<std::thread> threads;
    for (auto &job : jobs)
        threads.emplace_back([&opts, &running, j = job.get()] {
            RunDecodeJob(j, opts);
            --running;
        });
    Clock::time_point lastShown = start;
    while (running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Threads still running after a stop may be waiting for input.
        if (StopRequested())
            for (std::thread &t : threads) InterruptThreadWait(t, StopSignal());
        if (progress && Clock::now() - lastShown >= std::chrono::milliseconds(250)) {
            lastShown = Clock::now();
            if (running.load() > 0) ShowProgress(jobs, start);
        }
    }
    for (std::thread &t : threads) t.join();
    ClearProgressLine();
    const double elapsed = Seconds(start);
    if (jobs.size() > 1) PrintTotal(opts, jobs, elapsed);

    int code = kExitOk;
    for (const auto &job : jobs)
        if (job->exitCode != kExitOk) code = job->exitCode;
    return StopRequested() ? StoppedExitCode() : code;
}

} // namespace

int main(int argc, char **argv) {
    Options opts;
    std::string error;
    switch (ParseOptions(argc, argv, &opts, &error)) {
    case ParseHelp:
        std::fputs(UsageText(), stdout);
        return kExitOk;
    case ParseVersion:
        std::printf("vantor-decode %s (FFmpeg %s)\n", VANTORDEC_VERSION, av_version_info());
        return kExitOk;
    case ParseError:
        Report("", error);
        return kExitUsage;
    case ParseRun:
        break;
    }
    for (const std::string &warning : opts.warnings) Report("", "warning: " + warning);
    CatchFFmpegMessages(opts.verbose);
    // The library's decoders keep their messages to themselves unless asked.
    if (opts.verbose) CVantorDec::SetFFmpegLogLevel(AV_LOG_INFO);
    if (!ApplyLibrarySettings(opts)) return kExitFailure;
    if (opts.info) return PrintInfo(opts);
    CatchStopSignals(OnStopSignal);
    LetBrokenPipeFailWrites(); // a closed pipe ends the run, not the process
    if (opts.output == "-" && !SetStandardOutputBinary()) {
        Report("", "cannot switch standard output to binary");
        return kExitFailure;
    }
    // Each picture goes out whole in its own write, so a picture is counted
    // only once it has left: a full disk or a closed pipe fails that write,
    // not a later flush of a buffer.
    if (opts.output == "-") std::setvbuf(stdout, nullptr, _IONBF, 0);
    return Decode(opts);
}
