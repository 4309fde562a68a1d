// AVC_Decoder per picture against the floor of the design: the same access
// units decoded with libavcodec and each frame converted with one sws_scale,
// without the library.
#include "decoder/vantordec.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using vtest::Bytes;

std::vector<Bytes> &Units() {
    static std::vector<Bytes> units = vtest::ReadAccessUnits(vtest::FixturePath("fieldstacked_704x480.264"));
    return units;
}

constexpr int kW = 704, kH = 480;

// The floor: decode, one sws_scale per picture into the host's buffer.
void PlainDecodeAndScale(const std::vector<Bytes> &units, std::vector<uint8_t> &out) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    for (const Bytes &u : units) {
        av_new_packet(pkt, int(u.size()));
        std::copy(u.begin(), u.end(), pkt->data);
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        if (avcodec_receive_frame(ctx, frame) < 0) continue;
        SwsContext *sws = sws_getCachedContext(nullptr, frame->width, frame->height,
                                               AVPixelFormat(frame->format), kW, kH, AV_PIX_FMT_BGR24,
                                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t *dst[4] = {out.data()};
        int stride[4] = {kW * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        sws_freeContext(sws);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

void LibraryDecode(std::vector<Bytes> &units, std::vector<uint8_t> &out, unsigned char flags) {
    void *handle = nullptr;
    CVantorDec::Create(&handle);
    auto *dec = static_cast<CVantorDec *>(handle);
    for (Bytes &u : units) {
        unsigned short w = kW, h = kH;
        dec->AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, flags);
    }
    CVantorDec::Delete(&handle);
}

void BM_PlainDecodeAndScale(benchmark::State &state) {
    std::vector<uint8_t> out(size_t(kW) * kH * 3 + 256);
    for (auto _ : state) PlainDecodeAndScale(Units(), out);
}

// Each iteration decodes the whole fixture (30 access units, 28 pictures)
// with a fresh decoder, in both cases.
void BM_AvcDecoder(benchmark::State &state) {
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    const unsigned char flags = static_cast<unsigned char>(state.range(0));
    for (auto _ : state) LibraryDecode(Units(), out, flags);
}

// The two, alternating within each iteration, so that the machine's load
// reaches both alike: the ratio is what the library's own work costs.
void BM_LibraryOverPlain(benchmark::State &state) {
    std::vector<uint8_t> out(size_t(kW) * kH * 3 + 256);
    double plain = 0, library = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        PlainDecodeAndScale(Units(), out);
        auto t1 = std::chrono::steady_clock::now();
        LibraryDecode(Units(), out, DEC_FLAG_TOPDOWN);
        auto t2 = std::chrono::steady_clock::now();
        plain += std::chrono::duration<double, std::milli>(t1 - t0).count();
        library += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["plain_ms"] = plain / n;
    state.counters["library_ms"] = library / n;
    state.counters["ratio"] = library / plain;
}

BENCHMARK(BM_PlainDecodeAndScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AvcDecoder)->Arg(DEC_FLAG_TOPDOWN)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AvcDecoder)->Arg(DEC_FLAG_FIELDS)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibraryOverPlain)->Unit(benchmark::kMillisecond)->MinTime(4.0);

} // namespace

BENCHMARK_MAIN();
