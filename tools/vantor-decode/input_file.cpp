#include "input_file.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstdio>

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

int OpenDemuxer(InputFile *in, const char *path, std::string *error) {
    int ret = avformat_open_input(&in->format, path, nullptr, nullptr);
    if (ret < 0) {
        *error = std::string("cannot open ") + path + ": " + FFmpegErrorText(ret);
        if (ret == AVERROR_INVALIDDATA) *error += " (not a media file FFmpeg reads)";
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
int FeedFilter(InputFile *in, std::string *error) {
    if (in->demuxerDone) return AVERROR_EOF;
    for (;;) {
        const int ret = av_read_frame(in->format, in->packet);
        if (ret == AVERROR_EOF) {
            in->demuxerDone = true;
            return av_bsf_send_packet(in->toAnnexB, nullptr);
        }
        if (ret < 0) {
            *error = "cannot read the input: " + FFmpegErrorText(ret);
            return ret;
        }
        if (in->packet->stream_index == in->streamIndex)
            return av_bsf_send_packet(in->toAnnexB, in->packet); // takes the packet's data
        av_packet_unref(in->packet);
    }
}

std::string Rational(AVRational r) {
    char text[64];
    if (r.num <= 0 || r.den <= 0) return "unknown";
    if (r.den == 1) std::snprintf(text, sizeof text, "%d", r.num);
    else std::snprintf(text, sizeof text, "%.3f (%d/%d)", av_q2d(r), r.num, r.den);
    return text;
}

const char *FieldOrderName(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: case AV_FIELD_TB: return "interlaced, top field first";
    case AV_FIELD_BB: case AV_FIELD_BT: return "interlaced, bottom field first";
    default: return "unknown";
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
        if (ret >= 0) return 1;
        if (ret == AVERROR_EOF) return 0;
        if (ret != AVERROR(EAGAIN)) {
            *error = "cannot turn the stream into Annex B: " + FFmpegErrorText(ret);
            return ret;
        }
        ret = FeedFilter(in, error);
        if (ret == AVERROR_EOF) return 0;
        if (ret < 0) {
            if (error->empty()) *error = "cannot turn the stream into Annex B: " + FFmpegErrorText(ret);
            return ret;
        }
    }
}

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

std::string DescribeInput(const InputFile *in) {
    const AVFormatContext *format = in->format;
    const AVStream *stream = format->streams[in->streamIndex];
    const AVCodecParameters *par = stream->codecpar;
    char line[256];
    std::string text;
    std::snprintf(line, sizeof line, "container: %s (%s)\n", format->iformat->name,
                  format->iformat->long_name ? format->iformat->long_name : "");
    text += line;
    if (format->duration > 0 && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        std::snprintf(line, sizeof line, "duration: %.3f s\n", double(format->duration) / AV_TIME_BASE);
    else
        std::snprintf(line, sizeof line, "duration: not given by the container\n");
    text += line;
    const char *profile = avcodec_profile_name(par->codec_id, par->profile);
    const char *pixFmt = av_get_pix_fmt_name(AVPixelFormat(par->format));
    std::snprintf(line, sizeof line, "stream: #%d of %u, h264, profile %s, level %d.%d\n",
                  in->streamIndex, format->nb_streams, profile ? profile : "unknown",
                  par->level / 10, par->level % 10);
    text += line;
    std::snprintf(line, sizeof line, "stream size: %dx%d\n", par->width, par->height);
    text += line;
    std::snprintf(line, sizeof line, "pixel format: %s\n", pixFmt ? pixFmt : "unknown");
    text += line;
    text += std::string("field order: ") + FieldOrderName(par->field_order) + "\n";
    text += "frame rate: " + Rational(stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate
                                                                    : stream->r_frame_rate) + "\n";
    text += "reorder delay: " + std::to_string(par->video_delay) + " pictures\n";
    if (stream->nb_frames > 0) text += "frames: " + std::to_string(stream->nb_frames) + "\n";
    if (par->bit_rate > 0) text += "bit rate: " + std::to_string(par->bit_rate / 1000) + " kb/s\n";
    text += std::string("stored as: ") +
            (par->extradata_size > 0 && par->extradata[0] == 1 ? "length-prefixed NAL units (avcC)"
                                                                : "Annex B byte stream") + "\n";
    return text;
}

void CloseInputFile(InputFile *in) {
    av_bsf_free(&in->toAnnexB);
    avformat_close_input(&in->format);
    av_packet_free(&in->packet);
    in->streamIndex = -1;
    in->demuxerDone = false;
}
