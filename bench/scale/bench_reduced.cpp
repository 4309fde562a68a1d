// A wall of cameras shown small: 16 streams at 1080p, each with its own
// object on its own thread (object lock scope), every picture asked for at
// 480x270, decoded whole and scaled, and with SetReducedDecoding(1) decoded
// at a quarter of each side. Pictures per second of all streams together
// and processor milliseconds per picture, both ways in every iteration so
// both meet the same load; ratio is reduced over whole. And how much the
// reduced pictures differ from the whole ones: mean absolute difference of
// the bytes (0..255) and PSNR, over every picture of one pass.
// Streams: make_codec_streams.sh's 1080p Motion JPEG and MPEG-4 Part 2, with
// noise and with light noise (in VANTORDEC_BENCH_STREAMS or
// build/bench-streams). Entropy decoding, which a reduced size does not
// spare, weighs more the noisier the picture.
#include "vantordec.h"
#include "tests/support/codec_units.h"

extern "C" {
#include <libavutil/log.h>
}

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using vtest::Bytes;

constexpr unsigned short kW = 480, kH = 270;

struct Codec {
    const char *name;
    const char *file;
    AVCodecID id;
    int (CVantorDec::*member)(enum _COLOR_SPACE, unsigned char *, unsigned long, unsigned char *,
                              unsigned short *, unsigned short *, unsigned char);
};

const Codec kCodecs[] = {
    {"mjpeg", "mjpeg_1920x1080.mjpeg", AV_CODEC_ID_MJPEG, &CVantorDec::MJPEG_Decoder},
    {"mpeg4", "mpeg4_1920x1080.m4v", AV_CODEC_ID_MPEG4, &CVantorDec::MPEG4_Decoder},
    {"mjpeg light noise", "mjpeg_1920x1080_light.mjpeg", AV_CODEC_ID_MJPEG, &CVantorDec::MJPEG_Decoder},
    {"mpeg4 light noise", "mpeg4_1920x1080_light.m4v", AV_CODEC_ID_MPEG4, &CVantorDec::MPEG4_Decoder},
};

const std::vector<Bytes> &UnitsOf(const Codec &c) {
    static std::vector<Bytes> units[4];
    std::vector<Bytes> &u = units[&c - kCodecs];
    if (u.empty()) {
        const char *dir = std::getenv("VANTORDEC_BENCH_STREAMS");
        u = vtest::ReadCodecUnits(std::string(dir ? dir : VANTORDEC_CODEC_STREAMS_DIR) + "/" + c.file, c.id);
    }
    return u;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 0, cpu = 0;
    long pictures = 0;
};

// Every stream's units `loops` times on its own thread and object.
Timing RunWall(const Codec &c, int streams, int loops, bool reduced) {
    std::vector<CVantorDec *> decoders;
    for (int i = 0; i < streams; ++i) {
        decoders.push_back(new CVantorDec());
        if (reduced && decoders.back()->SetReducedDecoding(1) != 1) std::abort();
    }
    std::atomic<bool> go{false};
    std::atomic<long> pictures{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < streams; ++i)
        workers.emplace_back([&, d = decoders[size_t(i)]] {
            std::vector<Bytes> units = UnitsOf(c);
            std::vector<unsigned char> out(size_t(kW) * kH * 3);
            long written = 0;
            while (!go.load()) std::this_thread::yield();
            for (int loop = 0; loop < loops; ++loop)
                for (Bytes &u : units) {
                    unsigned short w = kW, h = kH;
                    (d->*c.member)(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, DEC_FLAG_TOPDOWN);
                    written += d->PictureWritten() == 1;
                }
            pictures += written;
        });
    const double cpu0 = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread &t : workers) t.join();
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = ProcessCpuSeconds() - cpu0;
    t.pictures = pictures;
    for (CVantorDec *d : decoders) delete d;
    return t;
}

// Every picture of one pass, whole or reduced.
std::vector<Bytes> Pictures(const Codec &c, bool reduced) {
    CVantorDec d;
    if (reduced) d.SetReducedDecoding(1);
    std::vector<Bytes> units = UnitsOf(c), pictures;
    std::vector<unsigned char> out(size_t(kW) * kH * 3);
    auto take = [&](int) {
        if (d.PictureWritten() == 1) pictures.emplace_back(out.begin(), out.end());
    };
    for (Bytes &u : units) {
        unsigned short w = kW, h = kH;
        take((d.*c.member)(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, DEC_FLAG_TOPDOWN));
    }
    for (int i = 0; i < 16; ++i) {
        unsigned short w = kW, h = kH;
        if (d.AVC_Flush(COLOR_SPACE_BGR24, out.data(), &w, &h, DEC_FLAG_TOPDOWN) != 1) break;
        take(1);
    }
    return pictures;
}

// range(0): codec, range(1): streams.
void BM_SmallPictures(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const Codec &c = kCodecs[state.range(0)];
    const int streams = int(state.range(1));
    if (UnitsOf(c).empty()) {
        state.SkipWithError("stream missing: run bench/pipeline/make_codec_streams.sh");
        return;
    }
    Timing whole, reduced;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const Timing t = RunWall(c, streams, 4, k == 1);
            Timing &sum = k == 1 ? reduced : whole;
            sum.wall += t.wall;
            sum.cpu += t.cpu;
            sum.pictures += t.pictures;
        }
    }
    state.counters["whole_pics_per_s"] = double(whole.pictures) / whole.wall;
    state.counters["reduced_pics_per_s"] = double(reduced.pictures) / reduced.wall;
    state.counters["ratio"] = (double(reduced.pictures) / reduced.wall) / (double(whole.pictures) / whole.wall);
    state.counters["whole_cpu_ms_per_pic"] = whole.cpu * 1000 / double(whole.pictures);
    state.counters["reduced_cpu_ms_per_pic"] = reduced.cpu * 1000 / double(reduced.pictures);

    const std::vector<Bytes> a = Pictures(c, false), b = Pictures(c, true);
    double sumAbs = 0, sumSq = 0, n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (size_t k = 0; k < a[i].size(); ++k) {
            const double d = double(a[i][k]) - double(b[i][k]);
            sumAbs += std::fabs(d);
            sumSq += d * d;
        }
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += double(a[i].size());
    state.counters["pictures_compared"] = double(a.size() == b.size() ? a.size() : 0);
    state.counters["MAD"] = n ? sumAbs / n : -1;
    state.counters["PSNR_dB"] = n && sumSq ? 10 * std::log10(255.0 * 255.0 / (sumSq / n)) : -1;
    state.SetLabel(std::string(c.name) + " 1920x1080 shown at 480x270, " + std::to_string(streams) + " streams");
}

BENCHMARK(BM_SmallPictures)->ArgsProduct({{0, 1, 2, 3}, {16}})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Each stream's object has its own lock, as a recorder's would.
    if (CVantorDec::SetLockScope(1) != 1) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
