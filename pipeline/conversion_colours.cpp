/*
 * Translates the colours a decoded picture signals into libswscale's terms. ColoursForConversion
 * settles format and range first, and FollowSignalledColours then sets up a context made for that
 * format, taking its matrix from SwsMatrixOf.
 */
#include "pipeline/conversion_colours.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// The limited-range twin of a full-range yuvj format; AV_PIX_FMT_NONE for
// any other format.
AVPixelFormat PlainTwinOf(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return AV_PIX_FMT_NONE;
    }
}

} // namespace

ConversionColours ColoursForConversion(AVPixelFormat format, AVColorSpace space, AVColorRange range) {
    const AVPixelFormat twin = PlainTwinOf(format);
    // A yuvj picture is full range whatever its frame says: libswscale has
    // always converted it so.
    if (twin != AV_PIX_FMT_NONE) return {twin, space, AVCOL_RANGE_JPEG};
    return {format, space, range};
}

int SwsMatrixOf(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;
    }
}

void FollowSignalledColours(SwsContext *sws, AVColorSpace space, AVColorRange range) {
    const int matrix = SwsMatrixOf(space);
    // BT.601 without full range is what a new context already does, so nothing is set.
    if (matrix == SWS_CS_DEFAULT && range != AVCOL_RANGE_JPEG) return;
    int *inverse, *table, srcRange, dstRange, brightness, contrast, saturation;
    // The current settings are read first because the setter takes them all at once; those not
    // being changed are handed back as they were. If they cannot be read, the context keeps its
    // defaults.
    if (sws_getColorspaceDetails(sws, &inverse, &srcRange, &table, &dstRange, &brightness,
                                 &contrast, &saturation) < 0)
        return;
    // The range is only ever raised to full; otherwise the context's own value stays.
    if (range == AVCOL_RANGE_JPEG) srcRange = 1;
    sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), srcRange, table, dstRange,
                             brightness, contrast, saturation);
}
