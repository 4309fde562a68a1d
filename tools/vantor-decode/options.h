// Command line of vantor-decode.
#ifndef VANTOR_DECODE_OPTIONS_H
#define VANTOR_DECODE_OPTIONS_H

#include "vantordec.h"

#include <string>
#include <vector>

// How the library's decoder threads split the work.
enum ThreadType { kThreadsDefault = -1, kThreadsSlice = 0, kThreadsFrame = 1 };
// Which calls the library's call lock keeps apart.
enum LockScope { kLockScopeUnchanged = -1, kLockScopeGlobal = 0, kLockScopeObject = 1 };
// How the library scales pictures to another size (CVantorDec::SetScaler).
enum Scaler { kScalerUnchanged = -1, kScalerFastBilinear = 0, kScalerBilinear = 1, kScalerBicubic = 2 };

const int kMaxDecoderThreads = 16;

struct Options {
    std::vector<std::string> inputs; // "-" is standard input
    std::string output; // empty: decode and count only; "-": standard output; else a folder
    enum _COLOR_SPACE colorSpace = COLOR_SPACE_BGR24;
    unsigned short width = 0; // 0 and 0: the stream's own size
    unsigned short height = 0;
    unsigned char layoutFlags = DEC_FLAG_TOPDOWN;
    bool fields = false;
    bool deinterlace = false;
    bool reducedDecoding = false; // Motion JPEG / MPEG-4 asked for at half size or less
    bool info = false;
    bool json = false; // --info as JSON
    bool verbose = false;
    bool overwrite = false; // -o DIR may hold frame files of an earlier run: they are removed first
    long frames = 0;  // 0: every picture
    int threads = 0;  // decoder threads per stream; 0: the library's own setting
    ThreadType threadType = kThreadsDefault;
    // A command-line program owns all its objects, and runs of it beside each
    // other should not take turns: each object has its own lock unless the
    // user asks for the library's shared one (or sets VANTORDEC_LOCK_SCOPE).
    LockScope lockScope = kLockScopeObject;
    bool lockScopeGiven = false;
    Scaler scaler = kScalerUnchanged;
    std::string inputFormat; // -f: FFmpeg's demuxer to read the inputs with; empty: probed
    int streamIndex = -1;    // --stream: the container's stream to decode; -1: the first decodable video stream
    std::string pictureInfo; // --picture-info FILE ("-": standard error); empty: none
    bool dropDamaged = false; // write no damaged picture (the library's damage policy 1)
    int skipMode = 0;       // SetSkipMode: 0 every picture, 1 --skip nonref, 2 --keyframes
    bool lowDelay = false;  // --low-delay: SetLatencyMode(1)
    std::vector<std::string> warnings; // options that parse but do nothing as given
};

enum ParseResult { ParseRun, ParseHelp, ParseVersion, ParseError };

// Fills *opts from argv; on ParseError *error holds a one-line reason. Every
// option is checked before --help or --version is answered.
ParseResult ParseOptions(int argc, char **argv, Options *opts, std::string *error);

const char *UsageText();

// The nFlags of every AVC_Decoder call.
unsigned char DecodeFlags(const Options &opts);

// Whether the library writes the rows last row first for these flags, in
// its precedence of the layout bits.
bool RowsBottomUp(unsigned char flags);

int BytesPerPixel(enum _COLOR_SPACE colorSpace);

// The thread mode to hand the library for opts.threads: frame threads unless
// slice threads were asked for, as FFmpeg's own tools choose.
int DecoderThreadMode(const Options &opts);

// The name an input goes by in messages and, with several inputs, the name
// of its folder under -o DIR: the file's own name, "stdin" for "-".
std::string InputName(const std::string &input);

// InputName of each input, made unique: inputs whose names repeat
// (cam1/stream.ts, cam2/stream.ts) are numbered in their order
// (stream.ts-1, stream.ts-2), skipping a number another input's name has.
std::vector<std::string> UniqueInputNames(const std::vector<std::string> &inputs);

// "1 picture", "2 pictures": noun is the singular; plural adds an s.
std::string CountOf(long count, const std::string &noun);

// "WxH" with both sides 1 to 65535.
bool ParseSize(const std::string &text, unsigned short *width, unsigned short *height);

#endif
