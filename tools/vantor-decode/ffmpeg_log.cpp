/*
 * Keeps the latest FFmpeg error text per thread through one log callback, then hands each message
 * to FFmpeg's default printer.
 */
#include "ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>

namespace {

thread_local std::string t_lastError;

void OnFFmpegMessage(void *avcl, int level, const char *fmt, va_list args) {
    if (level <= AV_LOG_ERROR) {
        char line[512];
        // Formatting uses up a va_list, and args is still needed by the default callback below.
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(line, sizeof line, fmt, copy);
        va_end(copy);
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        // A message of line ends alone leaves the earlier reason in place.
        if (!text.empty()) t_lastError = text;
    }
    av_log_default_callback(avcl, level, fmt, args); // prints only what the level lets through
}

} // namespace

void CatchFFmpegMessages(bool show) {
    av_log_set_level(show ? AV_LOG_INFO : AV_LOG_QUIET);
    av_log_set_callback(OnFFmpegMessage);
}

std::string LastFFmpegError() { return t_lastError; }

void ForgetFFmpegError() { t_lastError.clear(); }
