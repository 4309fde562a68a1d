/*
 * Cuts streams into units and decodes them with FFmpeg alone, to give tests a result to compare
 * with. Raw streams go through ParseFileUnits, containers through the demuxer and, where needed, a
 * bitstream filter. ReferenceDecodeCodec passes over units until OpensDecoding accepts one, then
 * sends that unit and the rest to one decoder in order. The container reader uses the same header
 * test to decide whether its first packet needs the container's headers.
 */
#include "tests/support/codec_units.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vtest {
namespace {

struct Free {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
  void operator()(AVFrame *f) const { av_frame_free(&f); }
  void operator()(AVPacket *p) const { av_packet_free(&p); }
  void operator()(AVCodecParserContext *p) const { av_parser_close(p); }
  void operator()(AVBSFContext *b) const { av_bsf_free(&b); }
};
template <typename T> using Ptr = std::unique_ptr<T, Free>;

// Offsets of the start codes (00 00 01) of data, at their first zero.
template <typename Visit> void ForEachStartCode(const Bytes &data, Visit visit) {
  // The bound keeps one byte after the start code, so the index i + 3 given to visit can be read;
  // a 4-byte unit is tried only at i = 0. A visit that returns false ends the scan.
  for (size_t i = 0; i + 3 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && !visit(i + 3)) return;
}

bool OpensDecoding(const Bytes &unit, AVCodecID codec) {
  bool opens = codec == AV_CODEC_ID_MJPEG;
  if (codec == AV_CODEC_ID_HEVC) {
    ForEachStartCode(unit, [&](size_t h) {
      // The type is the six bits below the top bit of the first header byte: 0x40 gives 32 (VPS)
      // and 0x42 gives 33 (SPS).
      const int type = (unit[h] >> 1) & 0x3F;
      if (type == 32 || type == 33) opens = true;
      // Types up to 31 are slice data, so meeting one before a parameter set ends the scan with
      // opens still false. Other types above 31, such as a delimiter, are passed over.
      return !opens && type > 31;
    });
  } else if (codec == AV_CODEC_ID_MPEG4) {
    ForEachStartCode(unit, [&](size_t h) {
      if (unit[h] >= 0x20 && unit[h] <= 0x2F) opens = true;
      return !opens;
    });
  }
  return opens;
}

bool HasVol(const Bytes &unit) { return OpensDecoding(unit, AV_CODEC_ID_MPEG4); }

}  // namespace

std::vector<Bytes> ReadCodecUnits(const std::string &path, AVCodecID codec) {
  std::vector<Bytes> units;
  if (!ParseFileUnits(path, codec, [&](const uint8_t *unit, int size) { units.emplace_back(unit, unit + size); }))
    return {};
  return units;
}

std::vector<Bytes> ReadContainerUnits(const std::string &path, AVCodecID *codec) {
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return {};
  std::vector<Bytes> units;
  // Either failure leaves a negative index, which skips the reading but still reaches
  // avformat_close_input.
  const int index = avformat_find_stream_info(format, nullptr) < 0
                        ? -1
                        : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  Ptr<AVPacket> pkt(av_packet_alloc());
  Ptr<AVBSFContext> bsf;
  if (index >= 0 && pkt) {
    const AVCodecParameters *par = format->streams[index]->codecpar;
    *codec = par->codec_id;
    // An hvcC record starts with version byte 1 and means length-prefixed packets; Annex B headers
    // start with a zero byte and need no filter.
    const bool lengthPrefixed = par->codec_id == AV_CODEC_ID_HEVC && par->extradata_size > 0 &&
                                par->extradata[0] == 1;
    if (lengthPrefixed) {
      AVBSFContext *b = nullptr;
      if (av_bsf_alloc(av_bsf_get_by_name("hevc_mp4toannexb"), &b) == 0) {
        bsf.reset(b);
        avcodec_parameters_copy(b->par_in, par);
        b->time_base_in = format->streams[index]->time_base;
        // The filter reads par_in and time_base_in while it initialises, so both are filled in
        // before this call.
        if (av_bsf_init(b) < 0) bsf.reset();
      }
    }
    const Bytes extradata(par->extradata, par->extradata + par->extradata_size);
    auto take = [&](AVPacket *p) {
      Bytes unit(p->data, p->data + p->size);
      // Only the first unit can get the headers, and only if it lacks a VOL of its own, so they
      // are not doubled.
      if (units.empty() && par->codec_id == AV_CODEC_ID_MPEG4 && !HasVol(unit))
        unit.insert(unit.begin(), extradata.begin(), extradata.end());
      units.push_back(std::move(unit));
    };
    while (av_read_frame(format, pkt.get()) >= 0) {
      if (pkt->stream_index != index) {
        av_packet_unref(pkt.get());
        continue;
      }
      if (!bsf) {
        take(pkt.get());
        av_packet_unref(pkt.get());
        continue;
      }
      // A successful send takes over the packet's data and leaves pkt blank for the receive loop.
      // After a failed send the data is still ours and must be released here.
      if (av_bsf_send_packet(bsf.get(), pkt.get()) < 0) av_packet_unref(pkt.get());
      while (av_bsf_receive_packet(bsf.get(), pkt.get()) == 0) {
        take(pkt.get());
        av_packet_unref(pkt.get());
      }
    }
  }
  avformat_close_input(&format);
  return units;
}

std::vector<ReferencePicture> ReferenceDecodeCodec(const std::vector<Bytes> &units, AVCodecID codec,
                                                   AVPixelFormat dstFormat, int width, int height,
                                                   int lowres) {
  std::vector<ReferencePicture> pictures;
  const AVCodec *decoder = avcodec_find_decoder(codec);
  Ptr<AVCodecContext> dec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  Ptr<AVFrame> frame(av_frame_alloc());
  Ptr<AVPacket> pkt(av_packet_alloc());
  if (!dec || !frame || !pkt) return {};
  dec->thread_count = 1;
  dec->lowres = lowres;
  if (avcodec_open2(dec.get(), decoder, nullptr) < 0) return {};
  auto receive = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      pictures.push_back(ConvertFrame(*frame, dstFormat, width, height));
      av_frame_unref(frame.get());
    }
  };
  bool open = false;
  for (const Bytes &unit : units) {
    // Once open is true the test is no longer made, so later units without headers are sent too.
    if (!open && !(open = OpensDecoding(unit, codec))) continue;
    if (av_new_packet(pkt.get(), int(unit.size())) < 0) return {};
    std::copy(unit.begin(), unit.end(), pkt->data);
    avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    receive();
  }
  // A null packet starts draining, which releases the pictures the decoder still holds for
  // reordering.
  avcodec_send_packet(dec.get(), nullptr);
  receive();
  return pictures;
}

}  // namespace vtest
