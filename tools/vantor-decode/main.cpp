// vantor-decode: decodes the H.264 video of a media file with the vantordec
// library, through its public header only, into PNG files or raw pictures.
#include "vantordec.h"

#include "access_unit.h"
#include "input_file.h"
#include "options.h"
#include "picture_output.h"
#include "picture_stamp.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_console.h"

#ifndef VANTORDEC_VERSION
#define VANTORDEC_VERSION "unknown"
#endif

namespace {

const int kExitOk = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;
const int kExitInterrupted = 130;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

using Clock = std::chrono::steady_clock;

struct Counters {
    long pictures = 0;
    long droppedBeforeSps = 0; // refused by the SPS gate (or not handed over before it could open)
    long failedCalls = 0;      // AVC_Decoder returned -1
    long idleCalls = 0;        // AVC_Decoder returned 0 after the gate had opened
    long emptyUnits = 0;       // packets without a single NAL unit
};

struct Progress {
    bool enabled = false;
    Clock::time_point start;
    Clock::time_point lastShown;
};

struct Session {
    const Options *opts = nullptr;
    InputFile in;
    void *decoder = nullptr;
    unsigned short width = 0; // the requested output size
    unsigned short height = 0;
    int bytesPerPixel = 3;
    unsigned char flags = 0;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> scratch;
    PngOutput png;
    bool pngOpen = false;
    bool gateOpen = false;
    uint32_t calls = 0;
    Counters count;
    Progress progress;
};

// Whether the progress line is on the terminal, to be cleared before a message.
bool g_progressOnScreen = false;

void ClearProgress() {
    if (g_progressOnScreen) std::fprintf(stderr, "\r\033[K");
    g_progressOnScreen = false;
}

void Fail(const std::string &message) {
    ClearProgress();
    std::fprintf(stderr, "vantor-decode: %s\n", message.c_str());
}

CVantorDec *Decoder(Session *s) { return static_cast<CVantorDec *>(s->decoder); }

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void ShowProgress(Session *s, bool force) {
    Progress &p = s->progress;
    if (!p.enabled) return;
    const Clock::time_point now = Clock::now();
    if (!force && now - p.lastShown < std::chrono::milliseconds(250)) return;
    p.lastShown = now;
    const double elapsed = Seconds(p.start);
    const double rate = elapsed > 0 ? s->count.pictures / elapsed : 0;
    const double fraction = InputProgress(&s->in);
    if (fraction >= 0)
        std::fprintf(stderr, "\r%ld pictures, %3.0f%%, %.1f pictures/s\033[K", s->count.pictures,
                     fraction * 100, rate);
    else
        std::fprintf(stderr, "\r%ld pictures, %.1f pictures/s\033[K", s->count.pictures, rate);
    g_progressOnScreen = true;
}

const char *FormatName(enum _COLOR_SPACE colorSpace) {
    switch (colorSpace) {
    case COLOR_SPACE_RGBA: return "rgba";
    case COLOR_SPACE_RGB24: return "rgb24";
    case COLOR_SPACE_BGRA: return "bgra";
    default: return "bgr24";
    }
}

void PrintSummary(Session *s) {
    ClearProgress();
    const Options &o = *s->opts;
    const double elapsed = Seconds(s->progress.start);
    std::string where = o.output.empty() ? "decoded (not written)"
                        : o.output == "-" ? "written to standard output"
                                          : "written to " + o.output;
    std::fprintf(stderr,
                 "vantor-decode: %ld pictures %s (%ux%u %s), %ld access units dropped before the "
                 "first SPS, %ld calls returned -1",
                 s->count.pictures, where.c_str(), s->width, s->height, FormatName(o.colorSpace),
                 s->count.droppedBeforeSps, s->count.failedCalls);
    if (s->count.idleCalls) std::fprintf(stderr, ", %ld calls returned 0", s->count.idleCalls);
    if (s->count.emptyUnits) std::fprintf(stderr, ", %ld packets held no NAL unit", s->count.emptyUnits);
    std::fprintf(stderr, ", %.2f s, %.1f pictures/s\n", elapsed,
                 elapsed > 0 ? s->count.pictures / elapsed : 0.0);
}

// Once the size is known: the buffer the library writes into, and the files.
int StartOutput(Session *s) {
    const Options &o = *s->opts;
    s->bytesPerPixel = BytesPerPixel(o.colorSpace);
    const size_t bytes = size_t(s->width) * s->height * size_t(s->bytesPerPixel);
    try {
        s->picture.assign(bytes, 0);
    } catch (const std::bad_alloc &) {
        Fail("out of memory for a " + std::to_string(s->width) + "x" + std::to_string(s->height) +
             " picture");
        return -1;
    }
    if (o.output.empty() || o.output == "-") return 0;
    std::string error;
    const PictureGeometry geometry{s->width, s->height, o.colorSpace, RowsBottomUp(s->flags)};
    if (OpenPngOutput(&s->png, o.output, geometry, &error) < 0) {
        Fail(error);
        return -1;
    }
    s->pngOpen = true;
    return 0;
}

int FinishOutput(Session *s) {
    std::string error;
    if (s->pngOpen && FinishPngOutput(&s->png, &error) < 0) {
        Fail(error);
        return -1;
    }
    if (s->opts->output == "-" && std::fflush(stdout) != 0) {
        Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
        return -1;
    }
    return 0;
}

// 1: the size is known; 0: not from this access unit; -1: the decoder is unusable.
int LearnSize(Session *s, const PreparedAccessUnit &au) {
    if (!au.beginsWithSps) return 0;
    unsigned short w = 0, h = 0;
    unsigned long reserved = 0;
    const int r = Decoder(s)->GetInfo(au.data, au.size, &w, &h, &reserved);
    if (r < 0) {
        Fail("the decoder is unusable (GetInfo returned -1)");
        return -1;
    }
    if (r == 0 || w == 0 || h == 0) return 0;
    s->width = w;
    s->height = h;
    return 1;
}

int EmitPicture(Session *s) {
    std::string error;
    const long index = s->count.pictures + 1;
    int r = 0;
    if (s->pngOpen) r = WritePng(&s->png, s->picture.data(), &error);
    else if (s->opts->output == "-")
        r = WriteRawPicture(stdout, s->picture.data(), s->picture.size(), &error);
    if (r < 0) {
        Fail(error);
        return -1;
    }
    s->count.pictures = index;
    return 0;
}

// 1: enough pictures; 0: go on; -1: stop with an error.
int DecodeAccessUnit(Session *s, const PreparedAccessUnit &au) {
    PictureStamp stamp{s->picture.data(), s->width, s->height, s->bytesPerPixel, ++s->calls};
    PutStamp(&stamp);
    // The size variables come back holding the decoded size: the request is
    // put into them afresh for every call.
    unsigned short w = s->width, h = s->height;
    const int r = Decoder(s)->AVC_Decoder(s->opts->colorSpace, au.data, au.size, s->picture.data(),
                                          &w, &h, s->flags);
    if (r == 0) {
        if (s->gateOpen) ++s->count.idleCalls;
        else ++s->count.droppedBeforeSps;
        return 0;
    }
    s->gateOpen = true;
    if (r < 0) {
        ++s->count.failedCalls;
        if (s->opts->verbose) std::fprintf(stderr, "vantor-decode: call %u returned -1\n", s->calls);
        TakeStamp(&stamp);
        return 0;
    }
    const bool written = TakeStamp(&stamp) || w != s->width || h != s->height;
    if (!written) return 0;
    if (EmitPicture(s) < 0) return -1;
    return s->opts->frames > 0 && s->count.pictures >= s->opts->frames ? 1 : 0;
}

// At the end of the input the decoder still holds the pictures it keeps back
// for reordering. An end-of-sequence NAL unit tells it the stream is over:
// each one handed over brings out one held picture, until none is left.
int DrainDecoder(Session *s) {
    if (s->picture.empty() || !s->gateOpen) return 0;
    const int kMaxHeldPictures = 16; // the most a decoded picture buffer holds
    for (int i = 0; i < kMaxHeldPictures && !g_interrupted; ++i) {
        uint8_t endOfSequence[5] = {0, 0, 0, 1, kNalEndOfSequence};
        const PreparedAccessUnit au{endOfSequence, sizeof endOfSequence, false};
        const long before = s->count.pictures;
        const int r = DecodeAccessUnit(s, au);
        if (r != 0) return r;
        if (s->count.pictures == before) break;
    }
    return 0;
}

// 1: stopped early (enough pictures or interrupted); 0: end of input; -1: error.
int DecodeAll(Session *s) {
    std::string error;
    for (;;) {
        if (g_interrupted) return 1;
        const int got = ReadAccessUnit(&s->in, &error);
        if (got < 0) {
            Fail(error);
            return -1;
        }
        if (got == 0) return DrainDecoder(s);
        const PreparedAccessUnit au =
            PrepareAccessUnit(s->in.packet->data, size_t(s->in.packet->size), &s->scratch);
        if (au.size == 0) {
            ++s->count.emptyUnits;
            continue;
        }
        if (s->picture.empty()) {
            // The gate opens only on an access unit that begins with an SPS,
            // the same the size is learnt from: those before it are dropped.
            const int known = LearnSize(s, au);
            if (known < 0) return -1;
            if (known == 0) {
                ++s->count.droppedBeforeSps;
                continue;
            }
            if (StartOutput(s) < 0) return -1;
        }
        const int r = DecodeAccessUnit(s, au);
        if (r != 0) return r;
        ShowProgress(s, false);
    }
}

int OpenSession(Session *s, const Options &opts) {
    s->opts = &opts;
    s->flags = DecodeFlags(opts);
    std::string error;
    if (OpenInputFile(&s->in, opts.input.c_str(), &error) < 0) {
        Fail(error);
        return -1;
    }
    if (!opts.info && !opts.output.empty() && opts.output != "-" &&
        PrepareOutputFolder(opts.output, &error) < 0) {
        Fail(error);
        return -1;
    }
    if (CVantorDec::Create(&s->decoder) != 1 || !s->decoder) {
        Fail("cannot create a decoder object");
        return -1;
    }
    return 0;
}

void CloseSession(Session *s) {
    if (s->pngOpen) ClosePngOutput(&s->png);
    s->pngOpen = false;
    if (s->decoder) CVantorDec::Delete(&s->decoder);
    CloseInputFile(&s->in);
}

// --info: the container's parameters and the size the decoder learns from
// the first access unit that begins with a sequence parameter set.
int PrintInfo(Session *s) {
    std::printf("file: %s\n%s", s->opts->input.c_str(), DescribeInput(&s->in).c_str());
    std::string error;
    for (;;) {
        const int got = ReadAccessUnit(&s->in, &error);
        if (got < 0) {
            Fail(error);
            return kExitFailure;
        }
        if (got == 0) break;
        const PreparedAccessUnit au =
            PrepareAccessUnit(s->in.packet->data, size_t(s->in.packet->size), &s->scratch);
        const int known = LearnSize(s, au);
        if (known < 0) return kExitFailure;
        if (known == 1) {
            std::printf("decoder size (GetInfo): %ux%u\n", s->width, s->height);
            return kExitOk;
        }
    }
    std::printf("decoder size (GetInfo): unknown\n");
    Fail("no access unit begins with a sequence parameter set the decoder accepts");
    return kExitFailure;
}

int Run(const Options &opts) {
    Session s;
    if (OpenSession(&s, opts) < 0) {
        CloseSession(&s);
        return kExitFailure;
    }
    if (opts.info) {
        const int code = PrintInfo(&s);
        CloseSession(&s);
        return code;
    }
    if (opts.width > 0) {
        s.width = opts.width;
        s.height = opts.height;
        if (StartOutput(&s) < 0) {
            CloseSession(&s);
            return kExitFailure;
        }
    }
    s.progress.enabled = StandardErrorIsTerminal() && !opts.verbose;
    s.progress.start = s.progress.lastShown = Clock::now();

    const int r = DecodeAll(&s);
    int code = kExitOk;
    if (r < 0 || FinishOutput(&s) < 0) {
        code = kExitFailure; // the reason is on the line above
    } else if (s.picture.empty()) {
        Fail(opts.input + ": no access unit begins with a sequence parameter set the decoder "
                          "accepts, nothing decoded");
        code = kExitFailure;
    } else {
        PrintSummary(&s);
        if (r == 0 && s.count.pictures == 0) {
            Fail("no picture came out of the decoder");
            code = kExitFailure;
        }
    }
    if (g_interrupted) code = kExitInterrupted;
    CloseSession(&s);
    return code;
}

} // namespace

int main(int argc, char **argv) {
    Options opts;
    std::string error;
    switch (ParseOptions(argc, argv, &opts, &error)) {
    case ParseHelp:
        std::fputs(UsageText(), stdout);
        return kExitOk;
    case ParseVersion:
        std::printf("vantor-decode %s (FFmpeg %s)\n", VANTORDEC_VERSION, av_version_info());
        return kExitOk;
    case ParseError:
        Fail(error);
        return kExitUsage;
    case ParseRun:
        break;
    }
    av_log_set_level(opts.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    std::signal(SIGINT, OnInterrupt);
    LetBrokenPipeFailWrites(); // a closed pipe is reported as a failed write
    if (opts.output == "-" && !SetStandardOutputBinary()) {
        Fail("cannot switch standard output to binary");
        return kExitFailure;
    }
    static char rawBuffer[1 << 20];
    if (opts.output == "-") std::setvbuf(stdout, rawBuffer, _IOFBF, sizeof rawBuffer);
    return Run(opts);
}
