// Pictures per second of many streams at once: 1, 2, 4 and 8 threads, each
// with its own decoder object, under the global and the object lock scope, on
// a D1 and a 1080p camera-like stream; and one 1080p or 2160p stream with 1,
// 2, 4 and 8 frame threads against FFmpeg's own decode + conversion with as
// many threads. Each access unit carries one picture; the rates count access
// units decoded and converted. Every iteration runs the one-thread baseline
// and the case back to back (and, for frame threads, FFmpeg's loop), so all
// meet the same load; the ratio counter is case over baseline.
#include "library/call_lock.h"
#include "library/lock_scope.h"
#include "vantordec.h"
#include "pipeline/decoder_threads.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

// The streams of make_bench_streams.sh: camera-like ones (90 pictures, 60 at
// 2160p) and High profile ones with B-frames (120 and 60 pictures); loops
// chosen so that one thread works for about half a second.
Stream &StreamOf(int index) {
    static Stream streams[] = {
        {"camera_704x480.264", 704, 480, 4, {}},
        {"camera_1920x1080.264", 1920, 1080, 1, {}},
        {"camera_3840x2160.264", 3840, 2160, 1, {}},
        {"high_bframes_1920x1080.264", 1920, 1080, 1, {}},
        {"high_bframes_3840x2160.264", 3840, 2160, 1, {}},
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

// Processor time of the whole process, every thread's (FFmpeg's too).
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall and processor seconds of one measurement.
struct Timing {
    double wall = 0, cpu = 0;
    Timing &operator+=(const Timing &o) {
        wall += o.wall;
        cpu += o.cpu;
        return *this;
    }
};

// One decoder per thread, every thread over the whole stream `loops` times.
// Seconds from the start signal until the last thread is done; the objects
// are made before and deleted after, outside the time.
Timing TimeStreamsCpu(Stream &s, int threads, int decoderThreads, int decoderMode) {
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
    const double cpu0 = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread &t : workers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    for (CVantorDec *d : decoders) DeleteDecoder(d);
    return {seconds, cpu};
}

double TimeStreams(Stream &s, int threads, int decoderThreads, int decoderMode) {
    return TimeStreamsCpu(s, threads, decoderThreads, decoderMode).wall;
}

// FFmpeg's own road for one stream with `threads` threads: libavcodec with
// that many frame threads, and libswscale with that many slice threads
// converting each picture to BGR24 top-down as it comes out (what the ffmpeg
// program does with -threads N -pix_fmt bgr24, its scale filter given as many
// threads). The decoder is made before the time starts and freed after.
// With swsThreads 1 it is the bare road a host would write itself: the same
// decoder, and one kept sws context converting on the calling thread.
Timing TimeFfmpeg(Stream &s, int threads, int swsThreads) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc(), *out = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    if (!ctx || !frame || !out || !pkt) std::abort();
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(ctx, codec, nullptr) < 0) std::abort();
    out->width = s.width;
    out->height = s.height;
    out->format = AV_PIX_FMT_BGR24;
    if (av_frame_get_buffer(out, 0) < 0) std::abort();
    SwsContext *sws = nullptr;
    auto convert = [&] {
        if (!sws) {
            sws = sws_alloc_context();
            if (!sws) std::abort();
            av_opt_set_int(sws, "srcw", frame->width, 0);
            av_opt_set_int(sws, "srch", frame->height, 0);
            av_opt_set_int(sws, "src_format", frame->format, 0);
            av_opt_set_int(sws, "dstw", s.width, 0);
            av_opt_set_int(sws, "dsth", s.height, 0);
            av_opt_set_int(sws, "dst_format", AV_PIX_FMT_BGR24, 0);
            av_opt_set_int(sws, "sws_flags", SWS_FAST_BILINEAR, 0);
            av_opt_set_int(sws, "threads", swsThreads, 0);
            if (sws_init_context(sws, nullptr, nullptr) < 0) std::abort();
        }
        if (sws_scale_frame(sws, out, frame) < 0) std::abort();
        av_frame_unref(frame);
        benchmark::DoNotOptimize(out->data[0]);
    };
    const double cpu0 = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int loop = 0; loop < s.loops; ++loop)
        for (Bytes &u : s.units) {
            pkt->data = u.data();
            pkt->size = int(u.size());
            if (avcodec_send_packet(ctx, pkt) < 0) continue;
            while (avcodec_receive_frame(ctx, frame) >= 0) convert();
        }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) >= 0) convert();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&out);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return {seconds, cpu};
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

// range(0): stream (1: 1080p, 2: 2160p, 3 and 4: the same sizes in High
// profile with B-frames), range(1): frame threads of one
// decoder. Under the object scope, so that calls of other processes of the
// user (which share the global lock) do not stall the one stream. Counters:
// pictures per second of the library with one thread and with N, of FFmpeg
// with N, and of the bare road (N frame threads, converting on the calling
// thread); the library's N over its one, over FFmpeg's N and over the bare
// road's N (vs_bare: above 1 when the library is faster); processor
// milliseconds per picture of each with N.
void BM_FrameThreads(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    if (!UseScope(state, LockScopeObject)) return;
    Stream &s = StreamOf(int(state.range(0)));
    if (s.units.empty()) {
        state.SkipWithError("no stream: run make_bench_streams.sh");
        return;
    }
    const int threads = int(state.range(1));
    Timing one, lib, ffmpeg, bare;
    // The library and the bare road take turns at going first, so that
    // neither always meets the machine as the one before it left it.
    bool libFirst = true;
    for (auto _ : state) {
        one += TimeStreamsCpu(s, 1, 1, DecoderThreadsSlice);
        if (libFirst) lib += TimeStreamsCpu(s, 1, threads, DecoderThreadsFrame);
        bare += TimeFfmpeg(s, threads, 1);
        if (!libFirst) lib += TimeStreamsCpu(s, 1, threads, DecoderThreadsFrame);
        ffmpeg += TimeFfmpeg(s, threads, threads);
        libFirst = !libFirst;
    }
    const double pictures = double(state.iterations()) * s.loops * double(s.units.size());
    state.counters["one_pics_per_s"] = pictures / one.wall;
    state.counters["pics_per_s"] = pictures / lib.wall;
    state.counters["ffmpeg_pics_per_s"] = pictures / ffmpeg.wall;
    state.counters["ratio"] = one.wall / lib.wall;
    state.counters["vs_ffmpeg"] = ffmpeg.wall / lib.wall;
    state.counters["bare_pics_per_s"] = pictures / bare.wall;
    state.counters["vs_bare"] = bare.wall / lib.wall;
    state.counters["bare_cpu_ms_per_pic"] = bare.cpu * 1000 / pictures;
    state.counters["one_cpu_ms_per_pic"] = one.cpu * 1000 / pictures;
    state.counters["cpu_ms_per_pic"] = lib.cpu * 1000 / pictures;
    state.counters["ffmpeg_cpu_ms_per_pic"] = ffmpeg.cpu * 1000 / pictures;
    state.SetLabel(std::string("one stream, ") + s.name);
    CVantorDec::SetLockScope(LockScopeGlobal);
}

void ManyStreamsArgs(benchmark::internal::Benchmark *b) {
    for (int scope : {LockScopeGlobal, LockScopeObject})
        for (int stream : {0, 1})
            for (int threads : {1, 2, 4, 8}) b->Args({scope, stream, threads});
}

BENCHMARK(BM_ManyStreams)->Apply(ManyStreamsArgs)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameThreads)
    ->ArgsProduct({{1, 2, 3, 4}, {1, 2, 4, 8}})
    ->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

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
