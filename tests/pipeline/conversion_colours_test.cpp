// The full-range yuvj formats handed to libswscale as their plain twins with
// the range set: the same bytes as libswscale's own full-range handling of
// the yuvj format, without its warning through FFmpeg's messages.
#include "pipeline/conversion_colours.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using vtest::Bytes;

// FFmpeg's messages at or below the warning level while it lives.
class CapturedMessages {
public:
    CapturedMessages() {
        text_.clear();
        av_log_set_callback(Capture);
    }
    ~CapturedMessages() { av_log_set_callback(av_log_default_callback); }
    const std::string &text() const { return text_; }

private:
    static void Capture(void *, int level, const char *fmt, va_list args) {
        if (level > AV_LOG_WARNING) return;
        char line[1024];
        std::vsnprintf(line, sizeof line, fmt, args);
        text_ += line;
    }
    static std::string text_;
};
std::string CapturedMessages::text_;

struct Target {
    int width, height;
    AVPixelFormat format;
};

// Converts the frame as a fresh context made for `format` converts it, the
// colours followed as the pipeline follows them; the rows padded as the
// pipeline's output picture is.
Bytes Convert(const AVFrame &frame, AVPixelFormat format, AVColorSpace space, AVColorRange range,
              const Target &to, std::string *messages) {
    CapturedMessages captured;
    SwsContext *sws = sws_getCachedContext(nullptr, frame.width, frame.height, format, to.width,
                                           to.height, to.format, SWS_FAST_BILINEAR, nullptr, nullptr,
                                           nullptr);
    if (!sws) return {};
    FollowSignalledColours(sws, space, range);
    const int width = FFALIGN(to.width, 8);
    Bytes out(size_t(av_image_get_buffer_size(to.format, width, to.height, 64)), 0);
    uint8_t *planes[4];
    int steps[4];
    av_image_fill_arrays(planes, steps, out.data(), to.format, width, to.height, 64);
    const int rows = sws_scale(sws, frame.data, frame.linesize, 0, frame.height, planes, steps);
    sws_freeContext(sws);
    *messages = captured.text();
    return rows > 0 ? out : Bytes{};
}

// The old road (the yuvj format itself) and the library's, which must agree.
void ExpectSameBytes(const AVFrame &frame, const Target &to) {
    const AVPixelFormat format = AVPixelFormat(frame.format);
    std::string oldMessages, newMessages;
    const Bytes old = Convert(frame, format, frame.colorspace, frame.color_range, to, &oldMessages);
    const ConversionColours c = ColoursForConversion(format, frame.colorspace, frame.color_range);
    EXPECT_NE(c.format, format);
    EXPECT_EQ(c.range, AVCOL_RANGE_JPEG);
    const Bytes now = Convert(frame, c.format, c.space, c.range, to, &newMessages);
    const std::string what = std::string(av_get_pix_fmt_name(format)) + " " +
                             std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                             " to " + av_get_pix_fmt_name(to.format) + " " +
                             std::to_string(to.width) + "x" + std::to_string(to.height) +
                             " matrix " + std::to_string(frame.colorspace) + " range " +
                             std::to_string(frame.color_range);
    ASSERT_FALSE(old.empty()) << what;
    EXPECT_TRUE(old == now) << what;
    // The capture works: libswscale does warn on the yuvj format itself.
    EXPECT_NE(oldMessages.find("deprecated pixel format"), std::string::npos) << what;
    EXPECT_EQ(newMessages, "") << what;
}

struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A picture of every sample value in an order no conversion smooths away.
FramePtr SyntheticFrame(AVPixelFormat format, int width, int height) {
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    uint32_t seed = 12345;
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? AV_CEIL_RSHIFT(height, av_pix_fmt_desc_get(format)->log2_chroma_h) : height;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < f->linesize[p]; ++x) {
                seed = seed * 1664525u + 1013904223u;
                f->data[p][y * f->linesize[p] + x] = uint8_t(seed >> 24);
            }
    }
    return f;
}

TEST(FullRangeFormats, ConvertAsTheirTwinsToTheSameBytes) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                     AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUVJ411P};
    // Kept at its size (libswscale's unscaled converters), scaled down and
    // up, an odd size; matrix unsaid or BT.709; range signalled or not (a
    // yuvj picture is full range either way).
    const Target targets[] = {{96, 64, AV_PIX_FMT_BGR24},
                              {96, 64, AV_PIX_FMT_RGBA},
                              {64, 42, AV_PIX_FMT_RGB24},
                              {150, 99, AV_PIX_FMT_BGRA}};
    const AVColorSpace spaces[] = {AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_BT709};
    const AVColorRange ranges[] = {AVCOL_RANGE_JPEG, AVCOL_RANGE_UNSPECIFIED};
    for (AVPixelFormat format : formats) {
        FramePtr frame = SyntheticFrame(format, 96, 64);
        ASSERT_TRUE(frame) << av_get_pix_fmt_name(format);
        for (AVColorSpace space : spaces)
            for (AVColorRange range : ranges)
                for (const Target &to : targets) {
                    frame->colorspace = space;
                    frame->color_range = range;
                    ExpectSameBytes(*frame, to);
                }
    }
}

// A real camera-like picture: FFmpeg's MJPEG decoder gives yuvj422p.
TEST(FullRangeFormats, AMotionJpegPictureConvertsToTheSameBytes) {
    Bytes jpeg = vtest::ReadFile(vtest::FixturePath("mjpeg_yuvj422p_160x90.jpg"));
    ASSERT_FALSE(jpeg.empty());
    jpeg.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVCodecContext *codec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MJPEG));
    ASSERT_TRUE(codec && avcodec_open2(codec, codec->codec, nullptr) == 0);
    AVPacket *packet = av_packet_alloc();
    packet->data = jpeg.data();
    packet->size = int(jpeg.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    FramePtr frame(av_frame_alloc());
    ASSERT_EQ(avcodec_send_packet(codec, packet), 0);
    ASSERT_EQ(avcodec_receive_frame(codec, frame.get()), 0);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    ASSERT_EQ(frame->format, AV_PIX_FMT_YUVJ422P);
    for (const Target &to : {Target{160, 90, AV_PIX_FMT_BGR24}, Target{160, 90, AV_PIX_FMT_RGBA},
                             Target{320, 180, AV_PIX_FMT_RGB24}, Target{97, 61, AV_PIX_FMT_BGRA}})
        ExpectSameBytes(*frame, to);
}

TEST(FullRangeFormats, OtherFormatsKeepTheirColours) {
    const AVPixelFormat kept[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P10LE,
                                  AV_PIX_FMT_GRAY8, AV_PIX_FMT_NV12};
    for (AVPixelFormat format : kept) {
        for (AVColorRange range : {AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG, AVCOL_RANGE_UNSPECIFIED}) {
            const ConversionColours c = ColoursForConversion(format, AVCOL_SPC_BT709, range);
            EXPECT_EQ(c.format, format);
            EXPECT_EQ(c.space, AVCOL_SPC_BT709);
            EXPECT_EQ(c.range, range);
        }
    }
}

} // namespace
