#include "input_file.h"

#include "access_unit.h"
#include "codec_choice.h"
#include "ffmpeg_log.h"

#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

bool IsVideo(const AVStream *stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The first video stream of a codec the library decodes, preferring the one
// FFmpeg itself would pick.
int FindDecodableStream(AVFormatContext *format) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && DecodableCodec(format->streams[best]->codecpar->codec_id)) return best;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (IsVideo(format->streams[i]) && DecodableCodec(par->codec_id)) return int(i);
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

// `count` units of a parameter set array, each behind a 16-bit length, from
// extra + *at, appended as Annex B units; false when one runs past the end.
bool AppendLengthPrefixedUnits(const uint8_t *extra, int size, int count, int *at, std::string *units) {
    for (; count > 0; --count) {
        if (*at + 2 > size) return false;
        const int length = extra[*at] << 8 | extra[*at + 1];
        *at += 2;
        if (*at + length > size) return false;
        units->append("\0\0\0\1", 4);
        units->append(reinterpret_cast<const char *>(extra + *at), size_t(length));
        *at += length;
    }
    return true;
}

// The parameter sets of an hvcC record as Annex B units; false for a record
// that is not one or runs past its end.
bool ReadHvcc(const uint8_t *extra, int size, std::string *units) {
    if (size < 23 || extra[0] != 1) return false;
    int at = 23;
    for (int arrays = extra[22]; arrays > 0; --arrays) {
        if (at + 3 > size) return false;
        const int count = extra[at + 1] << 8 | extra[at + 2];
        at += 3;
        if (!AppendLengthPrefixedUnits(extra, size, count, &at, units)) return false;
    }
    return true;
}

// The SPS and PPS units of an avcC record as Annex B units.
bool ReadAvcc(const uint8_t *extra, int size, std::string *units) {
    if (size < 7 || extra[0] != 1) return false;
    int at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= size) return false;
        const int count = list == 0 ? extra[at] & 0x1F : extra[at];
        ++at;
        if (!AppendLengthPrefixedUnits(extra, size, count, &at, units)) return false;
    }
    return true;
}

bool IsAnnexB(const uint8_t *data, int size) {
    return size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
}

// Elementary and transport streams have no header of their own: what FFmpeg
// gives as their extradata is a copy of parameter sets from the stream
// itself, perhaps from further on, and is not put in front of anything.
bool ContainerHasHeader(const AVInputFormat *format) {
    for (const char *name : {"h264", "hevc", "mpegts", "mpegtsraw", "mpeg", "mpegvideo"})
        if (std::strcmp(format->name, name) == 0) return false;
    return true;
}

// The parameter sets the container's header holds, as Annex B units.
std::string ContainerParameterSets(const InputFile *in) {
    const AVCodecParameters *par = in->format->streams[in->streamIndex]->codecpar;
    std::string units;
    if ((in->codec != AV_CODEC_ID_H264 && in->codec != AV_CODEC_ID_HEVC) || par->extradata_size <= 0 ||
        !ContainerHasHeader(in->format->iformat))
        return units;
    if (IsAnnexB(par->extradata, par->extradata_size)) {
        units.assign(reinterpret_cast<const char *>(par->extradata), size_t(par->extradata_size));
        return units;
    }
    const bool read = in->codec == AV_CODEC_ID_H264 ? ReadAvcc(par->extradata, par->extradata_size, &units)
                                                    : ReadHvcc(par->extradata, par->extradata_size, &units);
    if (!read) units.clear();
    return units;
}

// Whether decoding can start at this unit once it has parameter sets: an
// IDR picture, an H.265 IRAP picture, or what the container marks a keyframe.
bool RandomAccessUnit(AVCodecID codec, const AVPacket *pkt) {
    if (pkt->flags & AV_PKT_FLAG_KEY) return true;
    for (const NalUnit &unit : SplitNalUnits(pkt->data, size_t(pkt->size))) {
        if (codec == AV_CODEC_ID_H264 && unit.type == 5) return true;
        const int hevcType = (pkt->data[unit.payload] >> 1) & 0x3F;
        if (codec == AV_CODEC_ID_HEVC && hevcType >= 16 && hevcType <= 23) return true;
    }
    return false;
}

int PutInFront(AVPacket *pkt, const uint8_t *data, size_t size) {
    const int old = pkt->size;
    const int ret = av_grow_packet(pkt, int(size));
    if (ret < 0) return ret;
    std::memmove(pkt->data + size, pkt->data, size_t(old));
    std::memcpy(pkt->data, data, size);
    return 0;
}

// Until the stream shows parameter sets of its own before its first slice,
// the container's go in front of the first unit decoding can start at.
int GiveContainerParameterSets(InputFile *in) {
    if (in->parameterSetsSettled) return 0;
    AVPacket *pkt = in->packet;
    if (OpensDecoding(in->codec, pkt->data, size_t(pkt->size))) {
        in->parameterSetsSettled = true;
        return 0;
    }
    const std::string &sets = in->containerParameterSets;
    if (sets.empty() || !RandomAccessUnit(in->codec, pkt)) return 0;
    in->parameterSetsSettled = true;
    return PutInFront(pkt, reinterpret_cast<const uint8_t *>(sets.data()), sets.size());
}

// Four-byte NAL unit lengths become start codes, in place. False for lengths
// that run past the packet.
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
    return true;
}

int OpenAnnexBFilter(InputFile *in, std::string *error) {
    const AVCodecParameters *par = in->format->streams[in->streamIndex]->codecpar;
    // H.265 with four-byte NAL unit lengths (hvcC, in MP4 and Matroska) is
    // made Annex B here: hevc_mp4toannexb would put hvcC's parameter sets
    // before every IRAP picture, behind the stream's own, and so undo a
    // parameter set the stream changed (a new size, new scaling lists).
    std::string hvccSets;
    in->hevcLengthPrefixed = in->codec == AV_CODEC_ID_HEVC && par->extradata_size >= 23 &&
                             par->extradata[0] == 1 && (par->extradata[21] & 3) == 3 &&
                             ReadHvcc(par->extradata, par->extradata_size, &hvccSets);
    in->containerParameterSets = ContainerParameterSets(in);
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
int OpenStandardInput(InputFile *in, const AVIOInterruptCB &interrupt) {
    int ret = avio_open2(&in->pipe, "pipe:0", AVIO_FLAG_READ, interrupt.callback ? &interrupt : nullptr,
                         nullptr);
    if (ret < 0) return ret;
    in->format->pb = in->pipe;
    return 0;
}

// The streams of the container, for a message: "#0 video h264, #1 audio aac".
std::string NumberedStreams(const AVFormatContext *format) {
    std::string list;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        const char *type = av_get_media_type_string(par->codec_type);
        list += std::string(list.empty() ? "" : ", ") + "#" + std::to_string(i) + " " + (type ? type : "data") +
                " " + avcodec_get_name(par->codec_id);
    }
    return list.empty() ? "none" : list;
}

// The stream the user named with --stream, or the first decodable video stream.
int ChooseStream(InputFile *in, const char *path, int wanted, std::string *error) {
    AVFormatContext *format = in->format;
    for (unsigned i = 0; i < format->nb_streams; ++i) in->videoStreams += IsVideo(format->streams[i]);
    if (wanted < 0) {
        in->streamIndex = FindDecodableStream(format);
        if (in->streamIndex >= 0) return 0;
        *error = std::string(path) + ": no video stream of a codec vantordec decodes (H.264, H.265, " +
                 "Motion JPEG, MPEG-4 Part 2); streams: " + ListStreams(format);
        return AVERROR_STREAM_NOT_FOUND;
    }
    if (unsigned(wanted) >= format->nb_streams || !IsVideo(format->streams[wanted]) ||
        !DecodableCodec(format->streams[wanted]->codecpar->codec_id)) {
        *error = std::string(path) + ": --stream " + std::to_string(wanted) +
                 (unsigned(wanted) >= format->nb_streams ? " is not in the file"
                                                         : " is not a video stream of a codec vantordec decodes") +
                 "; streams: " + NumberedStreams(format);
        return AVERROR_STREAM_NOT_FOUND;
    }
    in->streamIndex = wanted;
    return 0;
}

int OpenDemuxer(InputFile *in, const char *path, const InputChoice &choice, std::string *error) {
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
    const AVInputFormat *forced = nullptr;
    if (!choice.format.empty() && !(forced = av_find_input_format(choice.format.c_str()))) {
        av_dict_free(&options);
        *error = "FFmpeg has no input format '" + choice.format + "'";
        return AVERROR_DEMUXER_NOT_FOUND;
    }
    in->format = avformat_alloc_context();
    if (!in->format) {
        av_dict_free(&options);
        *error = "out of memory";
        return AVERROR(ENOMEM);
    }
    if (choice.interrupt.callback) in->format->interrupt_callback = choice.interrupt;
    int ret = 0;
    if (standardInput) {
        ret = OpenStandardInput(in, choice.interrupt);
        if (ret < 0) {
            av_dict_free(&options);
            *error = "cannot open standard input: " + FFmpegErrorText(ret);
            return ret;
        }
        path = "standard input";
    }
    ret = avformat_open_input(&in->format, standardInput ? "pipe:0" : path, forced, &options);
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
    ret = ChooseStream(in, path, choice.streamIndex, error);
    if (ret < 0) return ret;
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
    return OpenInputFile(in, path, InputChoice(), error);
}

int OpenInputFile(InputFile *in, const char *path, const InputChoice &choice, std::string *error) {
    in->packet = av_packet_alloc();
    if (!in->packet) {
        *error = "out of memory";
        return AVERROR(ENOMEM);
    }
    int ret = OpenDemuxer(in, path, choice, error);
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

namespace {

// The next access unit of the stream into in->packet: 1, 0 at its end, or a
// negative code with *error.
int ReadNextUnit(InputFile *in, std::string *error) {
    av_packet_unref(in->packet);
    for (;;) {
        int ret = av_bsf_receive_packet(in->toAnnexB, in->packet);
        if (ret >= 0 && in->hevcLengthPrefixed) {
            // A packet whose lengths run past its end is dropped, as the
            // bitstream filter drops one.
            if (MakeHevcAnnexB(in)) {
                ret = GiveContainerParameterSets(in);
                if (ret < 0) {
                    *error = "cannot hand over the container's parameter sets: " + FFmpegErrorText(ret);
                    return ret;
                }
                ++in->accessUnits;
                return 1;
            }
            ++in->damagedPackets;
            av_packet_unref(in->packet);
            continue;
        }
        if (ret >= 0) {
            ret = GiveHeaders(in);
            if (ret >= 0) ret = GiveContainerParameterSets(in);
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

} // namespace

int ReadAccessUnit(InputFile *in, std::string *error) {
    if (!in->ahead.empty()) {
        av_packet_unref(in->packet);
        av_packet_move_ref(in->packet, in->ahead.front());
        av_packet_free(&in->ahead.front());
        in->ahead.pop_front();
        return 1;
    }
    if (in->aheadEnded) {
        *error = in->aheadError;
        return in->aheadResult;
    }
    return ReadNextUnit(in, error);
}

const AVPacket *ReadAhead(InputFile *in) {
    if (in->aheadEnded) return nullptr;
    std::string error;
    const int got = ReadNextUnit(in, &error);
    AVPacket *queued = got == 1 ? av_packet_alloc() : nullptr;
    if (!queued) {
        // The end, a failure, or no memory for the queue: ReadAccessUnit
        // says so once the queued units are out.
        in->aheadEnded = true;
        in->aheadResult = got == 1 ? AVERROR(ENOMEM) : got;
        in->aheadError = got == 1 ? "out of memory" : error;
        av_packet_unref(in->packet);
        return nullptr;
    }
    av_packet_move_ref(queued, in->packet);
    in->ahead.push_back(queued);
    return queued;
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
    for (AVPacket *&queued : in->ahead) av_packet_free(&queued);
    in->ahead.clear();
    in->aheadEnded = false;
    av_bsf_free(&in->toAnnexB);
    avformat_close_input(&in->format);
    avio_closep(&in->pipe); // a context of ours: the demuxer leaves it open
    av_packet_free(&in->packet);
    in->streamIndex = -1;
    in->codec = AV_CODEC_ID_NONE;
    in->headersGiven = false;
    in->hevcLengthPrefixed = false;
    in->containerParameterSets.clear();
    in->parameterSetsSettled = false;
    in->videoStreams = 0;
    in->demuxerDone = false;
}
