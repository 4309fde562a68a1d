// The markers of one JPEG picture (SOI .. EOI): where it begins and the
// picture size its frame header (SOF) asks for.
#pragma once

struct DecodeContext;

// Offset of the first SOI marker (FF D8), or -1. Null data is not read.
long FindJpegStart(const unsigned char *data, unsigned long length);

struct JpegPictureSize {
    bool found;     // a frame header came before the first scan
    bool oversized; // it asks for more samples than any picture may have
    int width, height;
    int marker;     // the frame header's marker (0xC0 baseline, 0xC3 lossless, ...)
};

// Walks the marker segments from the SOI at data[0] to the first frame
// header (SOF0-SOF15 without DHT, JPG and DAC), stopping at a scan, EOI or a
// segment that runs past the data. Never reads past length.
JpegPictureSize ReadJpegPictureSize(const unsigned char *data, unsigned long length);

// -1 when the picture's frame header asks for an oversized picture (refused
// before the decoder allocates anything for it), else 1.
int CheckJpegHeader(DecodeContext *ctx, const unsigned char *data, unsigned long length);
