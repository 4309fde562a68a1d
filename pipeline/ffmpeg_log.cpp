#include "pipeline/ffmpeg_log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <cstdint>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_ffmpegLogLevel{AV_LOG_QUIET};

// FFmpeg's default message callback keeps only the low byte of a level, so a
// silenced message must stay below 256 and above the highest level a
// process can have asked for (AV_LOG_TRACE).
constexpr int kSilencingOffset = 128;
static_assert(AV_LOG_FATAL + kSilencingOffset > AV_LOG_TRACE, "silenced messages must pass every level");
static_assert(AV_LOG_TRACE + kSilencingOffset < 256, "silenced levels must keep within a byte");

const struct {
    const char *name;
    int level;
} kLevelNames[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE},
};

bool KnownLevel(int level) {
    for (const auto &n : kLevelNames)
        if (n.level == level) return true;
    return false;
}

} // namespace

bool ChooseFFmpegLogLevel(int level) {
    if (!KnownLevel(level)) return false;
    g_ffmpegLogLevel.store(level);
    return true;
}

int CurrentFFmpegLogLevel() {
    return g_ffmpegLogLevel.load();
}

bool ParseFFmpegLogLevel(const char *text, int *level) {
    if (!text) return false;
    for (const auto &n : kLevelNames) {
        if (std::strcmp(text, n.name) == 0) {
            *level = n.level;
            return true;
        }
    }
    return false;
}

int FFmpegLogOffset() {
    const int chosen = CurrentFFmpegLogLevel();
    if (chosen == AV_LOG_QUIET) return kSilencingOffset;
    // A message at level L passes where L + offset <= the process's level.
    // Levels past FFmpeg's own range say "all" or "none" as its ends do.
    int process = av_log_get_level();
    if (process > AV_LOG_TRACE) process = AV_LOG_TRACE;
    if (process < AV_LOG_QUIET) process = AV_LOG_QUIET;
    return process - chosen;
}

int ImageBufferSizeQuietly(AVPixelFormat format, int width, int height, int align) {
    // The same check av_image_get_buffer_size makes, with the offset.
    if (av_image_check_size2(unsigned(width), unsigned(height), INT64_MAX, format, FFmpegLogOffset(),
                             nullptr) < 0)
        return AVERROR(EINVAL);
    return av_image_get_buffer_size(format, width, height, align);
}
