/*
 * Reads test streams, decodes them with FFmpeg into reference pictures, reads and writes PNG
 * files, and runs programs under a chosen environment. For a reference, a file is cut into units,
 * the units before the first usable SPS are dropped, and each decoded frame goes through
 * ConvertFrame and ScaleToBuffer into an unpadded buffer. Codec contexts, frames, packets and
 * parsers sit in owning pointers, so early returns release them; demuxer contexts and the padded
 * image are released by hand. Readers and converters report failure by an empty result, the PNG
 * functions by a negative AVERROR code.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#ifndef VANTORDEC_TEST_DATA_DIR
#error "VANTORDEC_TEST_DATA_DIR must name the fixture directory"
#endif
#ifndef VANTORDEC_SAMPLES_DIR
#error "VANTORDEC_SAMPLES_DIR must name the sample directory"
#endif
#ifndef VANTORDEC_SHARED_STREAMS_DIR
#error "VANTORDEC_SHARED_STREAMS_DIR must name the shared stream directory"
#endif

namespace vtest {
namespace {

struct CodecContextFree {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ParserClose {
  void operator()(AVCodecParserContext *p) const { av_parser_close(p); }
};
struct SwsFree {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};
// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileClose {
  void operator()(FILE *f) const { fclose(f); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserClose>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using FilePtr = std::unique_ptr<FILE, FileClose>;

// libswscale's x86 YUV-to-RGB converters work in groups of eight pixels and,
// when a row of eight-pixel groups would not fit the destination stride, skip
// the last width % 8 pixels of every row instead. Scaling into rows padded to
// a multiple of 32 pixels (and 64 bytes) gets every pixel converted; the rows
// are packed afterwards.
constexpr int kScaleWidthAlign = 32;
constexpr int kScaleRowAlign = 64;

// All four formats keep their pixels in a single plane, which FillFrameFromPacked relies on when
// it fills only the first source pointer and stride.
bool IsPackedRgb(AVPixelFormat f) {
  return f == AV_PIX_FMT_RGB24 || f == AV_PIX_FMT_BGR24 || f == AV_PIX_FMT_RGBA ||
         f == AV_PIX_FMT_BGRA;
}

// Accepts a null codec, so callers can pass the result of avcodec_find_decoder straight in and
// test only the returned pointer.
CodecContextPtr OpenCodec(const AVCodec *codec) {
  if (!codec) return nullptr;
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return nullptr;
  // One thread avoids the output delay of frame threading, which matters because frames are handed
  // on with the index of the unit last sent. Like the flags below, it has to be set before
  // avcodec_open2.
  ctx->thread_count = 1;
  // The whole cropping window of the SPS, as `-flags unaligned` gives it: by
  // default FFmpeg leaves a left crop that would unalign its planes undone.
  if (codec->id == AV_CODEC_ID_H264) ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

PacketPtr PacketOf(const uint8_t *data, size_t size) {
  // av_new_packet takes an int and adds padding to it. Refusing larger sizes here keeps both the
  // cast and that addition in range.
  if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return nullptr;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt || av_new_packet(pkt.get(), static_cast<int>(size)) < 0) return nullptr;
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (size) memcpy(pkt->data, data, size);
  return pkt;
}

void AppendAccessUnit(const uint8_t *data, int size, std::vector<Bytes> *units) {
  Bytes unit;
  // A unit that begins with a three-byte start code gets one more zero in front: 00 00 01 67
  // becomes 00 00 00 01 67. Units that already have the four-byte form are copied unchanged.
  if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) unit.push_back(0);
  unit.insert(unit.end(), data, data + size);
  units->push_back(std::move(unit));
}

// Whether decoding may begin with this unit: it holds an SPS with no NAL
// unit that carries picture data (slices, partitions, the SVC/MVC prefix,
// auxiliary slices, slice extensions) before it.
bool OpensDecoding(const Bytes &unit) {
  // The order of the types decides: 9, 6, 7, 8, 5 returns true at the 7, while 9, 1, 7 returns
  // false at the 1. Types such as 6, 8 and 9 settle nothing.
  for (int type : NalTypes(unit)) {
    if (type == 7) return true;
    if ((type >= 1 && type <= 5) || type == 14 || (type >= 19 && type <= 21)) return false;
  }
  return false;
}

}  // namespace

// Converts a whole picture into a contiguous buffer of dstFormat, planes one
// after the other without padding. Empty on failure.
Bytes ScaleToBuffer(const uint8_t *const srcData[], const int srcStride[], int srcW, int srcH,
                    AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                    int swsFlags) {
  // Alignment 1 means no bytes between rows: a 150x100 BGR24 picture takes 150 * 3 * 100 = 45000
  // bytes. Invalid dimensions give a negative size and end the call here, and the width limit
  // keeps the rounding below from overflowing.
  const int size = av_image_get_buffer_size(dstFormat, dstW, dstH, 1);
  if (size <= 0 || dstW > INT32_MAX - kScaleWidthAlign) return {};
  SwsPtr sws(sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, swsFlags, nullptr,
                            nullptr, nullptr));
  if (!sws) return {};
  uint8_t *padded[4] = {nullptr};
  int paddedStride[4];
  // Only the buffer is widened; the picture is still scaled to dstW. An RGB24 width of 150 gets
  // rows of 160 pixels, 480 bytes, which the row alignment raises to 512.
  const int paddedW = FFALIGN(dstW, kScaleWidthAlign);
  if (av_image_alloc(padded, paddedStride, paddedW, dstH, dstFormat, kScaleRowAlign) < 0) {
    return {};
  }
  Bytes out;
  // out gets its size only after scaling has succeeded and is cleared if the packing copy fails.
  // Both failures therefore return an empty buffer, and every path from here still frees padded.
  if (sws_scale(sws.get(), srcData, srcStride, 0, srcH, padded, paddedStride) >= 0) {
    out.resize(static_cast<size_t>(size));
    if (av_image_copy_to_buffer(out.data(), size, padded, paddedStride, dstFormat, dstW, dstH,
                                1) < 0) {
      out.clear();
    }
  }
  // av_image_alloc puts all planes in one block that starts at the first pointer, so this frees
  // the whole image.
  av_freep(&padded[0]);
  return out;
}

namespace {


// The encoder takes RGB24 and RGBA; the B-first orders are swapped first.
AVPixelFormat PngFormatFor(AVPixelFormat format) {
  return (format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_BGR24) ? AV_PIX_FMT_RGB24
                                                                    : AV_PIX_FMT_RGBA;
}

int FillFrameFromPacked(AVFrame *frame, const uint8_t *pixels, int width, int height,
                        AVPixelFormat format) {
  // The caller's rows have no padding, so their stride is just width times bytes per pixel. The
  // frame's own rows may be longer, which is why even the same-format case copies row by row with
  // two strides.
  const int stride = av_image_get_linesize(format, width, 0);
  if (format == static_cast<AVPixelFormat>(frame->format)) {
    av_image_copy_plane(frame->data[0], frame->linesize[0], pixels, stride, stride, height);
    return 0;
  }
  // Source and destination have the same size and SWS_POINT does no filtering, so only the channel
  // order changes.
  SwsPtr sws(sws_getContext(width, height, format, width, height,
                            static_cast<AVPixelFormat>(frame->format), SWS_POINT, nullptr,
                            nullptr, nullptr));
  if (!sws) return AVERROR(ENOMEM);
  const uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
  const int srcStride[4] = {stride, 0, 0, 0};
  const int ret = sws_scale(sws.get(), src, srcStride, 0, height, frame->data, frame->linesize);
  // sws_scale returns a row count on success, which is turned into the 0 that callers expect.
  return ret < 0 ? ret : 0;
}

int EncodePng(const AVFrame *frame, Bytes *png) {
  CodecContextPtr enc(avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_PNG)));
  if (!enc) return AVERROR_ENCODER_NOT_FOUND;
  enc->width = frame->width;
  enc->height = frame->height;
  enc->pix_fmt = static_cast<AVPixelFormat>(frame->format);
  // The encoder is given a valid time base to open with; for a single still picture the value does
  // not affect the pixels.
  enc->time_base = AVRational{1, 25};
  int ret = avcodec_open2(enc.get(), enc->codec, nullptr);
  if (ret < 0) return ret;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return AVERROR(ENOMEM);
  if ((ret = avcodec_send_frame(enc.get(), frame)) < 0) return ret;
  // The null frame marks the end of input, so the encoder has to give out the packet for the one
  // picture instead of waiting for more.
  if ((ret = avcodec_send_frame(enc.get(), nullptr)) < 0) return ret;
  if ((ret = avcodec_receive_packet(enc.get(), pkt.get())) < 0) return ret;
  png->assign(pkt->data, pkt->data + pkt->size);
  return 0;
}

int WriteBytes(const std::string &path, const Bytes &data) {
  FilePtr file(fopen(path.c_str(), "wb"));
  // If errno were 0, AVERROR would give 0 and look like success, so EIO takes its place.
  if (!file) return AVERROR(errno ? errno : EIO);
  if (fwrite(data.data(), 1, data.size(), file.get()) != data.size()) return AVERROR(EIO);
  // Buffered data may reach the disk only in fclose, so its result has to be checked. Releasing
  // the pointer first prevents a second close by the deleter.
  FILE *raw = file.release();
  return fclose(raw) == 0 ? 0 : AVERROR(EIO);
}

}  // namespace

std::string FixturePath(const std::string &name) {
  return std::string(VANTORDEC_TEST_DATA_DIR) + "/" + name;
}

std::string SamplePath(const std::string &name) {
  return std::string(VANTORDEC_SAMPLES_DIR) + "/" + name;
}

std::string SharedStreamsDir() { return VANTORDEC_SHARED_STREAMS_DIR; }

std::string SharedStreamPath(const std::string &name) {
  const std::string path = std::string(VANTORDEC_SHARED_STREAMS_DIR) + "/" + name;
  // Opening the file is the test for its presence: a stream that cannot be opened gives an empty
  // string, whereas FixturePath and SamplePath build their paths without looking.
  std::ifstream probe(path, std::ios::binary);
  return probe.good() ? path : std::string();
}

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // The stream buffer iterators deliver raw bytes without skipping whitespace. The extra
  // parentheses keep this from being parsed as a function declaration.
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return data;
}

// The pointer given to onUnit leads into data or the parser's own buffer, so it is good only
// during the call and a callback must copy what it wants to keep. Units seen before a parse error
// have already been delivered, which is why the readers built on this drop their list when it
// returns false.
bool ParseFileUnits(const std::string &path, AVCodecID codec,
                    const std::function<void(const uint8_t *, int)> &onUnit) {
  Bytes data = ReadFile(path);
  if (data.empty()) return false;
  // The file's length is kept before the padding is added, so the loop never feeds padding bytes
  // as stream data.
  const size_t size = data.size();
  data.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);  // the parser reads a little past its input
  ParserPtr parser(av_parser_init(codec));
  CodecContextPtr ctx(avcodec_alloc_context3(avcodec_find_decoder(codec)));
  if (!parser || !ctx) return false;

  // Fed in pieces, as a host reading a file would; the parser buffers across
  // them and hands out whole units.
  constexpr size_t kChunk = 4096;
  size_t pos = 0;
  bool flushing = false;
  for (;;) {
    // If the parser takes each piece whole, a 10000-byte file is fed as 4096, 4096 and 1808 bytes,
    // then as empty input, which tells the parser to release what it still buffers.
    const size_t n = flushing ? 0 : std::min(kChunk, size - pos);
    uint8_t *out = nullptr;
    int outSize = 0;
    const int used = av_parser_parse2(parser.get(), ctx.get(), &out, &outSize,
                                      n ? data.data() + pos : nullptr, static_cast<int>(n),
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) return false;
    // The parser may stop inside a piece when a unit ends there. Advancing by used alone offers
    // the remaining bytes again in the next round.
    pos += static_cast<size_t>(used);
    if (outSize > 0) onUnit(out, outSize);
    // This test comes before flushing is set, so the call that takes the last bytes is always
    // followed by at least one flush, and flushing goes on until it yields nothing.
    if (flushing && outSize == 0) break;
    if (pos == size) flushing = true;
  }
  return true;
}

std::vector<Bytes> ReadAccessUnits(const std::string &path) {
  std::vector<Bytes> units;
  if (!ParseFileUnits(path, AV_CODEC_ID_H264,
                      [&](const uint8_t *unit, int size) { AppendAccessUnit(unit, size, &units); }))
    return {};
  return units;
}

// Packets are copied with no bitstream filter, so units from an MP4 file keep their length
// prefixes instead of start codes. A best video stream of another codec gives an empty list.
std::vector<Bytes> ReadDemuxedAccessUnits(const std::string &path) {
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return {};
  std::vector<Bytes> units;
  const int stream = avformat_find_stream_info(format, nullptr) < 0
                         ? -1
                         : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  PacketPtr pkt(av_packet_alloc());
  if (stream >= 0 && pkt && format->streams[stream]->codecpar->codec_id == AV_CODEC_ID_H264) {
    while (av_read_frame(format, pkt.get()) >= 0) {
      if (pkt->stream_index == stream) units.emplace_back(pkt->data, pkt->data + pkt->size);
      // Runs for packets of other streams too, since each successful read leaves a reference to
      // give back.
      av_packet_unref(pkt.get());
    }
  }
  avformat_close_input(&format);
  return units;
}

ReferencePicture ConvertFrame(const AVFrame &frame, AVPixelFormat dstFormat, int width,
                              int height) {
  ReferencePicture picture;
  picture.decodedWidth = frame.width;
  picture.decodedHeight = frame.height;
  picture.decodedFormat = static_cast<AVPixelFormat>(frame.format);
  // Zero keeps that dimension as decoded, each on its own: width 160 and height 0 turn a 352x288
  // frame into 160x288, while decodedWidth still says 352. If scaling fails, the picture is
  // returned with empty pixels, so the picture count still matches the frames.
  const int w = width ? width : frame.width;
  const int h = height ? height : frame.height;
  picture.pixels = ScaleToBuffer(frame.data, frame.linesize, frame.width, frame.height,
                                 picture.decodedFormat, w, h, dstFormat, SWS_FAST_BILINEAR);
  return picture;
}

void DecodeFrames(const std::vector<Bytes> &accessUnits,
                  const std::function<bool(const AVFrame &, size_t)> &onFrame) {
  CodecContextPtr dec = OpenCodec(avcodec_find_decoder(AV_CODEC_ID_H264));
  FramePtr frame(av_frame_alloc());
  if (!dec || !frame) return;
  for (size_t i = 0; i < accessUnits.size(); ++i) {
    PacketPtr pkt = PacketOf(accessUnits[i].data(), accessUnits[i].size());
    if (!pkt || avcodec_send_packet(dec.get(), pkt.get()) < 0) continue;
    // At most one frame is taken per unit and nothing is drained at the end, so pictures still
    // held for reordering are not reported. DecodeEveryFrame is the variant that delivers those as
    // well.
    if (avcodec_receive_frame(dec.get(), frame.get()) < 0) continue;
    // The frame is lent to the callback and released right after it, so the callback must convert
    // or copy it. Returning false ends the decoding.
    const bool more = onFrame(*frame, i);
    av_frame_unref(frame.get());
    if (!more) return;
  }
}

namespace {

// Sends every unit, takes every frame each releases and drains the decoder
// at the end; the decoder starts with the given reorder depth. The depth it
// ended with.
int DecodeWithDepth(const std::vector<Bytes> &accessUnits, int depth,
                    const std::function<bool(const AVFrame &, size_t)> &onFrame) {
  CodecContextPtr dec = OpenCodec(avcodec_find_decoder(AV_CODEC_ID_H264));
  FramePtr frame(av_frame_alloc());
  if (!dec || !frame) return 0;
  // has_b_frames is the number of pictures held back for reordering. It is set before the first
  // packet so that it already applies to the first output.
  dec->has_b_frames = depth;
  bool more = true;
  // The extra round with i equal to the unit count sends the null packet that starts draining.
  // Frames released there carry that index, one past the last unit.
  for (size_t i = 0; i <= accessUnits.size() && more; ++i) {
    if (i < accessUnits.size()) {
      PacketPtr pkt = PacketOf(accessUnits[i].data(), accessUnits[i].size());
      if (!pkt || avcodec_send_packet(dec.get(), pkt.get()) < 0) continue;
    } else if (avcodec_send_packet(dec.get(), nullptr) < 0) {
      break;
    }
    while (more && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      more = onFrame(*frame, i);
      av_frame_unref(frame.get());
    }
  }
  return dec->has_b_frames;
}

}  // namespace

void DecodeEveryFrame(const std::vector<Bytes> &accessUnits,
                      const std::function<bool(const AVFrame &, size_t)> &onFrame) {
  // The decoder may raise its reorder depth only after it has met reordered pictures, when earlier
  // ones are already out. The first pass only learns the final depth; the second starts with it,
  // and onFrame sees the second pass alone. The stream is therefore decoded twice.
  const int depth = DecodeWithDepth(accessUnits, 0, [](const AVFrame &, size_t) { return true; });
  DecodeWithDepth(accessUnits, depth, onFrame);
}

std::vector<ReferencePicture> ReferenceDecodeAll(const std::vector<Bytes> &accessUnits,
                                                 AVPixelFormat dstFormat, int width, int height) {
  // If no unit opens decoding, first reaches the end, the copied range is empty and the result has
  // no pictures.
  size_t first = 0;
  while (first < accessUnits.size() && !OpensDecoding(accessUnits[first])) ++first;
  std::vector<ReferencePicture> pictures;
  DecodeEveryFrame(std::vector<Bytes>(accessUnits.begin() + first, accessUnits.end()),
                   [&](const AVFrame &frame, size_t) {
                     pictures.push_back(ConvertFrame(frame, dstFormat, width, height));
                     return true;
                   });
  return pictures;
}

std::vector<ReferencePicture> ReferenceDecode(const std::vector<Bytes> &accessUnits,
                                              AVPixelFormat dstFormat, int width, int height) {
  size_t first = 0;
  while (first < accessUnits.size() && !OpensDecoding(accessUnits[first])) ++first;
  std::vector<ReferencePicture> pictures;
  // The copy starts at first, so the index passed with each frame counts from there and not from
  // the caller's list; the callback ignores it.
  DecodeFrames(std::vector<Bytes>(accessUnits.begin() + first, accessUnits.end()),
               [&](const AVFrame &frame, size_t) {
                 pictures.push_back(ConvertFrame(frame, dstFormat, width, height));
                 return true;
               });
  return pictures;
}

int WritePng(const std::string &path, const uint8_t *pixels, int width, int height,
             AVPixelFormat format) {
  // pixels must hold height rows of width pixels with no padding between them, since no stride is
  // passed in.
  if (!pixels || width <= 0 || height <= 0 || !IsPackedRgb(format)) return AVERROR(EINVAL);
  FramePtr frame(av_frame_alloc());
  if (!frame) return AVERROR(ENOMEM);
  frame->format = PngFormatFor(format);
  frame->width = width;
  frame->height = height;
  // The buffer is sized from format, width and height, so all three must be set before this call.
  int ret = av_frame_get_buffer(frame.get(), 0);
  if (ret < 0) return ret;
  if ((ret = FillFrameFromPacked(frame.get(), pixels, width, height, format)) < 0) return ret;
  Bytes png;
  if ((ret = EncodePng(frame.get(), &png)) < 0) return ret;
  return WriteBytes(path, png);
}

int ReadPng(const std::string &path, AVPixelFormat format, int *width, int *height,
            Bytes *pixels) {
  if (!width || !height || !pixels || !IsPackedRgb(format)) return AVERROR(EINVAL);
  const Bytes file = ReadFile(path);
  if (file.empty()) return AVERROR(ENOENT);
  CodecContextPtr dec = OpenCodec(avcodec_find_decoder(AV_CODEC_ID_PNG));
  PacketPtr pkt = PacketOf(file.data(), file.size());
  FramePtr frame(av_frame_alloc());
  if (!dec || !pkt || !frame) return AVERROR(ENOMEM);
  int ret = avcodec_send_packet(dec.get(), pkt.get());
  if (ret < 0) return ret;
  if ((ret = avcodec_receive_frame(dec.get(), frame.get())) < 0) return ret;
  Bytes out = ScaleToBuffer(frame->data, frame->linesize, frame->width, frame->height,
                            static_cast<AVPixelFormat>(frame->format), frame->width,
                            frame->height, format, SWS_POINT);
  // The caller's outputs are written only after this last check, so an error leaves them as they
  // were.
  if (out.empty()) return AVERROR(EINVAL);
  *width = frame->width;
  *height = frame->height;
  *pixels = std::move(out);
  return 0;
}

std::vector<int> NalTypes(const Bytes &accessUnit) {
  std::vector<int> types;
  const size_t n = accessUnit.size();
  for (size_t i = 0; i + 3 < n; ++i) {
    if (accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 1) {
      // The low five bits of the byte after the start code are the type: 0x67 gives 7 and 0x65
      // gives 5. A four-byte start code is matched from its second zero.
      types.push_back(accessUnit[i + 3] & 0x1f);
      // Together with the loop's own step this moves on to the header byte, so the start code is
      // not scanned again.
      i += 2;
    }
  }
  return types;
}

ProgramRun RunWithEnvironment(const std::vector<std::pair<const char *, const char *>> &settings,
                              const std::string &command) {
  static int runs = 0;
  const char *tmp = std::getenv("TMPDIR");
  // The process id and the running count keep output files apart between test processes and
  // between calls in one process.
  const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/program_run_" + std::to_string(getpid()) + "_" +
                           std::to_string(++runs);
  const std::string out = base + ".out", err = base + ".err";
  // The -u options remove values inherited from the test's own environment, so a setting with a
  // null value is really unset. An empty value still produces an assignment, which keeps "unset"
  // and "empty" distinct. env requires these options before the assignments.
  std::string line = "env -u VANTORDEC_LOCK_SCOPE -u VANTORDEC_THREADS -u VANTORDEC_SCALER -u VANTORDEC_FFMPEG_LOG";
  for (const auto &s : settings)
    if (s.second) line += std::string(" ") + s.first + "='" + s.second + "'";
  // The command is inserted as it is and read by the shell, so a path in it has to be quoted by
  // the caller, as RunProbe does.
  line += " " + command + " >'" + out + "' 2>'" + err + "'";
  ProgramRun r;
  // On POSIX this is the wait status, not the bare exit code: a program that exits with 1 gives
  // 256, and only 0 reads the same in both.
  r.status = std::system(line.c_str());
  const Bytes o = ReadFile(out), e = ReadFile(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

}  // namespace vtest
