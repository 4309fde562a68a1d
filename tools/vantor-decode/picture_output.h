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
// made in it. 0, or -1 with a one-line reason.
int PrepareOutputFolder(const std::string &folder, std::string *error);

int OpenPngOutput(PngOutput *out, const std::string &folder, const PictureGeometry &geometry,
                  std::string *error);
// Hands the next picture to the encoder, which works on several at once;
// the files folder/frame-000001.png, ... are written as they come out.
int WritePng(PngOutput *out, const uint8_t *picture, std::string *error);
// Writes the files of the pictures still in the encoder.
int FinishPngOutput(PngOutput *out, std::string *error);
void ClosePngOutput(PngOutput *out);

// One picture of width x height x bytes per pixel to the stream as it is.
int WriteRawPicture(std::FILE *stream, const uint8_t *picture, size_t bytes, std::string *error);

std::string PngFileName(const std::string &folder, long index);

#endif
