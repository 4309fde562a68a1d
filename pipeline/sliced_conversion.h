// Conversions whose rows libswscale shares out among threads of its own.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

// A conversion context like sws_getContext's with the SWS_* scaling `flags`, whose
// conversions split the output rows among `threads` threads. Null if none can
// be made.
SwsContext *NewSlicedConversion(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                                int dstHeight, AVPixelFormat dstFormat, int flags, int threads);

// Converts the whole source picture into the rows `dstStep` bytes apart from
// dst (a negative step writes them upwards) on the context's threads. The
// planes are borrowed for the call. 1 or -1.
int ConvertSliced(SwsContext *sws, const uint8_t *const srcData[4], const int srcLinesize[4],
                  int srcWidth, int srcHeight, AVPixelFormat srcFormat, uint8_t *dst,
                  int dstStep, int dstWidth, int dstHeight, AVPixelFormat dstFormat);
