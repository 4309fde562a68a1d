// A wall of cameras shown small: 16 streams at 1080p, each with its own
// object on its own thread (object lock scope), every picture asked for at
// 480x270, decoded whole and scaled, and with SetReducedDecoding(1) decoded
// at a quarter of each side. Pictures per second of all streams together
// and processor milliseconds per picture, both ways in every iteration so
// both meet the same load; ratio is reduced over whole. And how much the
// reduced pictures differ from the whole ones: mean absolute difference of
// the bytes (0..255) and PSNR, over every picture of one pass.
// Streams: make_codec_streams.sh's 1080p Motion JPEG and MPEG-4 Part 2, with
// noise and with light noise, and as cameras send them (Motion JPEG in
// 4:2:2; MPEG-4 without B-VOPs at 8 Mbit/s), in VANTORDEC_BENCH_STREAMS or
// build/bench-streams. Entropy decoding, which a reduced size does not
// spare, weighs more the more bits a picture has.
#include "vantordec.h"
#include "tests/support/codec_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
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
    {"mjpeg 4:2:2", "mjpeg_1920x1080_422.mjpeg", AV_CODEC_ID_MJPEG, &CVantorDec::MJPEG_Decoder},
    {"mpeg4 camera 8 Mbit/s", "mpeg4_1920x1080_camera.m4v", AV_CODEC_ID_MPEG4, &CVantorDec::MPEG4_Decoder},
};
constexpr int kStreams = int(sizeof kCodecs / sizeof kCodecs[0]);

const std::vector<Bytes> &UnitsOf(const Codec &c) {
    static std::vector<Bytes> units[kStreams];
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

BENCHMARK(BM_SmallPictures)->ArgsProduct({benchmark::CreateDenseRange(0, kStreams - 1, 1), {16}})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One stream on one thread, where the time of each side goes: bare
// libavcodec decoding only, whole and at a quarter of each side; bare
// libavcodec with one kept sws context converting into the host's buffer
// (whole: scaled from 1080p; reduced: the quarter picture converted at its
// size); and the library's member, whole and reduced. Each keeps its decoder
// and takes its turn at the whole stream in an order shuffled for every
// round, so load from elsewhere on the machine reaches all alike; times are
// the thread's processor time, medians over rounds.
class BareSide {
public:
    BareSide(const std::vector<Bytes> &units, AVCodecID id, int lowres, bool convert)
        : convert_(convert), out_(size_t(kW) * kH * 3) {
        for (const Bytes &u : units) {
            AVPacket *p = av_packet_alloc();
            if (!p || av_new_packet(p, int(u.size())) < 0) std::abort();
            std::copy(u.begin(), u.end(), p->data);
            packets_.push_back(p);
        }
        const AVCodec *codec = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        if (!ctx_ || !frame_) std::abort();
        ctx_->lowres = lowres;
        if (avcodec_open2(ctx_, codec, nullptr) < 0) std::abort();
    }
    ~BareSide() {
        for (AVPacket *&p : packets_) av_packet_free(&p);
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    BareSide(const BareSide &) = delete;
    BareSide &operator=(const BareSide &) = delete;
    bool Step(size_t unit) {
        if (avcodec_send_packet(ctx_, packets_[unit]) < 0) return false;
        if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
        if (convert_) {
            if (!sws_ || frame_->width != swsWidth_ || frame_->format != swsFormat_) {
                sws_freeContext(sws_);
                sws_ = sws_getContext(frame_->width, frame_->height, AVPixelFormat(frame_->format), kW, kH,
                                      AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
                if (!sws_) std::abort();
                swsWidth_ = frame_->width;
                swsFormat_ = frame_->format;
            }
            uint8_t *dst[4] = {out_.data()};
            int stride[4] = {kW * 3};
            sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
            benchmark::DoNotOptimize(out_.data());
        }
        av_frame_unref(frame_);
        return true;
    }

private:
    bool convert_;
    std::vector<unsigned char> out_;
    std::vector<AVPacket *> packets_;
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwsContext *sws_ = nullptr;
    int swsWidth_ = 0, swsFormat_ = -1;
};

class LibrarySide {
public:
    LibrarySide(const Codec &c, const std::vector<Bytes> &units, bool reduced)
        : codec_(c), units_(units), out_(size_t(kW) * kH * 3) {
        if (reduced && dec_.SetReducedDecoding(1) != 1) std::abort();
    }
    bool Step(size_t unit) {
        Bytes &u = units_[unit];
        unsigned short w = kW, h = kH;
        (dec_.*codec_.member)(COLOR_SPACE_BGR24, u.data(), u.size(), out_.data(), &w, &h, DEC_FLAG_TOPDOWN);
        benchmark::DoNotOptimize(out_.data());
        return dec_.PictureWritten() == 1;
    }

private:
    const Codec &codec_;
    std::vector<Bytes> units_;
    std::vector<unsigned char> out_;
    CVantorDec dec_;
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double MedianOf(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double SpreadOf(std::vector<double> v) {
    const auto mm = std::minmax_element(v.begin(), v.end());
    return *mm.second - *mm.first;
}

// range(0): codec.
void BM_OneStream(benchmark::State &state) {
    av_log_set_level(AV_LOG_QUIET);
    const Codec &c = kCodecs[state.range(0)];
    const std::vector<Bytes> &units = UnitsOf(c);
    if (units.empty()) {
        state.SkipWithError("stream missing: run bench/pipeline/make_codec_streams.sh");
        return;
    }
    constexpr int kLevel = 2; // 1920x1080 shown at 480x270
    BareSide decodeWhole(units, c.id, 0, false), decodeReduced(units, c.id, kLevel, false);
    BareSide bareWhole(units, c.id, 0, true), bareReduced(units, c.id, kLevel, true);
    LibrarySide libWhole(c, units, false), libReduced(c, units, true);
    constexpr int kSides = 6;
    const char *names[kSides] = {"decode_whole", "decode_reduced", "bare_whole",
                                 "bare_reduced", "lib_whole",      "lib_reduced"};
    std::mt19937 shuffle(1);
    double s[kSides];
    long pictures[kSides];
    // Each side decodes the whole stream in its turn, as a stream's decoder
    // runs, in an order shuffled for every round. (Taking turns unit by unit
    // made the whole pictures of six decoders push each other out of the
    // caches, which charged the whole sides up to a third more than they cost
    // on their own.)
    auto round = [&] {
        int order[kSides] = {0, 1, 2, 3, 4, 5};
        std::shuffle(order, order + kSides, shuffle);
        for (int k : order) {
            s[k] = 0;
            pictures[k] = 0;
            const double t0 = ThreadCpuSeconds();
            for (size_t u = 0; u < units.size(); ++u) {
                bool got = false;
                switch (k) {
                case 0: got = decodeWhole.Step(u); break;
                case 1: got = decodeReduced.Step(u); break;
                case 2: got = bareWhole.Step(u); break;
                case 3: got = bareReduced.Step(u); break;
                case 4: got = libWhole.Step(u); break;
                default: got = libReduced.Step(u); break;
                }
                pictures[k] += got;
            }
            s[k] = ThreadCpuSeconds() - t0;
        }
    };
    round(); // past the first keyframe, not counted
    std::vector<double> us[kSides], decodeRatio, bareRatio, libRatio, libOverBareWhole, libOverBareReduced, ceiling;
    for (auto _ : state) {
        round();
        double per[kSides];
        for (int k = 0; k < kSides; ++k) {
            per[k] = pictures[k] ? s[k] * 1e6 / double(pictures[k]) : 0;
            us[k].push_back(per[k]);
        }
        decodeRatio.push_back(per[0] / per[1]);
        bareRatio.push_back(per[2] / per[3]);
        libRatio.push_back(per[4] / per[5]);
        libOverBareWhole.push_back(per[4] / per[2]);
        libOverBareReduced.push_back(per[5] / per[3]);
        ceiling.push_back(per[2] / per[1]);
    }
    for (int k = 0; k < kSides; ++k) state.counters[std::string(names[k]) + "_us"] = MedianOf(us[k]);
    state.counters["decode_saving"] = MedianOf(decodeRatio);
    state.counters["bare_saving"] = MedianOf(bareRatio);
    state.counters["lib_saving"] = MedianOf(libRatio);
    state.counters["lib_saving_spread"] = SpreadOf(libRatio);
    state.counters["lib/bare_whole"] = MedianOf(libOverBareWhole);
    state.counters["lib/bare_reduced"] = MedianOf(libOverBareReduced);
    // What any road over FFmpeg's reduced decoding could reach, were its
    // conversion and everything around the decoder free: the whole road's
    // time over the reduced decoding's alone.
    state.counters["ceiling"] = MedianOf(ceiling);
    state.SetLabel(std::string(c.name) + " 1920x1080 shown at 480x270, one stream");
}

BENCHMARK(BM_OneStream)->DenseRange(0, kStreams - 1)->Iterations(11)->Unit(benchmark::kMillisecond);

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
