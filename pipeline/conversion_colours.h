// The pixel format, matrix and range a picture is handed to libswscale with.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

struct ConversionColours {
    AVPixelFormat format;
    AVColorSpace space;
    AVColorRange range;
};

// What a picture of the decoder's format and signalled colours is converted
// as. The full-range yuvj formats become their plain twins with full range:
// libswscale converts them to the same bytes, and does not warn about a
// "deprecated pixel format" through FFmpeg's messages, which no per-context
// setting of libswscale can keep off the host's standard error. Every other
// format is kept with the colours it signals.
ConversionColours ColoursForConversion(AVPixelFormat format, AVColorSpace space, AVColorRange range);

// libswscale's matrix for a signalled one (SWS_CS_DEFAULT, BT.601, for
// streams that say nothing or name one of the BT.601 forms).
int SwsMatrixOf(AVColorSpace space);

// Makes a fresh conversion context follow the matrix and range the picture
// signals. A picture that signals neither another matrix nor full range
// keeps libswscale's defaults untouched.
void FollowSignalledColours(SwsContext *sws, AVColorSpace space, AVColorRange range);
