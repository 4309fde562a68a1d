#include "input_file.h"

#include "ffmpeg_log.h"

#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// The first H.264 video stream, preferring the one FFmpeg itself would pick.
int FindH264Stream(AVFormatContext *format) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && format->streams[best]->codecpar->codec_id == AV_CODEC_ID_H264) return best;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_H264) return int(i);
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
int OpenAnnexBFilter(InputFile *in, std::string *error) {
    const AVBitStreamFilter *filter = av_bsf_get_by_name("h264_mp4toannexb");
    if (!filter) {
        *error = "FFmpeg has no h264_mp4toannexb bitstream filter";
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
    in->streamIndex = FindH264Stream(in->format);
    if (in->streamIndex < 0) {
        *error = std::string(path) + ": no H.264 video stream (streams: " + ListStreams(in->format) + ")";
        return AVERROR_STREAM_NOT_FOUND;
    }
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

int ReadAccessUnit(InputFile *in, std::string *error) {
    av_packet_unref(in->packet);
    for (;;) {
        int ret = av_bsf_receive_packet(in->toAnnexB, in->packet);
        if (ret >= 0) {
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
    in->demuxerDone = false;
}
