// Steady state: once a decoder object has seen its stream's first pictures,
// its calls allocate nothing beyond what libavcodec and libswscale allocate
// for themselves. The baseline is a bare libavcodec decoder, with one kept
// conversion context, fed the same access units in the same process.
#include "tests/pipeline/allocation_counter.h"
#include "tests/pipeline/decode_test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <string>

namespace {

using vtest::Bytes;

const std::vector<Bytes> &Units() {
    static const std::vector<Bytes> units =
        vtest::ReadAccessUnits(vtest::FixturePath("fieldstacked_704x480.264"));
    return units;
}

// What a bare decoder allocates over its second pass over the units: the
// packets are made beforehand (refcounted, as the library's are), every
// picture is converted to W x H BGR24 with one context made for the stream.
long BareDecoderAllocations(int W, int H) {
    std::vector<AVPacket *> packets;
    for (const Bytes &u : Units()) {
        AVPacket *p = av_packet_alloc();
        EXPECT_TRUE(p && av_new_packet(p, int(u.size())) >= 0);
        std::copy(u.begin(), u.end(), p->data);
        packets.push_back(p);
    }
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc();
    EXPECT_GE(avcodec_open2(ctx, codec, nullptr), 0);
    SwsContext *sws = nullptr;
    Bytes out(size_t(W) * H * 3 + 256);
    long counted = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) vtest::StartCountingAllocations();
        for (AVPacket *p : packets) {
            if (avcodec_send_packet(ctx, p) < 0 || avcodec_receive_frame(ctx, frame) < 0) continue;
            // Made once: sws_getCachedContext would remake it for every
            // picture at an odd width, where libswscale changes its flags.
            if (!sws)
                sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), W, H,
                                     AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t *dst[4] = {out.data()};
            const int stride[4] = {W * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
            av_frame_unref(frame);
        }
        if (pass == 1) counted = vtest::StopCountingAllocations();
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    for (AVPacket *&p : packets) av_packet_free(&p);
    return counted;
}

// What a decoder object allocates over its second pass, and how many
// pictures that pass wrote.
long LibraryAllocations(int W, int H, unsigned char flags, int *pictures) {
    CVantorDec dec;
    std::vector<Bytes> units = Units();
    Bytes out(size_t(W) * H * 3);
    long counted = 0;
    *pictures = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) vtest::StartCountingAllocations();
        for (Bytes &u : units) {
            unsigned short w = static_cast<unsigned short>(W), h = static_cast<unsigned short>(H);
            EXPECT_EQ(dec.AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, flags), 1);
            if (pass == 1) *pictures += dec.PictureWritten() == 1;
        }
        if (pass == 1) counted = vtest::StopCountingAllocations();
    }
    return counted;
}

TEST(Allocations, TheLibraryAddsNoneToWhatTheDecoderMakes) {
    ASSERT_EQ(Units().size(), 30u);
    // The stream's own size (straight into the host's rows, or in bands) and
    // a scaled one (through the output picture), in every layout and with
    // the filter.
    for (const auto &[W, H] : {std::pair<int, int>{704, 480}, {351, 241}}) {
        const long bare = BareDecoderAllocations(W, H);
        EXPECT_GT(bare, 0) << "the counter sees libavcodec's allocations";
        for (unsigned char flags : {0x00, 0x10, 0x20, 0x08, 0x04, 0x14, 0x24, 0x0C, 0x11, 0x15}) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " flags " + std::to_string(flags));
            int pictures = 0;
            const long library = LibraryAllocations(W, H, flags, &pictures);
            EXPECT_EQ(pictures, 30) << "every unit of the second pass writes a picture";
            EXPECT_LE(library, bare) << "bare decoder: " << bare << ", library: " << library;
        }
    }
}

} // namespace
