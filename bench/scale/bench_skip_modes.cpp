// What the skip modes save: processor time per second of video for 1080p
// camera streams (a key picture every 2 s) decoded through the library in
// mode 2 (key pictures only) and, on streams with B-frames, mode 1
// (reference pictures only), each against mode 0 (every picture) on the
// same stream in the same iterations. Every call converts what it writes to
// BGR24 at the stream's size, as a host's would. make_skip_streams.sh makes
// the streams in the build tree.
//
// The counters: cpu_per_video_s (processor seconds, all threads of the
// process, per second of video) in mode 0 and in the mode measured, their
// ratio (the goal for mode 2 on a 2 s GOP: at most 1/10), and the pictures
// each wrote.
#include "vantordec.h"
#include "tests/support/codec_units.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr double kVideoSeconds = 100 / 25.0; // 100 pictures at 25 per second
constexpr int kW = 1920, kH = 1080;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const std::vector<vtest::Bytes> &Units(const std::string &name, bool hevc) {
    static std::vector<std::pair<std::string, std::vector<vtest::Bytes>>> cache;
    for (auto &e : cache)
        if (e.first == name) return e.second;
    const std::string path = std::string(VANTORDEC_BENCH_STREAMS_DIR) + "/" + name;
    cache.emplace_back(name, hevc ? vtest::ReadCodecUnits(path, AV_CODEC_ID_HEVC) : vtest::ReadAccessUnits(path));
    return cache.back().second;
}

// Decodes the whole stream on a new object in the skip mode, flushed at the
// end; the processor time it took and the pictures it wrote.
double DecodeStream(const std::vector<vtest::Bytes> &units, bool hevc, int mode, int *pictures) {
    static std::vector<unsigned char> buffer(size_t(kW) * kH * 3);
    CVantorDec dec;
    dec.SetSkipMode(mode);
    const auto member = hevc ? &CVantorDec::HEVC_Decoder : &CVantorDec::AVC_Decoder;
    *pictures = 0;
    const double start = ProcessSeconds();
    for (const vtest::Bytes &u : units) {
        unsigned short w = kW, h = kH;
        (dec.*member)(COLOR_SPACE_BGR24, const_cast<unsigned char *>(u.data()), u.size(), buffer.data(), &w, &h,
                      DEC_FLAG_TOPDOWN);
        *pictures += dec.PictureWritten() == 1;
    }
    for (int i = 0; i < 32; ++i) {
        unsigned short w = kW, h = kH;
        if (dec.AVC_Flush(COLOR_SPACE_BGR24, buffer.data(), &w, &h, DEC_FLAG_TOPDOWN) != 1) break;
        ++*pictures;
    }
    return ProcessSeconds() - start;
}

void SkipMode(benchmark::State &state, const char *name, bool hevc, int mode) {
    const auto &units = Units(name, hevc);
    if (units.empty()) {
        state.SkipWithError("stream missing (make_skip_streams.sh makes it)");
        return;
    }
    const int threads = int(state.range(0));
    CVantorDec::SetDecoderThreads(threads, threads > 1 ? 1 : 0);
    double every = 0, skipping = 0;
    int everyPictures = 0, skippingPictures = 0;
    for (auto _ : state) {
        every += DecodeStream(units, hevc, 0, &everyPictures);
        skipping += DecodeStream(units, hevc, mode, &skippingPictures);
    }
    CVantorDec::SetDecoderThreads(1, 0);
    const double n = double(state.iterations());
    state.counters["cpu_per_video_s_mode0"] = every / n / kVideoSeconds;
    state.counters["cpu_per_video_s_mode" + std::to_string(mode)] = skipping / n / kVideoSeconds;
    state.counters["ratio"] = skipping / every;
    state.counters["pictures_mode0"] = everyPictures;
    state.counters["pictures_mode" + std::to_string(mode)] = skippingPictures;
}

void Setup() {
    av_log_set_level(AV_LOG_QUIET);
    // Calls of other processes' objects (the library's default lock is the
    // user's) do not wait for ours, nor ours for theirs.
    CVantorDec::SetLockScope(1);
}

const int kSetUp = (Setup(), 0);

} // namespace

BENCHMARK_CAPTURE(SkipMode, h264_keyframes, "skip_h264_1920x1080.264", false, 2)
    ->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SkipMode, h265_keyframes, "skip_h265_1920x1080.265", true, 2)
    ->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SkipMode, h264_bframes_keyframes, "skip_h264_bframes_1920x1080.264", false, 2)
    ->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SkipMode, h264_bframes_reference_only, "skip_h264_bframes_1920x1080.264", false, 1)
    ->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SkipMode, h265_bframes_reference_only, "skip_h265_bframes_1920x1080.265", true, 1)
    ->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
