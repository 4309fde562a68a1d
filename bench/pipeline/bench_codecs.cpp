// HEVC_Decoder, MJPEG_Decoder and MPEG4_Decoder per picture against the floor
// of the design, at 1080p and D1 (704x480):
//   A    the units decoded with libavcodec alone, plus one sws context kept
//        for the stream and sws_scale straight into the host's buffer;
//   lib  the library's member, rows top-down into the same kind of buffer.
// Both keep their decoder from round to round and are fed the whole stream
// once per round; they take turns unit by unit in an order shuffled for every
// unit, and the counters are medians over the rounds of each round's ratio,
// so load from elsewhere on the machine reaches both alike. Times are the
// process's processor time. The allocations of one round are counted for
// both: lib_allocs/call against A_allocs/call.
// BM_HevcMarks measures the marks the library writes (under damage policy 1)
// into every H.265 picture buffer to find parts no slice decoded: A against
// A with the marks (its decoder's buffers marked, and every picture checked
// as it comes out), in turns unit by unit as above: marks/A.
// The streams come from bench/pipeline/make_codec_streams.sh (into
// build/bench-streams, or VANTORDEC_BENCH_STREAMS). On a machine where other
// processes of the user decode, give the run a lock of its own
// (XDG_RUNTIME_DIR=$(mktemp -d)): the calls' waits and wake-ups for the
// shared lock are not the library's cost.
#include "vantordec.h"
#include "codecs/h265/h265_coverage.h"
#include "tests/pipeline/allocation_counter.h"
#include "tests/support/codec_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using vtest::Bytes;

std::string StreamPath(const std::string &name) {
    const char *dir = std::getenv("VANTORDEC_BENCH_STREAMS");
    return std::string(dir ? dir : VANTORDEC_BENCH_STREAMS_DIR) + "/" + name;
}

struct HostBuffer {
    uint8_t *data;
    explicit HostBuffer(size_t bytes)
        : data(static_cast<uint8_t *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096))) {
        if (!data) std::abort();
        std::fill(data, data + bytes, uint8_t(0));
    }
    ~HostBuffer() { std::free(data); }
    HostBuffer(const HostBuffer &) = delete;
    HostBuffer &operator=(const HostBuffer &) = delete;
};

// Bare libavcodec with one kept conversion context: the units as refcounted,
// padded packets made once.
class BareLoop {
public:
    BareLoop(const std::vector<Bytes> &units, AVCodecID id, int w, int h, bool marks = false)
        : w_(w), h_(h), out_(size_t(w) * h * 3), marks_(marks) {
        for (const Bytes &u : units) {
            AVPacket *p = av_packet_alloc();
            if (!p || av_new_packet(p, int(u.size())) < 0) std::abort();
            std::copy(u.begin(), u.end(), p->data);
            packets_.push_back(p);
        }
        const AVCodec *codec = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        if (ctx_ && marks_) WatchH265Pictures(ctx_, true);
        if (!ctx_ || !frame_ || avcodec_open2(ctx_, codec, nullptr) < 0) std::abort();
    }
    ~BareLoop() {
        for (AVPacket *&p : packets_) av_packet_free(&p);
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    void Step(size_t unit) {
        if (avcodec_send_packet(ctx_, packets_[unit]) < 0) return;
        if (avcodec_receive_frame(ctx_, frame_) < 0) return;
        if (marks_ && H265PictureLeftUndecoded(frame_)) ++undecoded_;
        // Made again only when the picture's size or format changes, as a
        // host keeps it. sws_getCachedContext cannot serve here: it compares
        // against the formats it rewrote (a yuvj format becomes its
        // limited-range twin), so every full-range picture would make a
        // new context.
        if (!sws_ || frame_->width != swsWidth_ || frame_->height != swsHeight_ ||
            frame_->format != swsFormat_) {
            sws_freeContext(sws_);
            sws_ = sws_getContext(frame_->width, frame_->height, AVPixelFormat(frame_->format), w_, h_,
                                  AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            if (!sws_) std::abort();
            swsWidth_ = frame_->width;
            swsHeight_ = frame_->height;
            swsFormat_ = frame_->format;
        }
        uint8_t *dst[4] = {out_.data};
        int stride[4] = {w_ * 3};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
        av_frame_unref(frame_);
        benchmark::DoNotOptimize(out_.data);
    }
    long undecoded() const { return undecoded_; }

private:
    std::vector<AVPacket *> packets_;
    int w_, h_;
    HostBuffer out_;
    bool marks_;
    long undecoded_ = 0;
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwsContext *sws_ = nullptr;
    int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1;
};

using Member = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long,
                                   unsigned char *, unsigned short *, unsigned short *,
                                   unsigned char);

class LibraryLoop {
public:
    LibraryLoop(const std::vector<Bytes> &units, Member member, int w, int h)
        : units_(units), member_(member), w_(w), h_(h), out_(size_t(w) * h * 3) {}
    void Step(size_t unit) {
        Bytes &u = units_[unit];
        unsigned short w = static_cast<unsigned short>(w_), h = static_cast<unsigned short>(h_);
        (dec_.*member_)(COLOR_SPACE_BGR24, u.data(), u.size(), out_.data, &w, &h, DEC_FLAG_TOPDOWN);
        benchmark::DoNotOptimize(out_.data);
    }

private:
    std::vector<Bytes> units_;
    Member member_;
    int w_, h_;
    HostBuffer out_;
    CVantorDec dec_;
};

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_Codec(benchmark::State &state, const char *stream, AVCodecID id, Member member, int w, int h) {
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<Bytes> units = vtest::ReadCodecUnits(StreamPath(stream), id);
    if (units.empty()) {
        state.SkipWithError("stream missing: run bench/pipeline/make_codec_streams.sh");
        return;
    }
    BareLoop bare(units, id, w, h);
    LibraryLoop lib(units, member, w, h);
    std::mt19937 shuffle(1);
    double ms[2];
    auto run = [&] {
        ms[0] = ms[1] = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            const bool libFirst = shuffle() & 1;
            for (int k = 0; k < 2; ++k) {
                const bool isLib = (k == 0) == libFirst;
                const std::clock_t t0 = std::clock();
                if (isLib) lib.Step(u);
                else bare.Step(u);
                ms[isLib] += double(std::clock() - t0) * 1000.0 / CLOCKS_PER_SEC;
            }
        }
    };
    // The first round takes both past their first keyframe; not counted.
    run();
    // Allocations of one steady-state round, each side on its own.
    vtest::StartCountingAllocations();
    for (size_t u = 0; u < units.size(); ++u) bare.Step(u);
    const long bareAllocs = vtest::StopCountingAllocations();
    vtest::StartCountingAllocations();
    for (size_t u = 0; u < units.size(); ++u) lib.Step(u);
    const long libAllocs = vtest::StopCountingAllocations();

    std::vector<double> a, ratio;
    for (auto _ : state) {
        run();
        a.push_back(ms[0]);
        ratio.push_back(ms[1] / ms[0]);
    }
    const double perCall = 1.0 / double(units.size());
    state.counters["A_us"] = Median(a) * 1000.0 * perCall;
    state.counters["lib/A"] = Median(ratio);
    state.counters["A_allocs/call"] = double(bareAllocs) * perCall;
    state.counters["lib_allocs/call"] = double(libAllocs) * perCall;
}

void BM_HevcMarks(benchmark::State &state, const char *stream, int w, int h) {
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<Bytes> units = vtest::ReadCodecUnits(StreamPath(stream), AV_CODEC_ID_HEVC);
    if (units.empty()) {
        state.SkipWithError("stream missing: run bench/pipeline/make_codec_streams.sh");
        return;
    }
    BareLoop bare(units, AV_CODEC_ID_HEVC, w, h), marked(units, AV_CODEC_ID_HEVC, w, h, true);
    std::mt19937 shuffle(1);
    double ms[2];
    auto run = [&] {
        ms[0] = ms[1] = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            const bool marksFirst = shuffle() & 1;
            for (int k = 0; k < 2; ++k) {
                const bool isMarked = (k == 0) == marksFirst;
                const std::clock_t t0 = std::clock();
                if (isMarked) marked.Step(u);
                else bare.Step(u);
                ms[isMarked] += double(std::clock() - t0) * 1000.0 / CLOCKS_PER_SEC;
            }
        }
    };
    run();
    std::vector<double> a, ratio;
    for (auto _ : state) {
        run();
        a.push_back(ms[0]);
        ratio.push_back(ms[1] / ms[0]);
    }
    // The clean stream leaves no part undecoded.
    if (marked.undecoded() != 0) state.SkipWithError("a clean picture was found undecoded");
    state.counters["A_us"] = Median(a) * 1000.0 / double(units.size());
    state.counters["marks/A"] = Median(ratio);
}

BENCHMARK_CAPTURE(BM_HevcMarks, hevc_1080p, "hevc_1920x1080.265", 1920, 1080)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(10.0);
BENCHMARK_CAPTURE(BM_HevcMarks, hevc_D1, "hevc_704x480.265", 704, 480)->Unit(benchmark::kMillisecond)->MinTime(10.0);

#define CODEC_BENCH(name, file, id, member, w, h)                                                  \
    BENCHMARK_CAPTURE(BM_Codec, name, file, id, &CVantorDec::member, w, h)                        \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(10.0)

CODEC_BENCH(hevc_1080p, "hevc_1920x1080.265", AV_CODEC_ID_HEVC, HEVC_Decoder, 1920, 1080);
CODEC_BENCH(hevc_D1, "hevc_704x480.265", AV_CODEC_ID_HEVC, HEVC_Decoder, 704, 480);
CODEC_BENCH(mjpeg_1080p, "mjpeg_1920x1080.mjpeg", AV_CODEC_ID_MJPEG, MJPEG_Decoder, 1920, 1080);
CODEC_BENCH(mjpeg_D1, "mjpeg_704x480.mjpeg", AV_CODEC_ID_MJPEG, MJPEG_Decoder, 704, 480);
CODEC_BENCH(mpeg4_1080p, "mpeg4_1920x1080.m4v", AV_CODEC_ID_MPEG4, MPEG4_Decoder, 1920, 1080);
CODEC_BENCH(mpeg4_D1, "mpeg4_704x480.m4v", AV_CODEC_ID_MPEG4, MPEG4_Decoder, 704, 480);

} // namespace

BENCHMARK_MAIN();
