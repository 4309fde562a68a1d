/*
 * Collects a stream's properties from FFmpeg's demuxer and codec parameters into a StreamInfo and
 * renders that record as text lines or as a JSON object. DescribeStream fills what the parameters
 * give and leaves the decoder size at 0. The caller has to set that size before
 * DescribeInterlacing, which compares it with the coded height and may parse or decode access
 * units to learn how fields are carried. StreamInfoText and StreamInfoJson then only read the
 * record, sharing LevelName, StoredAs and DecoderSizeSource so both outputs agree.
 */
#include "stream_info.h"

#include "codec_choice.h"
#include "options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

namespace {

bool Interlaced(AVFieldOrder order) {
    return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

// The first letter of the constant decides, so TT and TB share a name. Progressive and unknown
// orders give an empty string, which the writers treat as no order to report.
const char *FieldOrderName(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_TT: case AV_FIELD_TB: return "top field first";
    case AV_FIELD_BB: case AV_FIELD_BT: return "bottom field first";
    default: return "";
    }
}

const char *FieldCodingName(AVFieldOrder order) {
    if (order == AV_FIELD_PROGRESSIVE) return "progressive";
    return Interlaced(order) ? "interlaced" : "unknown";
}

const char *RangeName(AVColorRange range) {
    switch (range) {
    case AVCOL_RANGE_MPEG: return "limited";
    case AVCOL_RANGE_JPEG: return "full";
    default: return "unspecified";
    }
}

// AVCOL_SPC_UNSPECIFIED is caught first because FFmpeg has a name of its own for it, "unknown". A
// value FFmpeg cannot name gives a null pointer and ends up as "unspecified" too.
std::string MatrixName(AVColorSpace space) {
    const char *name = space == AVCOL_SPC_UNSPECIFIED ? nullptr : av_color_space_name(space);
    return name ? name : "unspecified";
}

// Rejects the 0/1 that stands for an unset rate or aspect, and a zero denominator, which must not
// reach the division in av_q2d.
bool Known(AVRational r) { return r.num > 0 && r.den > 0; }

// 25/1 gives "25", while 30000/1001 gives "29.970 (30000/1001)": the fraction stays beside the
// decimal because the decimal is rounded.
std::string RationalText(AVRational r) {
    char text[64];
    if (!Known(r)) return "unknown";
    if (r.den == 1) std::snprintf(text, sizeof text, "%d", r.num);
    else std::snprintf(text, sizeof text, "%.3f (%d/%d)", av_q2d(r), r.num, r.den);
    return text;
}

// A pair of integers keeps a rate such as 30000/1001 exact, where a decimal would round it.
std::string JsonRational(AVRational r) {
    if (!Known(r)) return "null";
    return "[" + std::to_string(r.num) + ", " + std::to_string(r.den) + "]";
}

std::string JsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

std::string LevelName(const std::string &codec, int level) {
    // FFmpeg marks an unknown level with a negative number, so that and 0 both count as no level.
    // The writers test for the empty result rather than for the number.
    if (level <= 0) return "";
    char text[16];
    if (codec == "h264") {
        if (level == 9) return "1b";
        std::snprintf(text, sizeof text, "%d.%d", level / 10, level % 10);
    } else if (codec == "hevc") {
        // H.265 counts 30 to a whole level and 3 to a tenth: 123 gives 123 / 30 = 4 and 123 % 30 /
        // 3 = 1, so "4.1".
        std::snprintf(text, sizeof text, "%d.%d", level / 30, level % 30 / 3);
    } else if (codec == "mpeg4") {
        std::snprintf(text, sizeof text, "%d", level);
    } else {
        return "";
    }
    return text;
}

// The codec is tested before lengthPrefixed, since DescribeStream sets that flag from the first
// extradata byte whatever the codec is, and it means nothing for JPEG or MPEG-4 Part 2.
std::string StoredAs(const StreamInfo &info) {
    if (info.codec == "mjpeg") return "jpeg";
    if (info.codec == "mpeg4") return "mpeg4";
    if (!info.lengthPrefixed) return "annexb";
    return info.codec == "hevc" ? "hvcC" : "avcC";
}

std::string DecoderSizeSource(const StreamInfo &info) {
    if (info.codec == "h264") return "GetInfo";
    if (info.codec == "hevc") return "HEVC_GetInfo";
    return "container";
}

namespace {

std::string StoredAsText(const StreamInfo &info) {
    const std::string stored = StoredAs(info);
    if (stored == "jpeg") return "JPEG pictures, one a packet";
    if (stored == "mpeg4") return "MPEG-4 Part 2 video object planes, one a packet";
    if (stored == "annexb") return "Annex B byte stream";
    return "length-prefixed NAL units (" + stored + ")";
}

} // namespace

// Reads the demuxer's field order, not a StreamInfo, so what DescribeInterlacing finds out by
// decoding or from the decoder size does not show here.
bool CodedAsInterlaced(const InputFile *in) {
    return Interlaced(in->format->streams[in->streamIndex]->codecpar->field_order);
}

bool SendsFieldPictures(const InputFile *in, int decoderHeight) {
    const AVCodecParameters *par = in->format->streams[in->streamIndex]->codecpar;
    // A demuxer height of 540 with a decoder height of 1080 matches. The test for a positive
    // height keeps two unknown sizes from matching as 0 == 2 * 0.
    return in->codec == AV_CODEC_ID_HEVC && par->height > 0 && decoderHeight == 2 * par->height;
}

namespace {

// Field pictures and frames among the access units of an H.264 stream from
// the one in in->packet (which carries the parameter sets the parser needs
// to read the slices) on, as FFmpeg's parser sees their slices.
std::string H264Interlacing(InputFile *in) {
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext *codec = avcodec_alloc_context3(nullptr);
    bool fields = false, frames = false;
    std::string error;
    if (parser && codec) {
        // Each packet is taken as a whole access unit, so the parser need not hold data back to
        // look for the next picture's start.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        // Unit 0 is the packet already in `in`, so at most 31 more are read. The loop ends early
        // once both kinds are seen, as nothing further could change the answer; an end of input or
        // a read error leaves the answer to the units seen so far.
        for (int units = 0; units < 32 && !(fields && frames); ++units) {
            if (units > 0 && ReadAccessUnit(in, &error) != 1) break;
            uint8_t *out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, codec, &out, &outSize, in->packet->data, in->packet->size,
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize <= 0) continue;
            if (parser->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
                parser->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD)
                fields = true;
            else if (parser->picture_structure == AV_PICTURE_STRUCTURE_FRAME)
                frames = true;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&codec);
    // Beside field pictures, frames may be MBAFF ones or plain frames of
    // interlaced content. A stream of frames alone that FFmpeg calls
    // interlaced codes them MBAFF (the decoder marks only those, and field
    // pairs, as interlaced), unless its picture timing says so of plain ones.
    if (fields && frames) return "field pictures and frames";
    if (fields) return "field pictures";
    return "MBAFF frames";
}

// Whether the first picture of an MPEG-4 Part 2 or Motion JPEG stream, from
// the access unit in in->packet on, is coded interlaced, as FFmpeg's decoder
// says (a raw .m4v's demuxer gives no field order); *topFirst its order.
bool FirstPictureInterlaced(InputFile *in, bool *topFirst) {
    const AVCodecParameters *par = in->format->streams[in->streamIndex]->codecpar;
    const AVCodec *decoder = avcodec_find_decoder(in->codec);
    AVCodecContext *codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    AVFrame *frame = av_frame_alloc();
    bool interlaced = false;
    std::string error;
    // Copies the extradata as well, where a container may keep the headers the decoder needs
    // before the first picture.
    bool open = codec && frame && avcodec_parameters_to_context(codec, par) >= 0;
    if (open) {
        // With frame threading the decoder would hold back pictures in proportion to its threads;
        // a single thread brings the first one out within few packets.
        codec->thread_count = 1;
        open = avcodec_open2(codec, decoder, nullptr) >= 0;
    }
    if (open) {
        // A decoder that reorders pictures may take several packets before it returns one, so up
        // to 8 units are tried, the first being the one already in in->packet. A rejected packet
        // is skipped. Without a picture the result is false and *topFirst is left as it was, so
        // the caller may use it only after true.
        for (int units = 0; units < 8; ++units) {
            if (units > 0 && ReadAccessUnit(in, &error) != 1) break;
            if (avcodec_send_packet(codec, in->packet) < 0) continue;
            if (avcodec_receive_frame(codec, frame) == 0) {
                interlaced = frame->interlaced_frame != 0;
                *topFirst = frame->top_field_first != 0;
                break;
            }
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    return interlaced;
}

} // namespace

// Needs info from DescribeStream with decoderHeight filled in, and the first access unit in
// in->packet. Reading moves `in` forward, so a caller that goes on to decode from it does not
// start at the first unit.
void DescribeInterlacing(InputFile *in, StreamInfo *info) {
    if (SendsFieldPictures(in, info->decoderHeight)) {
        info->fieldCoding = "interlaced";
        info->interlacing = "field pictures, paired into frames";
        // Each field's SEI says which it is; what the demuxer guesses for
        // the stream as a whole is not the order.
        info->fieldOrder.clear();
        return;
    }
    bool topFirst = true;
    // The decoder is opened only for these two codecs, and only when the demuxer has not already
    // said interlaced; in that case the demuxer's field order stands.
    if (info->fieldCoding != "interlaced" && (in->codec == AV_CODEC_ID_MPEG4 || in->codec == AV_CODEC_ID_MJPEG) &&
        FirstPictureInterlaced(in, &topFirst)) {
        info->fieldCoding = "interlaced";
        info->fieldOrder = topFirst ? "top field first" : "bottom field first";
    }
    // Progressive and unknown streams leave here with interlacing empty; for H.264 this means no
    // further access unit is read.
    if (info->fieldCoding != "interlaced") return;
    info->interlacing = in->codec == AV_CODEC_ID_H264 ? H264Interlacing(in) : "woven frames";
}

StreamInfo DescribeStream(const InputFile *in, const std::string &file) {
    AVFormatContext *format = in->format;
    AVStream *stream = format->streams[in->streamIndex];
    const AVCodecParameters *par = stream->codecpar;
    StreamInfo info;
    info.file = file;
    info.container = format->iformat->name;
    info.containerLongName = format->iformat->long_name ? format->iformat->long_name : "";
    // A duration worked out from the bit rate is only an estimate, so it is left at -1 as not
    // given. Others are converted from AV_TIME_BASE units: 12480000 becomes 12.48 seconds.
    if (format->duration > 0 && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        info.durationSeconds = double(format->duration) / AV_TIME_BASE;
    info.streamIndex = in->streamIndex;
    info.streamCount = int(format->nb_streams);
    info.codec = CodecLabel(par->codec_id);
    const char *profile = avcodec_profile_name(par->codec_id, par->profile);
    info.profile = profile ? profile : "unknown";
    info.level = par->level;
    info.width = par->width;
    info.height = par->height;
    const char *pixFmt = av_get_pix_fmt_name(AVPixelFormat(par->format));
    info.pixelFormat = pixFmt ? pixFmt : "unknown";
    info.colourMatrix = MatrixName(par->color_space);
    info.colourRange = RangeName(par->color_range);
    info.fieldCoding = FieldCodingName(par->field_order);
    info.fieldOrder = FieldOrderName(par->field_order);
    // The rate FFmpeg gives the stream (ffprobe's r_frame_rate): the average
    // counts a transport stream's field timestamps and says half of it.
    info.frameRate = Known(stream->r_frame_rate) ? stream->r_frame_rate : stream->avg_frame_rate;
    // The container's ratio takes precedence over the codec's; with neither set the result is 0/1.
    info.sampleAspect = av_guess_sample_aspect_ratio(format, stream, nullptr);
    info.reorderDelay = par->video_delay;
    info.frames = stream->nb_frames;
    info.bitRate = par->bit_rate;
    // avcC and hvcC records begin with a version byte of 1, whereas Annex B extradata begins with
    // the zero bytes of a start code.
    info.lengthPrefixed = par->extradata_size > 0 && par->extradata[0] == 1;
    return info;
}

std::string StreamInfoText(const StreamInfo &i) {
    // Holds only short formatted lines. The file and container names are appended to text
    // directly, so a long path is not cut at 256 bytes.
    char line[256];
    std::string text = "file: " + i.file + "\n";
    text += "container: " + i.container + " (" + i.containerLongName + ")\n";
    if (i.durationSeconds >= 0) std::snprintf(line, sizeof line, "duration: %.3f s\n", i.durationSeconds);
    else std::snprintf(line, sizeof line, "duration: not given by the container\n");
    text += line;
    const std::string level = LevelName(i.codec, i.level);
    // An empty level drops its ", level " prefix along with it; with level 40, H.264 reads
    // "stream: #0 of 2, h264, profile High, level 4.0".
    std::snprintf(line, sizeof line, "stream: #%d of %d, %s, profile %s%s%s\n", i.streamIndex, i.streamCount,
                  i.codec.c_str(), i.profile.c_str(), level.empty() ? "" : ", level ", level.c_str());
    text += line;
    text += "stream size: " + std::to_string(i.width) + "x" + std::to_string(i.height) + "\n";
    text += "pixel format: " + i.pixelFormat + "\n";
    text += "colour matrix: " + i.colourMatrix + "\n";
    text += "colour range: " + i.colourRange + "\n";
    text += "field coding: " + i.fieldCoding;
    if (!i.interlacing.empty()) text += " (" + i.interlacing + ")";
    if (!i.fieldOrder.empty()) text += ", " + i.fieldOrder;
    else if (!i.interlacing.empty()) text += ", field order as each picture says";
    text += "\n";
    text += "frame rate: " + RationalText(i.frameRate) + "\n";
    text += "sample aspect ratio: " +
            (Known(i.sampleAspect)
                 ? std::to_string(i.sampleAspect.num) + ":" + std::to_string(i.sampleAspect.den)
                 : std::string("unspecified")) + "\n";
    text += "reorder delay: " + CountOf(i.reorderDelay, "picture") + "\n";
    if (i.frames > 0) text += "frames: " + std::to_string(i.frames) + "\n";
    // Integer division drops the remainder, so 128500 prints as 128 kb/s; the JSON keeps the bits
    // per second.
    if (i.bitRate > 0) text += "bit rate: " + std::to_string(i.bitRate / 1000) + " kb/s\n";
    text += "stored as: " + StoredAsText(i) + "\n";
    const std::string source = DecoderSizeSource(i);
    text += "decoder size (" + (source == "container" ? std::string("container; no size query") : source) + "): " +
            (i.decoderWidth > 0 ? std::to_string(i.decoderWidth) + "x" + std::to_string(i.decoderHeight)
                                : std::string("unknown")) + "\n";
    return text;
}

// Every key is written on every call, with null for what is unknown, where the text form leaves
// out the frame count and bit rate lines.
std::string StreamInfoJson(const StreamInfo &i) {
    std::string j = "{";
    // The value goes in as it stands, so it must already be JSON: strings pass through JsonString
    // first. A size above 1 means something follows the opening brace, so a comma is due.
    auto field = [&j](const char *name, const std::string &value) {
        if (j.size() > 1) j += ", ";
        j += JsonString(name) + ": " + value;
    };
    field("file", JsonString(i.file));
    field("container", JsonString(i.container));
    field("duration_seconds", i.durationSeconds >= 0 ? JsonNumber(i.durationSeconds) : "null");
    field("stream_index", std::to_string(i.streamIndex));
    field("stream_count", std::to_string(i.streamCount));
    field("codec", JsonString(i.codec));
    field("profile", JsonString(i.profile));
    const std::string level = LevelName(i.codec, i.level);
    field("level", level.empty() ? "null" : JsonString(level));
    // Tied to the level's name, so FFmpeg's negative unknown value comes out as null and not as a
    // number.
    field("level_idc", level.empty() ? "null" : std::to_string(i.level));
    field("width", std::to_string(i.width));
    field("height", std::to_string(i.height));
    field("pixel_format", JsonString(i.pixelFormat));
    field("colour_matrix", JsonString(i.colourMatrix));
    field("colour_range", JsonString(i.colourRange));
    field("field_coding", JsonString(i.fieldCoding));
    field("interlacing", i.interlacing.empty() ? "null" : JsonString(i.interlacing));
    field("field_order", i.fieldOrder.empty() ? "null" : JsonString(i.fieldOrder));
    field("frame_rate", JsonRational(i.frameRate));
    field("sample_aspect_ratio", JsonRational(i.sampleAspect));
    field("reorder_delay", std::to_string(i.reorderDelay));
    field("frames", i.frames > 0 ? std::to_string(i.frames) : "null");
    field("bit_rate", i.bitRate > 0 ? std::to_string(i.bitRate) : "null");
    field("stored_as", JsonString(StoredAs(i)));
    field("decoder_size", i.decoderWidth > 0 ? "[" + std::to_string(i.decoderWidth) + ", " +
                                                   std::to_string(i.decoderHeight) + "]"
                                             : "null");
    field("decoder_size_from", JsonString(DecoderSizeSource(i)));
    return j + "}";
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test
        // for control characters below; as unsigned they are 0x80 or more and are copied
        // unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
