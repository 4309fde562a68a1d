// The picture a conversion reads, and the conversion context kept for it.
#pragma once

#include "pipeline/decode_context.h"

#include <cstddef>

// The planes a picture is converted from: the decoder's frame, the filter's
// own planes, or the plane copy the filter worked on in place.
struct SourcePicture {
    const uint8_t *data[4];
    int linesize[4];
    int width, height;
    AVPixelFormat format;
    AVColorSpace colorSpace;
    AVColorRange colorRange;
};

// The planes and size of a picture with the colours it is converted with
// (ColoursForConversion).
SourcePicture SourceOf(const AVFrame *planes, int width, int height, AVPixelFormat format,
                       AVColorSpace space, AVColorRange range);

// The context's conversion context for src rows of the source converted to
// dstRows rows of the output on `threads` threads, made only when that
// differs from the last conversion's. A change of colours makes a fresh
// context rather than re-applying details to the kept one, so every picture
// is converted exactly as a context made for it alone would. Null if none can
// be made. The output is in the context's output format, or in dstFormat
// when one is given.
SwsContext *ConversionContext(DecodeContext *ctx, const SourcePicture &src, int srcRows, int dstRows,
                              int threads = 1, AVPixelFormat dstFormat = AV_PIX_FMT_NONE);

// Converts `rows` rows of src from row `first` on, as a picture of its own,
// into rows `step` bytes apart from dst. 1 or -1.
int ConvertRows(SwsContext *sws, const SourcePicture &src, int first, int rows, uint8_t *dst, ptrdiff_t step);
