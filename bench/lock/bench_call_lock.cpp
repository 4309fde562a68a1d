// What one take and give-back of the named lock costs a call when nobody else
// wants it: the line's file and the lock's directory looked at, the turn in
// line, flock() and the look after taking. The baseline is a process-local
// mutex taken and given back as often, measured in the same iterations; the
// counter vs_mutex is the named lock's time over the mutex's.
#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRound = 1000; // takes per timed round

void TakeAndGive(benchmark::State &state) {
    const std::string name = "vantordec_bench_" + std::to_string(getpid());
    NamedLock *lock = OpenNamedLock(name.c_str());
    if (!lock) {
        state.SkipWithError("the named lock cannot be had here");
        return;
    }
    std::mutex baseline;
    double namedNs = 0, mutexNs = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kRound; ++i) {
            if (TakeNamedLock(lock, 15000) != kNamedLockTaken) {
                state.SkipWithError("a take failed");
                return;
            }
            GiveNamedLock(lock);
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kRound; ++i) {
            baseline.lock();
            benchmark::ClobberMemory();
            baseline.unlock();
        }
        const Clock::time_point t2 = Clock::now();
        namedNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        mutexNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    // The lock's files go with the run.
    char path[PATH_MAX];
    if (NamedLockFilePath(name.c_str(), path, sizeof path)) {
        unlink(path);
        const std::string dir(path, std::string(path).rfind('/'));
        rmdir(dir.c_str());
    }
    state.counters["named_ns"] = namedNs / (static_cast<double>(state.iterations()) * kRound);
    state.counters["vs_mutex"] = mutexNs > 0 ? namedNs / mutexNs : 0;
}

} // namespace

BENCHMARK(TakeAndGive)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
