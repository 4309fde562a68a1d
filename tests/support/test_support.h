// Helpers shared by the test suites: fixture paths, an access-unit splitter,
// an independent reference decoder, PNG writing and reading, and NAL unit
// inspection. Everything here goes straight to FFmpeg, never through the
// library, so the library can be checked against it.
#ifndef VANTORDEC_TESTS_SUPPORT_TEST_SUPPORT_H
#define VANTORDEC_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace vtest {

using Bytes = std::vector<uint8_t>;

// The project's own fixtures: VANTORDEC_TEST_DATA_DIR "/" name.
std::string FixturePath(const std::string &name);

// The bundled sample clips: VANTORDEC_SAMPLES_DIR "/" name.
std::string SamplePath(const std::string &name);

// A shared conformance stream (VANTORDEC_SHARED_STREAMS_DIR "/" name), or ""
// when the file is not there, so callers can skip with a message.
std::string SharedStreamPath(const std::string &name);

// The folder the shared conformance streams are looked for in, for the
// message of a test that skips because one is missing.
std::string SharedStreamsDir();

// The whole file; empty on failure.
Bytes ReadFile(const std::string &path);

// Cuts a file into the units libavcodec's parser for codec finds in it (fed
// in pieces as a host reading the file would, flushed at the end), each
// handed to onUnit. False on failure.
bool ParseFileUnits(const std::string &path, AVCodecID codec,
                    const std::function<void(const uint8_t *, int)> &onUnit);

// Splits an Annex B file into access units as a host would, with
// libavcodec's H.264 parser (flushed at the end). An access unit that begins
// with a three-byte start code gets a leading zero byte, so every unit
// begins 00 00 00 01. Empty on failure.
std::vector<Bytes> ReadAccessUnits(const std::string &path);

// The packets of the first H.264 video stream of a container file (MPEG-TS
// and the like) as libavformat's demuxer gives them, unchanged: for a TS,
// one Annex B access unit each. Empty on failure.
std::vector<Bytes> ReadDemuxedAccessUnits(const std::string &path);

struct ReferencePicture {
  int decodedWidth = 0, decodedHeight = 0;
  AVPixelFormat decodedFormat = AV_PIX_FMT_NONE;
  Bytes pixels;  // width*height*bpp, rows packed top-down
};

// Decodes as the library is meant to, without its code: access units before
// the first that holds an SPS with only NAL units without picture data in
// front of it (not slices 1-5, 14, 19-21) are skipped; then each unit gets
// one avcodec_send_packet and at most one avcodec_receive_frame on a fresh single-threaded H.264 decoder, and each
// frame is converted straight from the decoder's planes with
// SWS_FAST_BILINEAR to width x height in dstFormat (0 x 0: the decoded
// size). Pictures held back by the decoder at the end are not flushed. A unit
// the decoder rejects records nothing. dstFormat may be any format libswscale
// writes; planar ones are stored plane after plane without padding.
// The conversion writes into rows padded to a multiple of 32 pixels and packs
// them afterwards: into rows of exactly width * bpp bytes, libswscale's x86
// YUV-to-RGB path leaves the last width % 8 pixels of each row unwritten.
std::vector<ReferencePicture> ReferenceDecode(const std::vector<Bytes> &accessUnits,
                                              AVPixelFormat dstFormat, int width, int height);

// Decodes each access unit with one avcodec_send_packet and at most one
// avcodec_receive_frame on a fresh single-threaded H.264 decoder, handing
// every frame (and the index of the unit that gave it) to onFrame, which
// returns false to stop. Units the decoder rejects give nothing.
void DecodeFrames(const std::vector<Bytes> &accessUnits,
                  const std::function<bool(const AVFrame &, size_t)> &onFrame);

// Every picture a stream holds, in output order, with nothing lost to late
// reordering: each unit is sent and every frame it releases is taken, the
// decoder is drained at the end, and it starts with the reorder depth that a
// first pass over the whole stream ended with, so no picture arrives after
// the decoder has moved past it.
void DecodeEveryFrame(const std::vector<Bytes> &accessUnits,
                      const std::function<bool(const AVFrame &, size_t)> &onFrame);

// ReferenceDecode's gate and conversion over DecodeEveryFrame's pictures.
std::vector<ReferencePicture> ReferenceDecodeAll(const std::vector<Bytes> &accessUnits,
                                                 AVPixelFormat dstFormat, int width, int height);

// A whole picture converted with sws_getContext(swsFlags) into packed rows of
// dstFormat (planes one after the other), through rows padded as
// ReferenceDecode's are. Empty on failure.
Bytes ScaleToBuffer(const uint8_t *const srcData[], const int srcStride[], int srcW, int srcH,
                    AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                    int swsFlags);

// One frame converted as ReferenceDecode converts it.
ReferencePicture ConvertFrame(const AVFrame &frame, AVPixelFormat dstFormat, int width, int height);

// Writes packed RGB24/BGR24/RGBA/BGRA rows (top-down, no gap) as PNG with
// FFmpeg's PNG encoder. 0 on success, a negative AVERROR otherwise.
int WritePng(const std::string &path, const uint8_t *pixels, int width, int height,
             AVPixelFormat format);

// Reads a PNG with FFmpeg's PNG decoder and converts it to packed
// RGB24/BGR24/RGBA/BGRA rows (top-down, no gap). 0 on success, a negative
// AVERROR otherwise (then the outputs are untouched).
int ReadPng(const std::string &path, AVPixelFormat format, int *width, int *height,
            Bytes *pixels);

// NAL unit types (low five bits of the header byte) in order of appearance,
// for four- and three-byte start codes alike.
std::vector<int> NalTypes(const Bytes &accessUnit);

// One run of a program: its status as std::system gives it, and what it
// wrote to standard output and standard error.
struct ProgramRun {
  int status;
  std::string out, err;
};

// Runs the shell command line command with the library's environment
// variables (VANTORDEC_LOCK_SCOPE, _THREADS, _SCALER, _FFMPEG_LOG) unset,
// then set as settings give them (NAME and VALUE; a null value stays unset).
ProgramRun RunWithEnvironment(const std::vector<std::pair<const char *, const char *>> &settings,
                              const std::string &command);

}  // namespace vtest

#endif  // VANTORDEC_TESTS_SUPPORT_TEST_SUPPORT_H
