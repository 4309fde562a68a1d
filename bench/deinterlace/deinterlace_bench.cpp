// Cost of the deinterlacing filter per picture on real decoded field-stacked
// pictures, against the plain per-sample chain, FFmpeg's deinterlacers and the
// decoding of the picture itself, all in this process. The ratios are printed
// after the runs. Paired/* times both entries of the filter and FFmpeg's
// filters picture by picture in one loop and reports the ratios as counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deinterlace/deinterlace_filter.h"
#include "deinterlace/plane_ops.h"
#include "hwy/targets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

namespace {

struct Fixture {
    const char *name;
    const char *file;
    // How the pictures hold their fields: stacked, or woven (interlaced
    // material, under the bench streams folder).
    planeops::FieldLayout layout = planeops::kFieldsStacked;
    // Made by a script into the bench streams folder rather than a fixture.
    bool benchStream = false;
};
const Fixture kFixtures[] = {
    {"704x480", "fieldstacked_704x480.264"},
    {"1920x1080", "fieldstacked_1920x1080.264"},
};
// Truly interlaced MBAFF streams of bench/deinterlace/interlaced_quality.sh
// (top field first): the filter in woven geometry against FFmpeg's
// deinterlacers, on the pictures the quality table scores.
const Fixture kWovenFixtures[] = {
    {"camera-720x576", "interlaced/camera-720x576-mbaff.264", planeops::kFieldsWovenTopFirst},
    {"camera-1920x1080", "interlaced/camera-1920x1080-mbaff.264", planeops::kFieldsWovenTopFirst},
    {"allmoving-720x576", "interlaced/allmoving-720x576-mbaff.264", planeops::kFieldsWovenTopFirst},
    {"allmoving-1920x1080", "interlaced/allmoving-1920x1080-mbaff.264",
     planeops::kFieldsWovenTopFirst},
};
// Field-stacked pictures where everything moves (bench/pipeline/make_moving_streams.sh):
// the filter's worst case, every lower row rebuilt.
const Fixture kMovingFixtures[] = {
    {"704x480", "allmoving_704x480.264", planeops::kFieldsStacked, true},
    {"1920x1080", "allmoving_1920x1080.264", planeops::kFieldsStacked, true},
    {"3840x2160", "allmoving_3840x2160.264", planeops::kFieldsStacked, true},
};

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct CodecDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

CodecPtr OpenDecoder() {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx) return nullptr;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// The access units of a byte stream, split by FFmpeg's parser.
std::vector<PacketPtr> SplitPackets(const std::vector<uint8_t> &stream) {
    std::vector<PacketPtr> packets;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!parser || !ctx) return packets;
    const uint8_t *data = stream.data();
    int left = int(stream.size());
    while (true) {
        uint8_t *out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx.get(), &out, &outSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (outSize > 0) {
            PacketPtr pkt(av_packet_alloc());
            if (!pkt || av_new_packet(pkt.get(), outSize) < 0) break;
            std::memcpy(pkt->data, out, size_t(outSize));
            packets.push_back(std::move(pkt));
        }
        if (left == 0 && outSize == 0) {
            if (!data) break;
            data = nullptr;  // one more call with no input drains the parser
        }
    }
    av_parser_close(parser);
    return packets;
}

// Decodes every packet; returns the number of pictures and keeps them if asked.
int DecodeAll(AVCodecContext *ctx, const std::vector<PacketPtr> &packets,
              std::vector<FramePtr> *keep) {
    int pictures = 0;
    FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame.get()) == 0) {
            ++pictures;
            if (keep) keep->emplace_back(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    for (const PacketPtr &pkt : packets) {
        if (avcodec_send_packet(ctx, pkt.get()) < 0) break;
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    avcodec_flush_buffers(ctx);
    return pictures;
}

// The decoded pictures as the filter receives them: luma with the decoder's
// line size as its row length, chroma at half of it, all rows contiguous.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> luma, cb, cr;
};

struct Sequence {
    std::vector<PacketPtr> packets;
    std::vector<FramePtr> frames;
    std::vector<Picture> pictures;
};

void CopyPlaneRows(const AVFrame *f, int plane, int rowBytes, int rows, std::vector<uint8_t> &out) {
    out.assign(size_t(rowBytes) * size_t(rows), 0);
    const int copy = std::min(rowBytes, f->linesize[plane]);
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.data() + size_t(y) * size_t(rowBytes),
                    f->data[plane] + y * f->linesize[plane], size_t(copy));
}

const Sequence *LoadSequence(const Fixture &fixture) {
    static std::map<std::string, Sequence> cache;
    auto found = cache.find(fixture.file);
    if (found != cache.end()) return found->second.pictures.empty() ? nullptr : &found->second;
    Sequence &seq = cache[fixture.file];
    const bool benchStream = fixture.benchStream || fixture.layout != planeops::kFieldsStacked;
    const char *dir = benchStream ? VANTORDEC_BENCH_STREAMS_DIR : VANTORDEC_TEST_DATA_DIR;
    seq.packets = SplitPackets(ReadFile(std::string(dir) + "/" + fixture.file));
    CodecPtr ctx = OpenDecoder();
    if (!ctx || seq.packets.empty()) return nullptr;
    DecodeAll(ctx.get(), seq.packets, &seq.frames);
    for (const FramePtr &f : seq.frames) {
        Picture p;
        p.width = f->linesize[0];
        p.height = f->height;
        CopyPlaneRows(f.get(), 0, p.width, p.height, p.luma);
        CopyPlaneRows(f.get(), 1, p.width >> 1, p.height >> 1, p.cb);
        CopyPlaneRows(f.get(), 2, p.width >> 1, p.height >> 1, p.cr);
        seq.pictures.push_back(std::move(p));
    }
    return seq.pictures.empty() ? nullptr : &seq;
}

void ReportPerPicture(benchmark::State &state, int64_t pictures) {
    // Seconds per thousandth of a picture: milliseconds per picture.
    state.counters["ms_per_picture"] = benchmark::Counter(
        double(pictures) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- The filter ------------------------------------------------------------------

using ProcessFn = bool (*)(DeinterlaceFilter *, int, int, int, int, unsigned char *,
                           unsigned char *, unsigned char *, int);

bool ProcessFrameFast(DeinterlaceFilter *f, int chromaMode, int mode, int w, int h,
                      unsigned char *luma, unsigned char *cb, unsigned char *cr, int threshold) {
    return f->ProcessFrame(chromaMode, mode, w, h, luma, cb, cr, threshold);
}

// The pipeline's call: MotionAdaptive with ChromaAdaptive and threshold 23, in
// place on a copy of each picture (the copy is not timed).
void RunFilter(benchmark::State &state, const Fixture &fixture, ProcessFn process) {
    const Sequence *seq = LoadSequence(fixture);
    if (!seq) {
        state.SkipWithError("fixture missing or not decodable");
        return;
    }
    const Picture &first = seq->pictures[0];
    DeinterlaceFilter *filter =
        (new DeinterlaceFilter())
            ->Initialize(ChromaAdaptive, MotionAdaptive, first.width, first.height, 23);
    Picture work = first;
    size_t next = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Picture &in = seq->pictures[next];
        next = (next + 1) % seq->pictures.size();
        work.luma = in.luma;
        work.cb = in.cb;
        work.cr = in.cr;
        state.ResumeTiming();
        benchmark::DoNotOptimize(process(filter, ChromaAdaptive, MotionAdaptive, in.width,
                                         in.height, work.luma.data(), work.cb.data(),
                                         work.cr.data(), 23));
        benchmark::ClobberMemory();
        ++pictures;
    }
    ReportPerPicture(state, pictures);
    state.SetLabel(std::string(hwy::TargetName(planeops::PlaneOpsCodePath())) + ", planes " +
                   std::to_string(first.width) + "x" + std::to_string(first.height));
    filter->ReleaseBuffers();
    delete filter;
}

// ---- FFmpeg's deinterlacers ------------------------------------------------------

struct GraphDeleter {
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphDeleter>;

struct Graph {
    GraphPtr graph;
    AVFilterContext *source = nullptr, *sink = nullptr;
};

// buffer -> `filters` -> buffersink on one thread.
bool BuildGraph(const AVFrame *frame, const char *filters, Graph &g) {
    g.graph.reset(avfilter_graph_alloc());
    if (!g.graph) return false;
    g.graph->nb_threads = 1;
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1",
                  frame->width, frame->height, frame->format);
    if (avfilter_graph_create_filter(&g.source, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                     g.graph.get()) < 0 ||
        avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, g.graph.get()) < 0)
        return false;
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    bool ok = outputs && inputs;
    if (ok) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = g.source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = g.sink;
        ok = avfilter_graph_parse_ptr(g.graph.get(), filters, &inputs, &outputs, nullptr) >= 0 &&
             avfilter_graph_config(g.graph.get(), nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return ok;
}

// One picture in, one picture out per iteration (the deinterlacers are set to
// frame rate output); the frames are the decoder's own, passed by reference.
void RunGraph(benchmark::State &state, const Fixture &fixture, const char *filters) {
    const Sequence *seq = LoadSequence(fixture);
    if (!seq) {
        state.SkipWithError("fixture missing or not decodable");
        return;
    }
    Graph g;
    if (!BuildGraph(seq->frames[0].get(), filters, g)) {
        state.SkipWithError("filter graph could not be built");
        return;
    }
    FramePtr in(av_frame_alloc()), out(av_frame_alloc());
    size_t next = 0;
    int64_t pts = 0, pictures = 0;
    for (auto _ : state) {
        av_frame_ref(in.get(), seq->frames[next].get());
        next = (next + 1) % seq->frames.size();
        in->pts = pts++;
        in->interlaced_frame = 1;
        in->top_field_first = 1;
        if (av_buffersrc_add_frame_flags(g.source, in.get(), 0) < 0) {
            state.SkipWithError("filter graph refused a picture");
            break;
        }
        while (av_buffersink_get_frame(g.sink, out.get()) >= 0) {
            benchmark::DoNotOptimize(out->data[0][0]);
            av_frame_unref(out.get());
            ++pictures;
        }
    }
    ReportPerPicture(state, state.iterations());
    state.counters["pictures_out"] = double(pictures);
}

// ---- Paired rounds: the filter's two entries and FFmpeg's, picture by picture -----

using Clock = std::chrono::steady_clock;

double SecondsOf(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs one picture through a graph; the seconds it took.
double PushThrough(Graph &g, AVFrame *in, AVFrame *out, const AVFrame *picture, int64_t pts) {
    av_frame_ref(in, picture);
    in->pts = pts;
    in->interlaced_frame = 1;
    in->top_field_first = 1;
    const Clock::time_point start = Clock::now();
    if (av_buffersrc_add_frame_flags(g.source, in, 0) < 0) return 0;
    while (av_buffersink_get_frame(g.sink, out) >= 0) {
        benchmark::DoNotOptimize(out->data[0][0]);
        av_frame_unref(out);
    }
    return SecondsOf(Clock::now() - start);
}

DeinterlaceFilter *MakeFilter(const Picture &first, planeops::FieldLayout layout) {
    DeinterlaceFilter *f = (new DeinterlaceFilter())
        ->Initialize(ChromaAdaptive, MotionAdaptive, first.width, first.height, 23);
    f->SetFieldLayout(layout);
    return f;
}

void FreeFilter(DeinterlaceFilter *f) {
    f->ReleaseBuffers();
    delete f;
}

// Every iteration takes the next picture through ProcessFrame (in place on a
// copy, as the pipeline's plane copy, timed apart), through ProcessFrameToOwnPlanes
// (straight from the decoded picture) and through FFmpeg's deinterlacers, each
// timed on its own, so that all of them meet the same machine. The counters are
// each peer's time over the entry's (more than 1: the filter is faster); the
// FFmpeg times are net of a null graph's.
void RunPaired(benchmark::State &state, const Fixture &fixture) {
    const Sequence *seq = LoadSequence(fixture);
    if (!seq) {
        state.SkipWithError(!fixture.benchStream && fixture.layout == planeops::kFieldsStacked
                                ? "fixture missing or not decodable"
                            : fixture.benchStream
                                ? "stream missing: run bench/pipeline/make_moving_streams.sh"
                                : "stream missing: run bench/deinterlace/interlaced_quality.sh");
        return;
    }
    const char *kPeers[] = {"null", "w3fdif=mode=frame:parity=tff", "bwdif=mode=send_frame:parity=tff",
                            "yadif=mode=send_frame:parity=tff"};
    Graph graphs[4];
    for (int i = 0; i < 4; ++i)
        if (!BuildGraph(seq->frames[0].get(), kPeers[i], graphs[i])) {
            state.SkipWithError("filter graph could not be built");
            return;
        }
    DeinterlaceFilter *inPlace = MakeFilter(seq->pictures[0], fixture.layout);
    DeinterlaceFilter *ownPlanes = MakeFilter(seq->pictures[0], fixture.layout);
    FramePtr in(av_frame_alloc()), out(av_frame_alloc());
    Picture work = seq->pictures[0];
    double copy = 0, processFrame = 0, toOwnPlanes = 0, peers[4] = {};
    size_t next = 0;
    int64_t pts = 0;
    for (auto _ : state) {
        const Picture &pic = seq->pictures[next];
        const AVFrame *frame = seq->frames[next].get();
        next = (next + 1) % seq->pictures.size();
        Clock::time_point start = Clock::now();
        work.luma = pic.luma;
        work.cb = pic.cb;
        work.cr = pic.cr;
        benchmark::ClobberMemory();
        copy += SecondsOf(Clock::now() - start);
        start = Clock::now();
        benchmark::DoNotOptimize(inPlace->ProcessFrame(ChromaAdaptive, MotionAdaptive, pic.width,
                                                       pic.height, work.luma.data(),
                                                       work.cb.data(), work.cr.data(), 23));
        benchmark::ClobberMemory();
        processFrame += SecondsOf(Clock::now() - start);
        // The decoder's own planes, row steps W and W / 2.
        FilteredPicture result;
        start = Clock::now();
        benchmark::DoNotOptimize(ownPlanes->ProcessFrameToOwnPlanes(
            ChromaAdaptive, MotionAdaptive, frame->linesize[0], frame->height, frame->data[0],
            frame->data[1], frame->data[2], 23, &result));
        benchmark::DoNotOptimize(result.luma[0]);
        toOwnPlanes += SecondsOf(Clock::now() - start);
        for (int i = 0; i < 4; ++i)
            peers[i] += PushThrough(graphs[i], in.get(), out.get(), frame, pts);
        ++pts;
    }
    const double n = double(state.iterations());
    state.counters["PlaneCopy_ms"] = 1e3 * copy / n;
    state.counters["ProcessFrame_ms"] = 1e3 * processFrame / n;
    // What the in-place entry costs a pipeline that must first copy the planes.
    state.counters["CopyAndProcessFrame/ToOwnPlanes"] = (copy + processFrame) / toOwnPlanes;
    state.counters["ToOwnPlanes_ms"] = 1e3 * toOwnPlanes / n;
    const char *kNames[] = {"w3fdif", "bwdif", "yadif"};
    for (int i = 0; i < 3; ++i) {
        const double net = peers[i + 1] - peers[0];
        state.counters[std::string(kNames[i]) + "_ms"] = 1e3 * net / n;
        state.counters[std::string(kNames[i]) + "/ProcessFrame"] = net / processFrame;
        state.counters[std::string(kNames[i]) + "/ToOwnPlanes"] = net / toOwnPlanes;
    }
    state.SetLabel(std::string(hwy::TargetName(planeops::PlaneOpsCodePath())));
    FreeFilter(inPlace);
    FreeFilter(ownPlanes);
}

// ---- Decoding, the baseline the filter's cost is held against ------------------

void RunDecode(benchmark::State &state, const Fixture &fixture) {
    const Sequence *seq = LoadSequence(fixture);
    CodecPtr ctx = OpenDecoder();
    if (!seq || !ctx) {
        state.SkipWithError("fixture missing or not decodable");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) pictures += DecodeAll(ctx.get(), seq->packets, nullptr);
    ReportPerPicture(state, pictures);
}

// ---- Ratios ------------------------------------------------------------------------

// Prints, after the console table, each case's time per picture against the
// filter's own on the same fixture: the medians when the runs are repeated.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            auto c = run.counters.find("ms_per_picture");
            if (run.error_occurred || c == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    msPerPicture_[name] = c->second.value;
                    fromMedian_[name] = true;
                }
            } else if (!fromMedian_[name]) {
                msPerPicture_[name] = c->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nms per picture, and the ratio to the filter (ProcessFrame) on the same fixture\n");
        for (const Fixture &f : kFixtures) {
            const std::string filter = std::string("ProcessFrame/") + f.name;
            auto base = msPerPicture_.find(filter);
            if (base == msPerPicture_.end()) continue;
            auto ms = [&](const std::string &name) {
                auto it = msPerPicture_.find(name + "/" + f.name);
                return it == msPerPicture_.end() ? -1.0 : it->second;
            };
            const double nullGraph = ms("FFmpeg_null");
            std::printf("%s: ProcessFrame %.4f ms\n", f.name, base->second);
            const double scalar = ms("ProcessFrameReference");
            if (scalar > 0)
                std::printf("  scalar chain       %8.4f ms  %6.1fx slower\n", scalar,
                            scalar / base->second);
            for (const char *peer : {"yadif", "bwdif", "w3fdif"}) {
                const double t = ms(std::string("FFmpeg_") + peer);
                if (t > 0 && nullGraph >= 0)
                    std::printf("  %-8s (- null) %8.4f ms  %6.2fx the filter's time\n", peer,
                                t - nullGraph, (t - nullGraph) / base->second);
            }
            const double decode = ms("Decode");
            if (decode > 0)
                std::printf("  decoding           %8.4f ms  filter = %.1f%% of it\n", decode,
                            100.0 * base->second / decode);
        }
    }

private:
    std::map<std::string, double> msPerPicture_;
    std::map<std::string, bool> fromMedian_;
};

void RegisterAll() {
    for (const Fixture &f : kFixtures) {
        const std::string suffix = std::string("/") + f.name;
        benchmark::RegisterBenchmark(("ProcessFrame" + suffix).c_str(), RunFilter, f,
                                     &ProcessFrameFast)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ProcessFrameReference" + suffix).c_str(), RunFilter, f,
                                     &ProcessFrameReference)
            ->Unit(benchmark::kMillisecond);
        const std::pair<const char *, const char *> kGraphs[] = {
            {"null", "null"},
            {"yadif", "yadif=mode=send_frame"},
            {"bwdif", "bwdif=mode=send_frame"},
            {"w3fdif", "w3fdif=mode=frame"},
        };
        for (const auto &graph : kGraphs)
            benchmark::RegisterBenchmark((std::string("FFmpeg_") + graph.first + suffix).c_str(),
                                         RunGraph, f, graph.second)
                ->Unit(benchmark::kMillisecond);
    }
    for (const Fixture &f : kFixtures)
        benchmark::RegisterBenchmark((std::string("Paired/") + f.name).c_str(), RunPaired, f)
            ->Unit(benchmark::kMillisecond);
    // Skipped, with the reason, until make_moving_streams.sh and
    // interlaced_quality.sh have made them.
    for (const Fixture &f : kMovingFixtures)
        benchmark::RegisterBenchmark((std::string("Moving/") + f.name).c_str(), RunPaired, f)
            ->Unit(benchmark::kMillisecond);
    for (const Fixture &f : kWovenFixtures)
        benchmark::RegisterBenchmark((std::string("Woven/") + f.name).c_str(), RunPaired, f)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Decode/704x480", RunDecode, kFixtures[0])
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
    av_log_set_level(AV_LOG_ERROR);
    RegisterAll();
    // Other work on the machine comes in bursts: by default every case runs
    // five times, interleaved with the others, and the ratios use the medians.
    // Flags given on the command line come later and win.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.5";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleave, minTime, aggregatesOnly});
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
