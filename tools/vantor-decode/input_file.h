// The video stream of a container (H.264, H.265, Motion JPEG or MPEG-4 Part
// 2), as the library's members take it: Annex B access units, pictures, VOPs.
#ifndef VANTOR_DECODE_INPUT_FILE_H
#define VANTOR_DECODE_INPUT_FILE_H

#include "ffmpeg_error.h"

#include <deque>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

// What the user chose about reading an input; the defaults probe the
// container and take its first video stream of a codec the library decodes.
struct InputChoice {
    std::string format;     // FFmpeg's demuxer name, or empty to probe
    int streamIndex = -1;   // the container's stream to decode, or -1
    // Asked between reads and while a read waits: nonzero stops reading
    // (a stop signal while standard input has nothing to give).
    AVIOInterruptCB interrupt{nullptr, nullptr};
};

struct InputFile {
    AVFormatContext *format = nullptr;
    AVIOContext *pipe = nullptr; // standard input, opened here to tell an empty one apart
    AVBSFContext *toAnnexB = nullptr;
    AVPacket *packet = nullptr; // the access unit last handed out
    int streamIndex = -1;
    AVCodecID codec = AV_CODEC_ID_NONE;
    bool headersGiven = false; // the stream's MPEG-4 VOL went out (in front of its first packet if need be)
    // H.265 with four-byte NAL unit lengths (hvcC) is made Annex B here,
    // not by hevc_mp4toannexb (see OpenAnnexBFilter).
    bool hevcLengthPrefixed = false;
    // H.264 and H.265 whose parameter sets the container keeps in its header
    // (avcC, hvcC, or Annex B extradata in AVI and Matroska) and not in the
    // stream: they go in front of the first random access unit, where the
    // decoder would otherwise find none and decoding could never begin.
    std::string containerParameterSets; // Annex B
    bool parameterSetsSettled = false; // the stream carried its own, or the container's went out
    int videoStreams = 0; // video streams in the container (attached pictures aside)
    bool demuxerDone = false;
    long damagedPackets = 0; // packets that could not be made Annex B (cut short, garbled lengths)
    std::string endedEarly;  // why the input ended before its end (a file cut short), or empty
    bool fromPipe = false;   // standard input: nothing can be read twice
    bool empty = false;      // a file of no bytes, or standard input that gave none
    long accessUnits = 0;    // read from the stream so far
    // Units read ahead (ReadAhead), handed out before any further one.
    std::deque<AVPacket *> ahead;
    bool aheadEnded = false; // reading ahead met the end or a failure:
    int aheadResult = 0;     // what ReadAccessUnit returns after the queued units
    std::string aheadError;
};

// path "-" is standard input. 0, or a negative code with a one-line reason
// in *error.
int OpenInputFile(InputFile *in, const char *path, std::string *error);
int OpenInputFile(InputFile *in, const char *path, const InputChoice &choice, std::string *error);

// 1: in->packet holds the next access unit; 0: end of the stream. A file that
// ends early (a recording cut short) ends the stream where it can no longer
// be read, with the reason in in->endedEarly, as FFmpeg's own tools do; a
// packet that cannot be turned into Annex B is skipped and counted. Negative
// only where nothing at all can be read, described in *error.
int ReadAccessUnit(InputFile *in, std::string *error);

// Reads the next access unit ahead without handing it out (ReadAccessUnit
// hands it out in its turn), even from a pipe: the packet stays the queue's.
// Null at the end of the stream or on a failure, which ReadAccessUnit
// reports once the units read ahead are out.
const AVPacket *ReadAhead(InputFile *in);

// Whether the demuxer marked in->packet as one to decode but not show: the
// pictures an MP4/MOV edit list starts after.
bool PacketIsDiscarded(const InputFile *in);

// How far into the input in->packet lies, 0 to 1, or -1 where the container
// does not say how long the stream is.
double InputProgress(const InputFile *in);

// FFmpeg's name of the stream's pixel format ("yuv420p", "yuv422p10le"), or
// empty where the container does not say.
std::string StreamPixelFormat(const InputFile *in);

// Whether the library's deinterlacing filter takes pictures of this format.
bool FilterTakesPixelFormat(const std::string &format);

bool InputWasEmpty(const InputFile *in);

// An MP4/MOV read from a pipe whose index came after the data: the demuxer
// found the index at the end and can no longer go back for the pictures.
bool IndexUnreachable(const InputFile *in);

void CloseInputFile(InputFile *in);

#endif
