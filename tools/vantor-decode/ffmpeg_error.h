/*
 * Turns FFmpeg error codes into text; unknown codes still get av_strerror's generic message.
 */
#ifndef VANTOR_DECODE_FFMPEG_ERROR_H
#define VANTOR_DECODE_FFMPEG_ERROR_H

#include <string>

extern "C" {
#include <libavutil/error.h>
}

inline std::string FFmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

#endif
