// --info: what the container and the codec parameters say about the stream,
// as lines of text or as JSON.
#ifndef VANTOR_DECODE_STREAM_INFO_H
#define VANTOR_DECODE_STREAM_INFO_H

#include "input_file.h"

#include <string>

struct StreamInfo {
    std::string file;
    std::string container, containerLongName;
    double durationSeconds = -1; // -1: the container does not say
    int streamIndex = -1, streamCount = 0;
    std::string codec;   // h264, hevc, mjpeg or mpeg4
    std::string profile; // "unknown" where FFmpeg has no name for it
    int level = 0;       // as the codec codes it (FFmpeg's and ffprobe's level); see LevelName
    int width = 0, height = 0;
    std::string pixelFormat;
    std::string colourMatrix; // FFmpeg's names: bt709, smpte170m, ...; "unspecified"
    std::string colourRange;  // "limited", "full" or "unspecified"
    std::string fieldCoding;  // "progressive", "interlaced" or "unknown"
    std::string fieldOrder;   // "top field first", "bottom field first" or ""
    // How an interlaced stream carries its fields: "woven frames", "MBAFF
    // frames", "field pictures" (pairs the decoder weaves), "field pictures
    // and frames", "field pictures, paired into frames" (H.265 fields,
    // which the library weaves); empty for the others.
    std::string interlacing;
    AVRational frameRate{0, 1};
    AVRational sampleAspect{0, 1}; // 0/1: unspecified
    int reorderDelay = 0;
    long long frames = 0;   // 0: the container does not say
    long long bitRate = 0;  // bits per second, 0: unknown
    bool lengthPrefixed = false; // avcC or hvcC: NAL units with length prefixes
    int decoderWidth = 0, decoderHeight = 0; // from GetInfo; 0: unknown
};

StreamInfo DescribeStream(const InputFile *in, const std::string &file);

// The level as its standard writes it: H.264 counts in tenths (31: "3.1",
// 9: "1b"), H.265 in thirtieths (93: "3.1", 120: "4.0"), MPEG-4 Part 2 in
// whole levels; empty where the stream names none (Motion JPEG).
std::string LevelName(const std::string &codec, int level);

// How the stream's data is stored: "avcC", "hvcC", "annexb", "jpeg" or "mpeg4".
std::string StoredAs(const StreamInfo &info);

// The member the decoder size comes from: "GetInfo", "HEVC_GetInfo", or
// "container" for the codecs without a size query.
std::string DecoderSizeSource(const StreamInfo &info);

// Field pictures and MBAFF frames carry their two fields woven line by line.
bool CodedAsInterlaced(const InputFile *in);

// Whether the stream sends each field as a picture of its own, which the
// library pairs into frames of twice the height: an H.265 stream whose
// decoder size (HEVC_GetInfo) is twice the height the demuxer gives.
bool SendsFieldPictures(const InputFile *in, int decoderHeight);

// Fills info->interlacing (and marks H.265 field streams interlaced) from
// the decoder size and, for interlaced H.264, the slices of the access units
// that follow in `in`, which it reads (up to a few dozen).
void DescribeInterlacing(InputFile *in, StreamInfo *info);

// One "name: value" a line.
std::string StreamInfoText(const StreamInfo &info);

// One JSON object, without a line end.
std::string StreamInfoJson(const StreamInfo &info);

std::string JsonString(const std::string &text);

#endif
