// Where decoded pictures go: PNG files in a folder, or raw bytes on stdout.
#ifndef VANTOR_DECODE_PICTURE_OUTPUT_H
#define VANTOR_DECODE_PICTURE_OUTPUT_H

#include "vantordec.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

struct PictureGeometry {
    int width;
    int height;
    enum _COLOR_SPACE colorSpace;
    bool bottomUp; // the library writes the last row first
};

struct PngOutput {
    std::string folder;
    PictureGeometry geometry{};
    AVCodecContext *encoder = nullptr;
    SwsContext *toEncoder = nullptr; // the host's layout to the encoder's, rows upright
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    long filesWritten = 0;
};

// Makes the folder (and its parents) if missing and checks that files can be
// made in it. A folder that holds frame files of an earlier run is refused,
// unless overwrite, which removes them first: pictures of two runs never
// mix. 0, or -1 with a one-line reason.
int PrepareOutputFolder(const std::string &folder, bool overwrite, std::string *error);

// What PrepareOutputFolder would refuse, found without making or removing
// anything: a folder is made only once there are pictures to put in it.
int CheckOutputFolder(const std::string &folder, bool overwrite, std::string *error);

// frame-NNNNNN.png, or the temporary name one is written under.
bool IsFrameFileName(const std::string &name);

// encoderThreads: 0 lets FFmpeg use every core.
int OpenPngOutput(PngOutput *out, const std::string &folder, const PictureGeometry &geometry,
                  int encoderThreads, std::string *error);
// Hands the next picture to the encoder, which works on several at once;
// the files folder/frame-000001.png, ... are written as they come out, each
// under a temporary name first and renamed once complete, so a failure (a
// full disk) leaves no partial file under a frame's name.
int WritePng(PngOutput *out, const uint8_t *picture, std::string *error);
// Writes the files of the pictures still in the encoder.
int FinishPngOutput(PngOutput *out, std::string *error);
void ClosePngOutput(PngOutput *out);

// 0 when FFmpeg, which the library converts with, can make a picture of this
// size in this format; else -1 with the reason. It cannot past about 268
// million pixels (counted with some padding) whatever memory there is.
int CheckPictureSize(int width, int height, enum _COLOR_SPACE colorSpace, std::string *error);

// One picture of width x height x bytes per pixel to the stream as it is,
// whole before it returns (the stream is unbuffered): 0 when it went out
// whole, kReaderClosedPipe when the stream is a pipe its reader closed, else
// -1 with the reason.
const int kReaderClosedPipe = 1;
int WriteRawPicture(std::FILE *stream, const uint8_t *picture, size_t bytes, std::string *error);

std::string PngFileName(const std::string &folder, long index);

#endif
