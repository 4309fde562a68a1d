// Pictures per second of many streams at once: 1, 2, 4 and 8 threads, each
// with its own decoder object, under the global and the object lock scope, on
// a D1 and a 1080p camera-like stream; and one 1080p stream with 1, 2 and 4
// frame threads. Each access unit carries one picture; the rates count access
// units decoded and converted. Every iteration runs the one-thread baseline and the case back to
// back, so both meet the same load; the ratio counter is case over baseline.
#include "decoder/call_lock.h"
#include "decoder/lock_scope.h"
#include "decoder/vantordec.h"
#include "pipeline/decoder_threads.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vtest::Bytes;

struct Stream {
    const char *name;
    unsigned short width, height;
    int loops; // passes over the stream per thread and measurement
    std::vector<Bytes> units;
};

// The camera-like streams of make_bench_streams.sh (90 pictures each); loops
// chosen so that one thread works for about half a second.
Stream &StreamOf(int index) {
    static Stream streams[] = {
        {"camera_704x480.264", 704, 480, 4, {}},
        {"camera_1920x1080.264", 1920, 1080, 1, {}},
    };
    Stream &s = streams[index];
    if (s.units.empty())
        s.units = vtest::ReadAccessUnits(std::string(VANTORDEC_BENCH_STREAMS_DIR "/") + s.name);
    return s;
}

CVantorDec *NewDecoder() {
    void *p = nullptr;
    CVantorDec::Create(&p);
    return static_cast<CVantorDec *>(p);
}

void DeleteDecoder(CVantorDec *d) {
    void *p = d;
    CVantorDec::Delete(&p);
}

// One decoder per thread, every thread over the whole stream `loops` times.
// Seconds from the start signal until the last thread is done; the objects
// are made before and deleted after, outside the time.
double TimeStreams(Stream &s, int threads, int decoderThreads, int decoderMode) {
    CVantorDec::SetDecoderThreads(decoderThreads, decoderMode);
    std::vector<CVantorDec *> decoders;
    for (int i = 0; i < threads; ++i) decoders.push_back(NewDecoder());
    CVantorDec::SetDecoderThreads(1, DecoderThreadsSlice);

    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, d = decoders[i]] {
            std::vector<unsigned char> out(size_t(s.width) * s.height * 3);
            std::vector<Bytes> units = s.units;
            while (!go.load()) std::this_thread::yield();
            for (int loop = 0; loop < s.loops; ++loop)
                for (Bytes &u : units) {
                    unsigned short w = s.width, h = s.height;
                    d->AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h,
                                   DEC_FLAG_TOPDOWN);
                }
        });
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread &t : workers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (CVantorDec *d : decoders) DeleteDecoder(d);
    return seconds;
}

// The global scope measured without the other processes of the user: the
// user's named lock is shared with every test and host run on the machine,
// whose calls would stall these at random. While the handle is null the
// members use one lock of this process for every object instead, which
// excludes calls of this process exactly as the named lock does.
class ProcessOwnGlobalLock {
public:
    ProcessOwnGlobalLock() : m_saved(g_hGlobalLock) { g_hGlobalLock = nullptr; }
    ~ProcessOwnGlobalLock() { g_hGlobalLock = m_saved; }
    ProcessOwnGlobalLock(const ProcessOwnGlobalLock &) = delete;
    ProcessOwnGlobalLock &operator=(const ProcessOwnGlobalLock &) = delete;

private:
    NamedLock *m_saved;
};

// Sets the scope for the benchmark (no object lives between benchmarks).
bool UseScope(benchmark::State &state, int scope) {
    if (CVantorDec::SetLockScope(scope) == 1) return true;
    state.SkipWithError("the lock scope could not be set");
    return false;
}

void ReportRates(benchmark::State &state, double pictures, double oneSeconds, double caseSeconds,
                 double caseMultiplier) {
    const double one = pictures / oneSeconds;
    const double all = caseMultiplier * pictures / caseSeconds;
    state.counters["base_pics_per_s"] = one;
    state.counters["pics_per_s"] = all;
    state.counters["ratio"] = all / one;
}

// range(0): scope, range(1): stream, range(2): threads (one object each).
void BM_ManyStreams(benchmark::State &state) {
    const ProcessOwnGlobalLock ownLock;
    if (!UseScope(state, int(state.range(0)))) return;
    Stream &s = StreamOf(int(state.range(1)));
    if (s.units.empty()) {
        state.SkipWithError("no stream: run make_bench_streams.sh");
        return;
    }
    const int threads = int(state.range(2));
    double oneSeconds = 0, caseSeconds = 0;
    for (auto _ : state) {
        oneSeconds += TimeStreams(s, 1, 1, DecoderThreadsSlice);
        caseSeconds += TimeStreams(s, threads, 1, DecoderThreadsSlice);
    }
    const double pictures = double(state.iterations()) * s.loops * double(s.units.size());
    ReportRates(state, pictures, oneSeconds, caseSeconds, threads);
    state.SetLabel(std::string(state.range(0) ? "object" : "global (this process's)") + " scope, " +
                   s.name);
    CVantorDec::SetLockScope(LockScopeGlobal);
}

// range(0): frame threads of one decoder on the 1080p stream. Under the
// object scope, so that calls of other processes of the user (which share the
// global lock) do not stall the one stream.
void BM_FrameThreads(benchmark::State &state) {
    if (!UseScope(state, LockScopeObject)) return;
    Stream &s = StreamOf(1);
    if (s.units.empty()) {
        state.SkipWithError("no stream: run make_bench_streams.sh");
        return;
    }
    const int threads = int(state.range(0));
    double oneSeconds = 0, caseSeconds = 0;
    for (auto _ : state) {
        oneSeconds += TimeStreams(s, 1, 1, DecoderThreadsSlice);
        caseSeconds += TimeStreams(s, 1, threads, DecoderThreadsFrame);
    }
    const double pictures = double(state.iterations()) * s.loops * double(s.units.size());
    ReportRates(state, pictures, oneSeconds, caseSeconds, 1);
    state.SetLabel(std::string("one stream, ") + s.name);
    CVantorDec::SetLockScope(LockScopeGlobal);
}

void ManyStreamsArgs(benchmark::internal::Benchmark *b) {
    for (int scope : {LockScopeGlobal, LockScopeObject})
        for (int stream : {0, 1})
            for (int threads : {1, 2, 4, 8}) b->Args({scope, stream, threads});
}

BENCHMARK(BM_ManyStreams)->Apply(ManyStreamsArgs)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameThreads)->Arg(1)->Arg(2)->Arg(4)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The cores the machine has, and how many of them the load left free when
// the run began.
void AddCoreContext() {
    const unsigned cores = std::thread::hardware_concurrency();
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    char buf[64];
    benchmark::AddCustomContext("cores", std::to_string(cores));
    std::snprintf(buf, sizeof buf, "%.2f", load);
    benchmark::AddCustomContext("load_1min_at_start", buf);
    std::snprintf(buf, sizeof buf, "%.1f", load < 0 ? -1.0 : cores - load);
    benchmark::AddCustomContext("free_cores_at_start", buf);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    AddCoreContext();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
