#include "pipeline/decoder_threads.h"

#include "pipeline/decode_context.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// Threads and mode in one word, so a context never reads half of a choice
// another thread is making.
std::atomic<int> g_decoderThreads{1};

constexpr int kModeShift = 8;

int Pack(int threads, int mode) {
    return threads | (mode << kModeShift);
}

bool ValidChoice(int threads, int mode) {
    return threads >= 1 && threads <= kMaxDecoderThreads &&
           (mode == DecoderThreadsSlice || mode == DecoderThreadsFrame);
}

// The picture size in data according to libavcodec's H.264 parser, which
// reads it from the SPS once a slice follows (cropping applied, as the
// decoder does); false when data does not give one.
bool ParsedPictureSize(const uint8_t *data, unsigned long length, int *width, int *height) {
    if (length > unsigned(INT_MAX)) return false;
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *avctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool found = false;
    if (parser && avctx) {
        uint8_t *out = nullptr;
        int outSize = 0;
        const uint8_t *at = data;
        int left = int(length);
        while (left > 0) {
            const int used = av_parser_parse2(parser, avctx, &out, &outSize, at, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used <= 0) break;
            at += used;
            left -= used;
        }
        av_parser_parse2(parser, avctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        found = parser->width > 0 && parser->height > 0;
        if (found) {
            *width = parser->width;
            *height = parser->height;
        }
    }
    avcodec_free_context(&avctx);
    if (parser) av_parser_close(parser);
    return found;
}

} // namespace

void LearnDecodedSize(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    ctx->decodedWidth = ctx->codecContext->width;
    ctx->decodedHeight = ctx->codecContext->height;
    if (ctx->decodedWidth > 0 || ctx->decoderThreads < 2 || ctx->decoderThreadMode != DecoderThreadsFrame)
        return;
    int width, height;
    if (ParsedPictureSize(data, length, &width, &height)) {
        ctx->decodedWidth = width;
        ctx->decodedHeight = height;
    }
}

bool ChooseDecoderThreads(int threads, int mode) {
    if (!ValidChoice(threads, mode)) return false;
    g_decoderThreads.store(Pack(threads, mode));
    return true;
}

DecoderThreadChoice CurrentDecoderThreads() {
    const int packed = g_decoderThreads.load();
    return {packed & ((1 << kModeShift) - 1), packed >> kModeShift};
}

bool ParseDecoderThreads(const char *text, DecoderThreadChoice *choice) {
    if (!text) return false;
    // At most two digits: no overflow, and "016" is as foreign as "x".
    int threads = 0, digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (digits == 2) return false;
        threads = threads * 10 + (text[digits] - '0');
    }
    if (digits == 0 || text[0] == '0') return false;
    const char *rest = text + digits;
    int mode;
    if (*rest == '\0' || std::strcmp(rest, ":slice") == 0)
        mode = DecoderThreadsSlice;
    else if (std::strcmp(rest, ":frame") == 0)
        mode = DecoderThreadsFrame;
    else
        return false;
    if (!ValidChoice(threads, mode)) return false;
    *choice = {threads, mode};
    return true;
}
