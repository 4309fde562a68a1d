// The H.264 video stream of a container, as Annex B access units.
#ifndef VANTOR_DECODE_INPUT_FILE_H
#define VANTOR_DECODE_INPUT_FILE_H

#include "ffmpeg_error.h"

#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

struct InputFile {
    AVFormatContext *format = nullptr;
    AVBSFContext *toAnnexB = nullptr;
    AVPacket *packet = nullptr; // the access unit last handed out
    int streamIndex = -1;
    bool demuxerDone = false;
};

// 0, or a negative code with a one-line reason in *error.
int OpenInputFile(InputFile *in, const char *path, std::string *error);

// 1: in->packet holds the next access unit; 0: end of the stream; negative:
// a read error, described in *error.
int ReadAccessUnit(InputFile *in, std::string *error);

// How far into the input in->packet lies, 0 to 1, or -1 where the container
// does not say how long the stream is.
double InputProgress(const InputFile *in);

// The container's and the stream's parameters, one "name: value" a line.
std::string DescribeInput(const InputFile *in);

void CloseInputFile(InputFile *in);

#endif
