// How much of FFmpeg's own messages the library's decoders let through. The
// host chooses it for the whole process; by default they say nothing. The
// choice reaches FFmpeg only through each codec context's own log level
// offset: FFmpeg's process-wide level and message callback belong to the
// host, which may use FFmpeg itself, and are never touched.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

// Applies an FFmpeg level (AV_LOG_QUIET to AV_LOG_TRACE) for contexts opened
// from now on; false (nothing changed) for any other value.
bool ChooseFFmpegLogLevel(int level);
int CurrentFFmpegLogLevel();

// Reads one of FFmpeg's level names: "quiet", "panic", "fatal", "error",
// "warning", "info", "verbose", "debug" or "trace". False, with *level
// untouched, for anything else.
bool ParseFFmpegLogLevel(const char *text, int *level);

// The log level offset for a decoder context opened now. Its messages then
// reach FFmpeg's message callback exactly when they are at or below the
// chosen level, measured against the process-wide level in force at the open
// (by default, printed on standard error). With "quiet" every message is
// moved past any level FFmpeg knows. FFmpeg never moves its panic messages.
int FFmpegLogOffset();

// av_image_get_buffer_size, without the line FFmpeg prints about a size it
// refuses (through a context of its own, outside any decoder) unless the host
// asked for messages: the host chooses the output size. The size, or a
// negative AVERROR.
int ImageBufferSizeQuietly(AVPixelFormat format, int width, int height, int align);
