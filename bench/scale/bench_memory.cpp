// Resident memory per stream of N decoder objects in one process, against N
// bare decoders: libavcodec with one kept sws context converting into the
// host's buffer, which is what a host writing its own loop would keep. Each
// measurement runs in a child process of its own, so what one side freed and
// the allocator kept cannot be counted for the other; the child's resident
// set before its first decoder is subtracted. Every stream has its own host
// buffer of W x H x 3 bytes on both sides, written by every picture. The
// streams are decoded round-robin, one access unit of each in turn, as a
// recorder's one thread would serve them.
// Streams: bench/scale's camera stream (make_bench_streams.sh) for H.264, and
// make_codec_streams.sh's 1080p H.265 and Motion JPEG (VANTORDEC_BENCH_STREAMS
// or build/bench-streams).
#include "vantordec.h"
#include "tests/support/codec_units.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vtest::Bytes;

struct Codec {
    const char *name;
    const char *file; // under the codec streams' folder, or bench/scale's for H.264
    AVCodecID id;
    bool scaleStreams;
};

const Codec kCodecs[] = {
    {"h264", "camera_1920x1080.264", AV_CODEC_ID_H264, true},
    {"hevc", "hevc_1920x1080.265", AV_CODEC_ID_HEVC, false},
    {"mjpeg", "mjpeg_1920x1080.mjpeg", AV_CODEC_ID_MJPEG, false},
};
constexpr int kWidth = 1920, kHeight = 1080;
// One keyframe interval of the camera stream, the whole of the others.
constexpr size_t kUnitsPerStream = 30;

std::string PathOf(const Codec &c) {
    if (c.scaleStreams) return std::string(VANTORDEC_BENCH_STREAMS_DIR "/") + c.file;
    const char *dir = std::getenv("VANTORDEC_BENCH_STREAMS");
    return std::string(dir ? dir : VANTORDEC_CODEC_STREAMS_DIR) + "/" + c.file;
}

std::vector<Bytes> UnitsOf(const Codec &c) {
    std::vector<Bytes> units = c.id == AV_CODEC_ID_H264 ? vtest::ReadAccessUnits(PathOf(c))
                                                        : vtest::ReadCodecUnits(PathOf(c), c.id);
    if (units.size() > kUnitsPerStream) units.resize(kUnitsPerStream);
    return units;
}

long ResidentBytes() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

struct BareStream {
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *sws = nullptr;
    AVPacket *pkt = nullptr;
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);
    int swsW = 0, swsH = 0, swsFormat = -1;
    explicit BareStream(AVCodecID id) {
        const AVCodec *codec = avcodec_find_decoder(id);
        ctx = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
        if (!ctx || !frame || !pkt || avcodec_open2(ctx, codec, nullptr) < 0) std::abort();
    }
    void Step(Bytes &u) {
        pkt->data = u.data();
        pkt->size = int(u.size());
        if (avcodec_send_packet(ctx, pkt) < 0) return;
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            if (!sws || frame->width != swsW || frame->height != swsH || frame->format != swsFormat) {
                sws_freeContext(sws);
                sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), kWidth,
                                     kHeight, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
                if (!sws) std::abort();
                swsW = frame->width, swsH = frame->height, swsFormat = frame->format;
            }
            uint8_t *dst[4] = {out.data()};
            int stride[4] = {kWidth * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
            av_frame_unref(frame);
        }
    }
    // Kept for the life of the child: the measurement is taken with all alive.
};

using Member = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long, unsigned char *,
                                   unsigned short *, unsigned short *, unsigned char);

Member MemberOf(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_HEVC: return &CVantorDec::HEVC_Decoder;
    case AV_CODEC_ID_MJPEG: return &CVantorDec::MJPEG_Decoder;
    default: return &CVantorDec::AVC_Decoder;
    }
}

// Bytes per stream added by n streams of one side, measured in a child.
double MeasureInChild(const Codec &c, int n, bool library, unsigned char flags) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
        av_log_set_level(AV_LOG_QUIET);
        std::vector<Bytes> units = UnitsOf(c);
        double perStream = -1;
        if (!units.empty() && (!library || CVantorDec::SetLockScope(1) == 1)) {
            const long before = ResidentBytes();
            std::vector<BareStream *> bare;
            std::vector<CVantorDec *> libs;
            std::vector<std::vector<uint8_t>> outs;
            for (int i = 0; i < n; ++i) {
                if (library) {
                    libs.push_back(new CVantorDec());
                    outs.emplace_back(size_t(kWidth) * kHeight * 3);
                } else {
                    bare.push_back(new BareStream(c.id));
                }
            }
            const Member member = MemberOf(c.id);
            for (Bytes &u : units)
                for (int i = 0; i < n; ++i) {
                    if (!library) {
                        bare[size_t(i)]->Step(u);
                        continue;
                    }
                    Bytes copy = u;
                    unsigned short w = kWidth, h = kHeight;
                    (libs[size_t(i)]->*member)(COLOR_SPACE_BGR24, copy.data(), copy.size(),
                                               outs[size_t(i)].data(), &w, &h, flags);
                }
            perStream = double(ResidentBytes() - before) / n;
        }
        const ssize_t wrote = write(fds[1], &perStream, sizeof perStream);
        _exit(wrote == sizeof perStream ? 0 : 1);
    }
    close(fds[1]);
    double perStream = -1;
    if (read(fds[0], &perStream, sizeof perStream) != sizeof perStream) perStream = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return perStream;
}

// range(0): codec, range(1): streams, range(2): the library's flags.
void BM_MemoryPerStream(benchmark::State &state) {
    const Codec &c = kCodecs[state.range(0)];
    const int n = int(state.range(1));
    const unsigned char flags = static_cast<unsigned char>(state.range(2));
    if (UnitsOf(c).empty()) {
        state.SkipWithError("stream missing: run make_bench_streams.sh / make_codec_streams.sh");
        return;
    }
    double bare = 0, lib = 0;
    for (auto _ : state) {
        bare += MeasureInChild(c, n, false, flags);
        lib += MeasureInChild(c, n, true, flags);
    }
    const double mb = 1024.0 * 1024.0 * double(state.iterations());
    state.counters["bare_MB_per_stream"] = bare / mb;
    state.counters["lib_MB_per_stream"] = lib / mb;
    state.counters["extra_MB_per_stream"] = (lib - bare) / mb;
    char label[64];
    std::snprintf(label, sizeof label, "%s 1080p, %d streams, flags 0x%02X", c.name, n, flags);
    state.SetLabel(label);
}

BENCHMARK(BM_MemoryPerStream)
    ->ArgsProduct({{0, 1, 2}, {8, 16}, {DEC_FLAG_TOPDOWN}})
    ->Args({0, 8, 0})
    ->Args({0, 8, DEC_FLAG_MIRROR})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
