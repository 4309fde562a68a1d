// Command line of vantor-decode.
#ifndef VANTOR_DECODE_OPTIONS_H
#define VANTOR_DECODE_OPTIONS_H

#include "vantordec.h"

#include <string>

struct Options {
    std::string input;
    std::string output;      // empty: decode and count only; "-": standard output; else a folder
    enum _COLOR_SPACE colorSpace = COLOR_SPACE_BGR24;
    unsigned short width = 0; // 0 and 0: the stream's own size
    unsigned short height = 0;
    unsigned char layoutFlags = DEC_FLAG_TOPDOWN;
    bool fields = false;
    bool deinterlace = false;
    bool info = false;
    bool verbose = false;
    long frames = 0; // 0: every picture
};

enum ParseResult { ParseRun, ParseHelp, ParseVersion, ParseError };

// Fills *opts from argv; on ParseError *error holds a one-line reason.
ParseResult ParseOptions(int argc, char **argv, Options *opts, std::string *error);

const char *UsageText();

// The nFlags of every AVC_Decoder call.
unsigned char DecodeFlags(const Options &opts);

// Whether the library writes the rows last row first for these flags, in
// its precedence of the layout bits.
bool RowsBottomUp(unsigned char flags);

int BytesPerPixel(enum _COLOR_SPACE colorSpace);

// "WxH" with both sides 1 to 65535.
bool ParseSize(const std::string &text, unsigned short *width, unsigned short *height);

#endif
