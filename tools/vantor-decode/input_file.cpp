#include "input_file.h"

#include "codec_choice.h"
#include "ffmpeg_log.h"

#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// The first video stream of a codec the library decodes, preferring the one
// FFmpeg itself would pick.
int FindDecodableStream(AVFormatContext *format) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && DecodableCodec(format->streams[best]->codecpar->codec_id)) return best;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && DecodableCodec(par->codec_id)) return int(i);
    }
    return -1;
}

std::string ListStreams(const AVFormatContext *format) {
    std::string list;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        const char *type = av_get_media_type_string(par->codec_type);
        if (!list.empty()) list += ", ";
        list += std::string(type ? type : "data") + " " + avcodec_get_name(par->codec_id);
    }
    return list.empty() ? "none" : list;
}

// Length-prefixed NAL units (mp4, mkv, mov) become Annex B; the filter lets
// data that already is Annex B through, so it runs on every input.
// The parameter sets of an hvcC record as Annex B units, when its NAL unit
// lengths are four bytes (else false: the bitstream filter handles it).
bool ReadHvcc(const uint8_t *extra, int size, std::string *units) {
    if (size < 23 || extra[0] != 1 || (extra[21] & 3) != 3) return false;
    int at = 23;
    for (int arrays = extra[22]; arrays > 0; --arrays) {
        if (at + 3 > size) return false;
        int count = extra[at + 1] << 8 | extra[at + 2];
        at += 3;
        for (; count > 0; --count) {
            if (at + 2 > size) return false;
            const int length = extra[at] << 8 | extra[at + 1];
            at += 2;
            if (at + length > size) return false;
            units->append("\0\0\0\1", 4);
            units->append(reinterpret_cast<const char *>(extra + at), size_t(length));
            at += length;
        }
    }
    return true;
}

// Four-byte NAL unit lengths become start codes, in place; the first packet
// gets hvcC's parameter sets in front. False for lengths that run past the
// packet.
bool MakeHevcAnnexB(InputFile *in) {
    AVPacket *pkt = in->packet;
    for (size_t at = 0; at < size_t(pkt->size);) {
        if (at + 4 > size_t(pkt->size)) return false;
        uint8_t *p = pkt->data + at;
        const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (length == 0 || length > size_t(pkt->size) - at - 4) return false;
        p[0] = p[1] = p[2] = 0;
        p[3] = 1;
        at += 4 + length;
    }
    if (in->headersGiven) return true;
    in->headersGiven = true;
    const std::string &ps = in->hevcParameterSets;
    const int size = pkt->size;
    if (ps.empty()) return true;
    if (av_grow_packet(pkt, int(ps.size())) < 0) return false;
    std::memmove(pkt->data + ps.size(), pkt->data, size_t(size));
    std::memcpy(pkt->data, ps.data(), ps.size());
    return true;
}

int OpenAnnexBFilter(InputFile *in, std::string *error) {
    const AVCodecParameters *par = in->format->streams[in->streamIndex]->codecpar;
    in->hevcLengthPrefixed = in->codec == AV_CODEC_ID_HEVC &&
                             ReadHvcc(par->extradata, par->extradata_size, &in->hevcParameterSets);
    const char *name = in->hevcLengthPrefixed ? "null" : AnnexBFilterName(in->codec);
    const AVBitStreamFilter *filter = av_bsf_get_by_name(name);
    if (!filter) {
        *error = std::string("FFmpeg has no ") + name + " bitstream filter";
        return AVERROR_BSF_NOT_FOUND;
    }
    int ret = av_bsf_alloc(filter, &in->toAnnexB);
    if (ret < 0) {
        *error = "cannot make the bitstream filter: " + FFmpegErrorText(ret);
        return ret;
    }
    const AVStream *stream = in->format->streams[in->streamIndex];
    ret = avcodec_parameters_copy(in->toAnnexB->par_in, stream->codecpar);
    if (ret >= 0) {
        in->toAnnexB->time_base_in = stream->time_base;
        ret = av_bsf_init(in->toAnnexB);
    }
    if (ret < 0) *error = "cannot start the bitstream filter: " + FFmpegErrorText(ret);
    return ret;
}

// The demuxer reads standard input through a context of ours, which says
// afterwards whether any byte came.
int OpenStandardInput(InputFile *in) {
    int ret = avio_open2(&in->pipe, "pipe:0", AVIO_FLAG_READ, nullptr, nullptr);
    if (ret < 0) return ret;
    in->format = avformat_alloc_context();
    if (!in->format) return AVERROR(ENOMEM);
    in->format->pb = in->pipe;
    return 0;
}

int OpenDemuxer(InputFile *in, const char *path, std::string *error) {
    // FFmpeg's name for standard input, as its own tools take "-".
    const bool standardInput = std::strcmp(path, "-") == 0;
    in->fromPipe = standardInput;
    std::error_code ec;
    if (!standardInput && std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 &&
        !ec) {
        in->empty = true;
        *error = std::string(path) + ": the file is empty";
        return AVERROR_INVALIDDATA;
    }
    ForgetFFmpegError();
    // As FFmpeg's own tools open their inputs: a transport stream's programs
    // are all scanned, which also gives its timestamps and rate as they see them.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    int ret = 0;
    if (standardInput) {
        ret = OpenStandardInput(in);
        if (ret < 0) {
            av_dict_free(&options);
            *error = "cannot open standard input: " + FFmpegErrorText(ret);
            return ret;
        }
        path = "standard input";
    }
    ret = avformat_open_input(&in->format, standardInput ? "pipe:0" : path, nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        if (standardInput && in->pipe->bytes_read == 0) {
            in->empty = true;
            *error = "standard input is empty";
            return ret;
        }
        *error = std::string("cannot open ") + path + ": " + FFmpegErrorText(ret);
        // FFmpeg's own reason says more than its error code ("moov atom not found").
        const std::string reason = LastFFmpegError();
        if (!reason.empty()) *error += " (" + reason + ")";
        else if (ret == AVERROR_INVALIDDATA) *error += " (not a media file FFmpeg reads)";
        return ret;
    }
    ret = avformat_find_stream_info(in->format, nullptr);
    if (ret < 0) {
        *error = std::string("cannot read the streams of ") + path + ": " + FFmpegErrorText(ret);
        return ret;
    }
    in->streamIndex = FindDecodableStream(in->format);
    if (in->streamIndex < 0) {
        *error = std::string(path) + ": no video stream of a codec vantordec decodes (H.264, H.265, " +
                 "Motion JPEG, MPEG-4 Part 2); streams: " + ListStreams(in->format);
        return AVERROR_STREAM_NOT_FOUND;
    }
    in->codec = in->format->streams[in->streamIndex]->codecpar->codec_id;
    for (unsigned i = 0; i < in->format->nb_streams; ++i)
        if (int(i) != in->streamIndex) in->format->streams[i]->discard = AVDISCARD_ALL;
    return 0;
}

// Feeds the filter the next packet of the stream, or its end.
int FeedFilter(InputFile *in) {
    if (in->demuxerDone) return AVERROR_EOF;
    for (;;) {
        const int ret = av_read_frame(in->format, in->packet);
        if (ret == AVERROR_EOF) {
            in->demuxerDone = true;
            return av_bsf_send_packet(in->toAnnexB, nullptr);
        }
        if (ret < 0) {
            // The rest cannot be read (a file cut short mid-recording): what
            // came before is decoded, and the run says why it ended.
            in->endedEarly = FFmpegErrorText(ret);
            in->demuxerDone = true;
            return av_bsf_send_packet(in->toAnnexB, nullptr);
        }
        if (in->packet->stream_index == in->streamIndex)
            return av_bsf_send_packet(in->toAnnexB, in->packet); // takes the packet's data
        av_packet_unref(in->packet);
    }
}

} // namespace

int OpenInputFile(InputFile *in, const char *path, std::string *error) {
    in->packet = av_packet_alloc();
    if (!in->packet) {
        *error = "out of memory";
        return AVERROR(ENOMEM);
    }
    int ret = OpenDemuxer(in, path, error);
    if (ret >= 0) ret = OpenAnnexBFilter(in, error);
    if (ret < 0) CloseInputFile(in);
    return ret;
}

// An MPEG-4 stream whose VOL header the container keeps apart (MP4, some
// AVI) gets it in front of its first packet: the member starts decoding at
// a VOL.
int GiveHeaders(InputFile *in) {
    if (in->headersGiven || in->codec != AV_CODEC_ID_MPEG4) return 0;
    in->headersGiven = true;
    const AVCodecParameters *par = in->format->streams[in->streamIndex]->codecpar;
    AVPacket *pkt = in->packet;
    if (par->extradata_size <= 0 || HasVolHeader(pkt->data, size_t(pkt->size))) return 0;
    const int size = pkt->size;
    const int ret = av_grow_packet(pkt, par->extradata_size);
    if (ret < 0) return ret;
    std::memmove(pkt->data + par->extradata_size, pkt->data, size_t(size));
    std::memcpy(pkt->data, par->extradata, size_t(par->extradata_size));
    return 0;
}

int ReadAccessUnit(InputFile *in, std::string *error) {
    av_packet_unref(in->packet);
    for (;;) {
        int ret = av_bsf_receive_packet(in->toAnnexB, in->packet);
        if (ret >= 0 && in->hevcLengthPrefixed) {
            // A packet whose lengths run past its end is dropped, as the
            // bitstream filter drops one.
            if (MakeHevcAnnexB(in)) {
                ++in->accessUnits;
                return 1;
            }
            ++in->damagedPackets;
            av_packet_unref(in->packet);
            continue;
        }
        if (ret >= 0) {
            ret = GiveHeaders(in);
            if (ret < 0) {
                *error = "cannot hand over the stream's headers: " + FFmpegErrorText(ret);
                return ret;
            }
            ++in->accessUnits;
            return 1;
        }
        if (ret == AVERROR_EOF) return 0;
        if (ret != AVERROR(EAGAIN)) {
            // The filter drops a packet whose NAL unit lengths run past its
            // end (the last packet of a file cut short); the next goes on.
            ++in->damagedPackets;
            continue;
        }
        ret = FeedFilter(in);
        if (ret == AVERROR_EOF) return 0;
        if (ret < 0) {
            if (error->empty()) *error = "cannot turn the stream into Annex B: " + FFmpegErrorText(ret);
            return ret;
        }
    }
}

bool PacketIsDiscarded(const InputFile *in) { return (in->packet->flags & AV_PKT_FLAG_DISCARD) != 0; }

double InputProgress(const InputFile *in) {
    const AVFormatContext *format = in->format;
    if (format->duration <= 0 || format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return -1;
    const AVStream *stream = format->streams[in->streamIndex];
    const int64_t ts = in->packet->dts != AV_NOPTS_VALUE ? in->packet->dts : in->packet->pts;
    if (ts == AV_NOPTS_VALUE) return -1;
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const double seconds = double(ts - start) * av_q2d(stream->time_base);
    const double fraction = seconds / (double(format->duration) / AV_TIME_BASE);
    return fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}

std::string StreamPixelFormat(const InputFile *in) {
    const char *name = av_get_pix_fmt_name(AVPixelFormat(in->format->streams[in->streamIndex]->codecpar->format));
    return name ? name : "";
}

bool FilterTakesPixelFormat(const std::string &format) {
    return format == "yuv420p" || format == "yuvj420p";
}

bool InputWasEmpty(const InputFile *in) {
    if (in->empty) return true;
    return in->fromPipe && in->pipe && in->pipe->bytes_read == 0;
}

bool IndexUnreachable(const InputFile *in) {
    return in->fromPipe && in->format && in->accessUnits == 0 &&
           std::strstr(in->format->iformat->name, "mov") != nullptr;
}

void CloseInputFile(InputFile *in) {
    av_bsf_free(&in->toAnnexB);
    avformat_close_input(&in->format);
    avio_closep(&in->pipe); // a context of ours: the demuxer leaves it open
    av_packet_free(&in->packet);
    in->streamIndex = -1;
    in->codec = AV_CODEC_ID_NONE;
    in->headersGiven = false;
    in->hevcLengthPrefixed = false;
    in->hevcParameterSets.clear();
    in->demuxerDone = false;
}
