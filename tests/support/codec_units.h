// Units and reference pictures of the other camera codecs (H.265, Motion
// JPEG, MPEG-4 Part 2), straight from FFmpeg, never through the library.
#ifndef VANTORDEC_TESTS_SUPPORT_CODEC_UNITS_H
#define VANTORDEC_TESTS_SUPPORT_CODEC_UNITS_H

#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vtest {

// A raw elementary stream split as a host would, with libavcodec's parser for
// the codec (H.265 access units, JPEG pictures, MPEG-4 VOPs), flushed at the
// end. Empty on failure.
std::vector<Bytes> ReadCodecUnits(const std::string &path, AVCodecID codec);

// The packets of a container's first video stream as libavformat gives them,
// in the form the decoding members take: H.265 in MP4/Matroska through
// hevc_mp4toannexb; a stream whose headers are only in the container (an
// MPEG-4 VOL, say) gets them in front of its first packet. *codec receives
// the stream's codec. Empty on failure.
std::vector<Bytes> ReadContainerUnits(const std::string &path, AVCodecID *codec);

// Every picture of the units as FFmpeg gives them, converted as ConvertFrame
// does: a fresh single-threaded decoder of the codec, each unit sent and
// every frame it releases taken, drained at the end. Units before the first
// that may open decoding (H.265: a VPS or SPS with no slice data in front;
// MPEG-4: a VOL header; JPEG: any) are skipped. lowres: FFmpeg's reduced
// decoding level of the decoder (0 whole).
std::vector<ReferencePicture> ReferenceDecodeCodec(const std::vector<Bytes> &units, AVCodecID codec,
                                                   AVPixelFormat dstFormat, int width, int height, int lowres = 0);

}  // namespace vtest

#endif  // VANTORDEC_TESTS_SUPPORT_CODEC_UNITS_H
