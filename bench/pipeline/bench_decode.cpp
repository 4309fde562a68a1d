// AVC_Decoder per picture against the floor of the design, at three sizes:
//   decode  the access units decoded with libavcodec alone;
//   A       decode + one sws context kept for the stream, sws_scale straight
//           into the host's buffer;
//   B       decode + an sws context made and freed for every picture;
// and the library in each of its eight row layouts, and with the filter;
// and, as the filter's anchor, the decode followed by FFmpeg's w3fdif
// (libavfilter, one thread, one picture out per picture in).
// The filter's cost is also timed as a stage of its own: one more bare
// decoder hands each decoded picture to the filter, through the entry the
// pipeline calls, and to w3fdif, in a random order picture by picture, and
// each call alone is timed. That ratio needs no difference of two whole-call
// totals, so the decode's own noise does not reach it.
// Every case keeps its decoder from round to round and is fed the whole
// fixture once per round (its keyframe comes round again, so the decoder
// runs on in steady state). The cases take turns access unit by access unit,
// in an order shuffled for every unit, so the machine's load and what the
// case before left in the caches reach all alike; the counters are medians over the rounds of each round's ratio, so
// a burst of load from elsewhere on the machine moves only the rounds it hits.
// Times are the process's processor time: the library's calls share one lock
// with every process of the user, and time spent waiting for another
// process's call is not the library's cost.
#include "vantordec.h"
#include "deinterlace/deinterlace_filter.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>
#include <random>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vtest::Bytes;

// The access units as refcounted, padded packets, made once.
struct Packets {
    std::vector<AVPacket *> list;
    explicit Packets(const std::vector<Bytes> &units) {
        for (const Bytes &u : units) {
            AVPacket *p = av_packet_alloc();
            if (!p || av_new_packet(p, int(u.size())) < 0) std::abort();
            std::copy(u.begin(), u.end(), p->data);
            list.push_back(p);
        }
    }
    ~Packets() {
        for (AVPacket *&p : list) av_packet_free(&p);
    }
};

// A host's picture buffer. Page-aligned in every case, so that no case gains
// or loses by where its rows fall against the decoder's planes.
struct HostBuffer {
    uint8_t *data;
    explicit HostBuffer(size_t bytes) : data(static_cast<uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        if (!data) std::abort();
        std::fill(data, data + bytes, uint8_t(0));
    }
    ~HostBuffer() { std::free(data); }
    HostBuffer(const HostBuffer &) = delete;
    HostBuffer &operator=(const HostBuffer &) = delete;
};

// Stage: the filter and w3fdif on the same picture, each timed alone.
enum class Conversion { None, Kept, PerPicture, W3fdif, Stage };

double ProcessMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// A bare libavcodec decoder with, optionally, the conversion of A or B.
class BareLoop {
public:
    BareLoop(const Packets &packets, int w, int h, Conversion conversion)
        : packets_(packets), w_(w), h_(h), conversion_(conversion), out_(size_t(w) * h * 3) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        if (!ctx_ || !frame_ || avcodec_open2(ctx_, codec, nullptr) < 0) std::abort();
    }
    ~BareLoop() {
        if (filter_) {
            filter_->ReleaseBuffers();
            delete filter_;
        }
        avfilter_graph_free(&graph_);
        av_frame_free(&filtered_);
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }

    void Step(size_t unit) {
        if (avcodec_send_packet(ctx_, packets_.list[unit]) < 0) return;
        if (avcodec_receive_frame(ctx_, frame_) < 0) return;
        Convert();
        av_frame_unref(frame_);
        benchmark::DoNotOptimize(out_.data);
    }

    // The stage times of the round so far, in ms; cleared.
    std::pair<double, double> TakeStageMs() {
        const std::pair<double, double> t(filterMs_, w3fdifMs_);
        filterMs_ = w3fdifMs_ = 0;
        return t;
    }

private:
    // buffer -> w3fdif -> buffersink, on one thread, for the decoder's
    // pictures; made for the first one.
    bool BuildW3fdif() {
        graph_ = avfilter_graph_alloc();
        filtered_ = av_frame_alloc();
        if (!graph_ || !filtered_) return false;
        graph_->nb_threads = 1;
        char args[256];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1",
                      frame_->width, frame_->height, frame_->format);
        AVFilterContext *w3fdif = nullptr;
        return avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args,
                                            nullptr, graph_) >= 0 &&
               avfilter_graph_create_filter(&w3fdif, avfilter_get_by_name("w3fdif"), "w3fdif",
                                            "mode=frame", nullptr, graph_) >= 0 &&
               avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph_) >= 0 &&
               avfilter_link(source_, 0, w3fdif, 0) >= 0 && avfilter_link(w3fdif, 0, sink_, 0) >= 0 &&
               avfilter_graph_config(graph_, nullptr) >= 0;
    }

    void Deinterlace() {
        if (!graph_ && !BuildW3fdif()) std::abort();
        frame_->pts = pts_++;
        if (av_buffersrc_add_frame_flags(source_, frame_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) std::abort();
        while (av_buffersink_get_frame(sink_, filtered_) >= 0) {
            benchmark::DoNotOptimize(filtered_->data[0]);
            av_frame_unref(filtered_);
        }
    }

    // What the pipeline's filter hook does with a decoded picture it can read
    // in place: the same modes, threshold and entry.
    void Filter() {
        if (!filter_) {
            filter_ = new DeinterlaceFilter();
            filter_->Initialize(ChromaAdaptive, MotionAdaptive, frame_->linesize[0], frame_->height, 23);
        }
        FilteredPicture picture;
        filter_->ProcessFrameToOwnPlanes(ChromaAdaptive, MotionAdaptive, frame_->linesize[0],
                                         frame_->height, frame_->data[0], frame_->data[1],
                                         frame_->data[2], 23, &picture);
        benchmark::DoNotOptimize(picture.luma);
    }

    void Stage() {
        if (frame_->format != AV_PIX_FMT_YUV420P || frame_->linesize[1] * 2 != frame_->linesize[0] ||
            frame_->height % 2)
            std::abort();
        const bool filterFirst = coin_() & 1;
        for (int i = 0; i < 2; ++i) {
            const double t0 = ProcessMs();
            if ((i == 0) == filterFirst) {
                Filter();
                filterMs_ += ProcessMs() - t0;
            } else {
                Deinterlace();
                w3fdifMs_ += ProcessMs() - t0;
            }
        }
    }

    void Convert() {
        if (conversion_ == Conversion::None) return;
        if (conversion_ == Conversion::Stage) return Stage();
        if (conversion_ == Conversion::W3fdif) return Deinterlace();
        SwsContext *sws = sws_getCachedContext(conversion_ == Conversion::Kept ? sws_ : nullptr,
                                               frame_->width, frame_->height,
                                               AVPixelFormat(frame_->format), w_, h_, AV_PIX_FMT_BGR24,
                                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t *dst[4] = {out_.data};
        int stride[4] = {w_ * 3};
        sws_scale(sws, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
        if (conversion_ == Conversion::Kept)
            sws_ = sws;
        else
            sws_freeContext(sws);
    }

    const Packets &packets_;
    int w_, h_;
    Conversion conversion_;
    HostBuffer out_;
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwsContext *sws_ = nullptr;
    AVFilterGraph *graph_ = nullptr;
    AVFilterContext *source_ = nullptr, *sink_ = nullptr;
    AVFrame *filtered_ = nullptr;
    int64_t pts_ = 0;
    DeinterlaceFilter *filter_ = nullptr;
    std::mt19937 coin_{7};
    double filterMs_ = 0, w3fdifMs_ = 0;
};

// The library as a host drives it, with one set of flags.
class LibraryLoop {
public:
    LibraryLoop(const std::vector<Bytes> &units, int w, int h, unsigned char flags)
        : units_(units), w_(w), h_(h), flags_(flags), out_(size_t(w) * h * 3) {}

    void Step(size_t unit) {
        Bytes &u = units_[unit];
        unsigned short w = static_cast<unsigned short>(w_), h = static_cast<unsigned short>(h_);
        dec_.AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out_.data, &w, &h, flags_);
        benchmark::DoNotOptimize(out_.data);
    }

private:
    std::vector<Bytes> units_;
    int w_, h_;
    unsigned char flags_;
    HostBuffer out_;
    CVantorDec dec_;
};

struct Case {
    std::string name;
    std::function<void(size_t)> step;
    std::vector<double> ms; // one per round
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

constexpr unsigned char kLayouts[] = {0x00, 0x10, 0x20, 0x08, 0x04, 0x14, 0x24, 0x0C};

std::string Hex(unsigned char flags) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[flags >> 4] + digits[flags & 15];
}

// One benchmark per fixture; each of its iterations is one round of every case.
void BM_Pipeline(benchmark::State &state, const char *fixture, int w, int h) {
    av_log_set_level(AV_LOG_QUIET);
    // "moving:" names a stream of bench/pipeline/make_moving_streams.sh.
    const std::string name(fixture);
    const bool moving = name.rfind("moving:", 0) == 0;
    const std::string path = moving ? std::string(VANTORDEC_BENCH_STREAMS_DIR) + "/" + name.substr(7)
                                    : vtest::FixturePath(fixture);
    const std::vector<Bytes> units = vtest::ReadAccessUnits(path);
    if (units.empty()) {
        state.SkipWithError(moving ? "stream missing: run bench/pipeline/make_moving_streams.sh"
                                   : "fixture missing");
        return;
    }
    const Packets packets(units);
    BareLoop decode(packets, w, h, Conversion::None), a(packets, w, h, Conversion::Kept),
        b(packets, w, h, Conversion::PerPicture), w3fdif(packets, w, h, Conversion::W3fdif),
        stage(packets, w, h, Conversion::Stage);
    std::vector<std::unique_ptr<LibraryLoop>> libraries;
    std::vector<Case> cases = {{"decode", [&](size_t u) { decode.Step(u); }, {}},
                               {"A", [&](size_t u) { a.Step(u); }, {}},
                               {"B", [&](size_t u) { b.Step(u); }, {}},
                               {"w3fdif", [&](size_t u) { w3fdif.Step(u); }, {}},
                               {"stage", [&](size_t u) { stage.Step(u); }, {}}};
    for (unsigned char flags : kLayouts) {
        libraries.push_back(std::make_unique<LibraryLoop>(units, w, h, flags));
        LibraryLoop *lib = libraries.back().get();
        cases.push_back({Hex(flags), [lib](size_t u) { lib->Step(u); }, {}});
    }
    libraries.push_back(std::make_unique<LibraryLoop>(units, w, h, 0x11));
    LibraryLoop *filtered = libraries.back().get();
    cases.push_back({"0x11", [filtered](size_t u) { filtered->Step(u); }, {}});

    // A first round takes every decoder past its first keyframe and reorder
    // delay; it is not counted.
    std::vector<double> round(cases.size());
    std::vector<size_t> order(cases.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::mt19937 shuffle(1);
    auto run = [&] {
        std::fill(round.begin(), round.end(), 0.0);
        for (size_t u = 0; u < units.size(); ++u) {
            std::shuffle(order.begin(), order.end(), shuffle);
            for (size_t i : order) {
                const std::clock_t t0 = std::clock();
                cases[i].step(u);
                round[i] += double(std::clock() - t0) * 1000.0 / CLOCKS_PER_SEC;
            }
        }
    };
    run();
    stage.TakeStageMs();
    std::vector<double> stageFilter, stageW3fdif;
    for (auto _ : state) {
        run();
        for (size_t i = 0; i < cases.size(); ++i) cases[i].ms.push_back(round[i]);
        const std::pair<double, double> t = stage.TakeStageMs();
        stageFilter.push_back(t.first);
        stageW3fdif.push_back(t.second);
    }
    auto find = [&](const std::string &name) -> const Case & {
        for (const Case &c : cases)
            if (c.name == name) return c;
        std::abort();
    };
    // The median over the rounds of num's time over den's in the same round.
    auto ratio = [&](const std::string &num, const std::string &den) {
        const Case &n = find(num), &d = find(den);
        std::vector<double> r;
        for (size_t i = 0; i < n.ms.size(); ++i) r.push_back(n.ms[i] / d.ms[i]);
        return Median(r);
    };
    const double perPicture = 1000.0 / double(units.size());
    state.counters["decode_us"] = Median(find("decode").ms) * perPicture;
    state.counters["A_us"] = Median(find("A").ms) * perPicture;
    state.counters["A/decode"] = ratio("A", "decode");
    state.counters["B/A"] = ratio("B", "A");
    for (unsigned char flags : kLayouts) state.counters[Hex(flags) + "/A"] = ratio(Hex(flags), "A");
    state.counters["0x20/0x00"] = ratio("0x20", "0x00");
    // Mirrored against the top-down unmirrored layout, the one with no row
    // handling at all.
    state.counters["0x20/0x10"] = ratio("0x20", "0x10");
    state.counters["0x08/0x10"] = ratio("0x08", "0x10");
    state.counters["0x24/0x04"] = ratio("0x24", "0x04");
    state.counters["0x0C/0x14"] = ratio("0x0C", "0x14");
    std::vector<double> filter;
    for (size_t i = 0; i < find("0x11").ms.size(); ++i)
        filter.push_back((find("0x11").ms[i] - find("0x10").ms[i]) * perPicture);
    state.counters["filter_us"] = Median(filter);
    // The filter's cost in the pipeline over w3fdif's beside the same decode,
    // round by round.
    std::vector<double> w3, filterOverW3;
    for (size_t i = 0; i < find("w3fdif").ms.size(); ++i) {
        const double anchor = (find("w3fdif").ms[i] - find("decode").ms[i]) * perPicture;
        w3.push_back(anchor);
        filterOverW3.push_back(filter[i] / anchor);
    }
    state.counters["w3fdif_us"] = Median(w3);
    state.counters["filter/w3fdif"] = Median(filterOverW3);
    // The stage measure: each call timed alone on the same pictures.
    std::vector<double> stageRatio;
    for (size_t i = 0; i < stageFilter.size(); ++i) stageRatio.push_back(stageFilter[i] / stageW3fdif[i]);
    state.counters["stage_filter_us"] = Median(stageFilter) * perPicture;
    state.counters["stage_w3fdif_us"] = Median(stageW3fdif) * perPicture;
    state.counters["stage filter/w3fdif"] = Median(stageRatio);
    if (!stageRatio.empty()) {
        state.counters["stage min"] = *std::min_element(stageRatio.begin(), stageRatio.end());
        state.counters["stage max"] = *std::max_element(stageRatio.begin(), stageRatio.end());
    }
}

BENCHMARK_CAPTURE(BM_Pipeline, D1, "fieldstacked_704x480.264", 704, 480)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);
BENCHMARK_CAPTURE(BM_Pipeline, 720p, "fieldstacked_1280x720.264", 1280, 720)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);
BENCHMARK_CAPTURE(BM_Pipeline, 1080p, "fieldstacked_1920x1080.264", 1920, 1080)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);
BENCHMARK_CAPTURE(BM_Pipeline, 2160p, "fieldstacked_3840x2160.264", 3840, 2160)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);
// Pictures where everything moves: the filter's worst case, where it rebuilds
// the whole lower field (w3fdif costs the same whatever the content).
BENCHMARK_CAPTURE(BM_Pipeline, D1_moving, "moving:allmoving_704x480.264", 704, 480)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);
BENCHMARK_CAPTURE(BM_Pipeline, 1080p_moving, "moving:allmoving_1920x1080.264", 1920, 1080)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);
BENCHMARK_CAPTURE(BM_Pipeline, 2160p_moving, "moving:allmoving_3840x2160.264", 3840, 2160)
    ->Unit(benchmark::kMillisecond)->MinTime(20.0);

} // namespace

BENCHMARK_MAIN();
