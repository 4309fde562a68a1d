#include "pipeline/byte_reversed_twin.h"

#include "pipeline/conversion_colours.h"
#include "pipeline/row_kernels.h"

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct TwinVerdict {
    AVPixelFormat srcFormat, format;
    int matrix, fullRange, swsFlags;
    bool agree;
};

std::mutex g_verdictsMutex;
std::vector<TwinVerdict> *g_verdicts = nullptr; // never freed: kept for the process

AVPixelFormat TwinOf(AVPixelFormat format) {
    if (format == AV_PIX_FMT_BGR24) return AV_PIX_FMT_RGB24;
    if (format == AV_PIX_FMT_RGB24) return AV_PIX_FMT_BGR24;
    return AV_PIX_FMT_NONE;
}

// The check converts pictures of kWidth x kRows whose 2 x 2 luma blocks and
// their chroma sample, taken in order over the calls, run through every
// (U, V) pair 64 times with four new luma values each time: every (Y, U, V)
// triple once. The row-by-row converter makes each pixel from its own luma
// and chroma values alone, so pictures of other sizes see no other numbers.
constexpr int kWidth = 512, kRows = 32;
constexpr int kChromaPerCall = (kWidth / 2) * (kRows / 2);
constexpr int kCalls = 65536 * 64 / kChromaPerCall;

void FillCall(int call, uint8_t *y, uint8_t *u, uint8_t *v) {
    for (int cy = 0; cy < kRows / 2; ++cy) {
        for (int cx = 0; cx < kWidth / 2; ++cx) {
            const int g = call * kChromaPerCall + cy * (kWidth / 2) + cx;
            u[cy * (kWidth / 2) + cx] = uint8_t(g);
            v[cy * (kWidth / 2) + cx] = uint8_t(g >> 8);
            const int luma = 4 * (g >> 16);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    y[(2 * cy + dy) * kWidth + 2 * cx + dx] = uint8_t(luma + 2 * dy + dx);
        }
    }
}

SwsContext *CheckContext(const SourcePicture &src, AVPixelFormat format, int swsFlags) {
    SwsContext *sws = sws_getContext(kWidth, kRows, src.format, kWidth, kRows, format, swsFlags, nullptr,
                                     nullptr, nullptr);
    if (sws) FollowSignalledColours(sws, src.colorSpace, src.colorRange);
    return sws;
}

// Every row of the format, mirrored, against the twin's row with its bytes
// reversed. False also when something needed could not be made.
bool TwinAgrees(const SourcePicture &src, AVPixelFormat format, AVPixelFormat twin, int swsFlags) {
    const size_t rowBytes = size_t(kWidth) * 3, lumaBytes = size_t(kWidth) * kRows;
    const size_t chromaBytes = lumaBytes / 4, outBytes = rowBytes * kRows;
    SwsContext *direct = CheckContext(src, format, swsFlags), *twinned = CheckContext(src, twin, swsFlags);
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(lumaBytes + 2 * chromaBytes + 2 * outBytes + 2 * rowBytes));
    bool agree = direct && twinned && buffer;
    if (agree) {
        uint8_t *y = buffer, *u = y + lumaBytes, *v = u + chromaBytes;
        uint8_t *outDirect = v + chromaBytes, *outTwin = outDirect + outBytes;
        uint8_t *mirrored = outTwin + outBytes, *reversed = mirrored + rowBytes;
        const uint8_t *planes[4] = {y, u, v, nullptr};
        const int steps[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
        uint8_t *outs[2][4] = {{outDirect}, {outTwin}};
        const int outSteps[4] = {int(rowBytes)};
        for (int call = 0; agree && call < kCalls; ++call) {
            FillCall(call, y, u, v);
            agree = sws_scale(direct, planes, steps, 0, kRows, outs[0], outSteps) == kRows &&
                    sws_scale(twinned, planes, steps, 0, kRows, outs[1], outSteps) == kRows;
            for (int r = 0; agree && r < kRows; ++r) {
                rowkernels::MirrorRow(outDirect + r * rowBytes, mirrored, kWidth, 3);
                rowkernels::MirrorRow(outTwin + r * rowBytes, reversed, int(rowBytes), 1);
                agree = std::memcmp(mirrored, reversed, rowBytes) == 0;
            }
        }
    }
    av_free(buffer);
    sws_freeContext(direct);
    sws_freeContext(twinned);
    return agree;
}

} // namespace

AVPixelFormat ByteReversedTwin(const SourcePicture &src, AVPixelFormat format, int swsFlags) {
    const AVPixelFormat twin = TwinOf(format);
    if (twin == AV_PIX_FMT_NONE || src.format != AV_PIX_FMT_YUV420P) return AV_PIX_FMT_NONE;
    const TwinVerdict key{src.format, format, SwsMatrixOf(src.colorSpace),
                          src.colorRange == AVCOL_RANGE_JPEG, swsFlags, false};
    std::lock_guard<std::mutex> guard(g_verdictsMutex);
    if (!g_verdicts) g_verdicts = new (std::nothrow) std::vector<TwinVerdict>;
    if (!g_verdicts) return AV_PIX_FMT_NONE;
    for (const TwinVerdict &v : *g_verdicts)
        if (v.srcFormat == key.srcFormat && v.format == key.format && v.matrix == key.matrix &&
            v.fullRange == key.fullRange && v.swsFlags == key.swsFlags)
            return v.agree ? twin : AV_PIX_FMT_NONE;
    TwinVerdict verdict = key;
    verdict.agree = TwinAgrees(src, format, twin, swsFlags);
    try {
        g_verdicts->push_back(verdict);
    } catch (...) {
        // Not kept: checked again next time.
    }
    return verdict.agree ? twin : AV_PIX_FMT_NONE;
}
