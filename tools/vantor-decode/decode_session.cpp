#include "decode_session.h"

#include "codec_choice.h"

#include "vantordec.h"

#include "access_unit.h"
#include "console.h"
#include "input_file.h"
#include "options.h"
#include "picture_info.h"
#include "picture_order.h"
#include "picture_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

struct Session {
    const Options *opts = nullptr;
    DecodeJob *job = nullptr;
    InputFile in;
    void *decoder = nullptr;
    unsigned short width = 0; // the requested output size
    unsigned short height = 0;
    int bytesPerPixel = 3;
    unsigned char flags = 0;
    std::unique_ptr<uint8_t, FreeDeleter> picture; // the buffer the library writes into
    size_t pictureBytes = 0;
    std::vector<uint8_t> scratch;
    PngOutput png;
    bool pngOpen = false;
    PictureOrder order;
    bool gateOpen = false;
    // With the filter, the library's first picture is the first coded
    // picture unfiltered; the same picture comes again filtered, one behind.
    bool unfilteredFirstAhead = false;
    bool outputStarted = false;
    uint32_t calls = 0;
    DecodeCounters count;
    Clock::time_point start;
};

void Fail(Session *s, const std::string &message) { Report(s->job->label, message); }

CVantorDec *Decoder(Session *s) { return static_cast<CVantorDec *>(s->decoder); }

const char *FormatName(enum _COLOR_SPACE colorSpace) {
    switch (colorSpace) {
    case COLOR_SPACE_RGBA: return "rgba";
    case COLOR_SPACE_RGB24: return "rgb24";
    case COLOR_SPACE_BGRA: return "bgra";
    default: return "bgr24";
    }
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The pictures that reached their output: PNG files are counted once
// complete under their own name, so a run that fails counts what is there.
long PicturesWritten(const Session *s) {
    return s->pngOpen ? s->png.filesWritten : s->count.pictures;
}

void PrintSummary(Session *s) {
    const DecodeJob &job = *s->job;
    const std::string where = job.output.empty() ? "decoded (not written)"
                              : job.output == "-" ? "written to standard output"
                                                  : "written to " + job.output;
    s->count.pictures = PicturesWritten(s);
    const DecodeCounters &c = s->count;
    char size[64];
    std::snprintf(size, sizeof size, " (%ux%u %s), ", s->width, s->height, FormatName(s->opts->colorSpace));
    std::string text = CountOf(c.pictures, "picture") + " " + where + size +
                       CountOf(c.droppedBeforeSps, "access unit") + " dropped before the first SPS, " +
                       CountOf(c.failedCalls, "picture") + " that failed to decode";
    if (c.idleCalls) text += ", " + CountOf(c.idleCalls, "access unit") + " with nothing to decode";
    if (c.emptyUnits) text += ", " + CountOf(c.emptyUnits, "packet") + " without a NAL unit";
    if (c.leftOut) text += ", " + CountOf(c.leftOut, "picture") + " before the edit list's start left out";
    if (c.damagedPackets) text += ", " + CountOf(c.damagedPackets, "damaged packet") + " skipped";
    const double elapsed = Seconds(s->start);
    char line[64];
    std::snprintf(line, sizeof line, ", %.2f s, %.1f pictures/s", elapsed,
                  elapsed > 0 ? c.pictures / elapsed : 0.0);
    Report(job.label, text + line);
    s->job->summarized = true;
}

// Once the size is known: the buffer the library writes into, and the files.
// A size FFmpeg cannot make pictures of fails here, before anything is decoded.
int StartOutput(Session *s) {
    const Options &o = *s->opts;
    s->outputStarted = true;
    s->bytesPerPixel = BytesPerPixel(o.colorSpace);
    std::string error;
    if (CheckPictureSize(s->width, s->height, o.colorSpace, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    s->pictureBytes = size_t(s->width) * s->height * size_t(s->bytesPerPixel);
    // calloc gets zeroed pages from the system without touching them.
    s->picture.reset(static_cast<uint8_t *>(std::calloc(s->pictureBytes, 1)));
    if (!s->picture) {
        Fail(s, "out of memory for a " + std::to_string(s->width) + "x" + std::to_string(s->height) +
                    " picture (" + std::to_string(s->pictureBytes >> 20) + " MiB)");
        return -1;
    }
    const std::string &output = s->job->output;
    if (output.empty() || output == "-") return 0;
    const PictureGeometry geometry{s->width, s->height, o.colorSpace, RowsBottomUp(s->flags)};
    if (OpenPngOutput(&s->png, output, geometry, s->job->pngThreads, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    s->pngOpen = true;
    return 0;
}

int FinishOutput(Session *s) {
    std::string error;
    if (s->pngOpen && FinishPngOutput(&s->png, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    if (s->job->output == "-" && std::fflush(stdout) != 0) {
        Fail(s, std::string("cannot write to standard output: ") + std::strerror(errno));
        return -1;
    }
    return 0;
}

// 1: the size is known; 0: not from this access unit; -1: the decoder is unusable.
int LearnSize(Session *s, const PreparedAccessUnit &au) {
    if (!au.carriesSps) return 0;
    unsigned short w = 0, h = 0;
    unsigned long reserved = 0;
    const AVCodecParameters *par = s->in.format->streams[s->in.streamIndex]->codecpar;
    // Motion JPEG and MPEG-4 have no size query: the demuxer's size is the
    // stream's.
    if (s->in.codec == AV_CODEC_ID_MJPEG || s->in.codec == AV_CODEC_ID_MPEG4) {
        if (par->width <= 0 || par->height <= 0 || par->width > 65535 || par->height > 65535) return 0;
        s->width = static_cast<unsigned short>(par->width);
        s->height = static_cast<unsigned short>(par->height);
        return 1;
    }
    const auto query = s->in.codec == AV_CODEC_ID_HEVC ? &CVantorDec::HEVC_GetInfo : &CVantorDec::GetInfo;
    const int r = (Decoder(s)->*query)(au.data, au.size, &w, &h, &reserved);
    if (r < 0) {
        Fail(s, "the decoder is unusable (GetInfo returned -1)");
        return -1;
    }
    if (r == 0 || w == 0 || h == 0) return 0;
    s->width = w;
    s->height = h;
    return 1;
}

int EmitPicture(Session *s) {
    std::string error;
    int r = 0;
    if (s->pngOpen) r = WritePng(&s->png, s->picture.get(), &error);
    else if (s->job->output == "-") r = WriteRawPicture(stdout, s->picture.get(), s->pictureBytes, &error);
    if (r < 0) {
        Fail(s, error);
        return -1;
    }
    ++s->count.pictures;
    s->job->picturesSoFar.store(s->count.pictures, std::memory_order_relaxed);
    if (!s->opts->pictureInfo.empty()) {
        VANTORDEC_PICTURE_INFO info{};
        info.cbSize = sizeof info;
        if (Decoder(s)->GetPictureInfo(&info) == 1 &&
            WritePictureInfo(s->job->label, s->count.pictures, info,
                             s->in.format->streams[s->in.streamIndex]->time_base, &error) < 0) {
            Fail(s, error);
            return -1;
        }
    }
    return 0;
}

// The packet an access unit came from, for following the display order.
struct SourcePacket {
    const uint8_t *data;
    size_t size;
    int64_t pts;
    bool leftOut;
};

// A picture the library wrote: left out before an edit list's start, else
// written out. 1: enough pictures; 0: go on; -1: stop with an error.
int TakePicture(Session *s) {
    if (s->unfilteredFirstAhead) {
        s->unfilteredFirstAhead = false;
        return 0;
    }
    if (TakeWrittenPicture(&s->order)) {
        ++s->count.leftOut;
        return 0;
    }
    if (EmitPicture(s) < 0) return -1;
    return s->opts->frames > 0 && s->count.pictures >= s->opts->frames ? 1 : 0;
}

// 1: enough pictures; 0: go on; -1: stop with an error.
int DecodeAccessUnit(Session *s, const PreparedAccessUnit &au, const SourcePacket &from) {
    ++s->calls;
    // The size variables come back holding the decoded size: the request is
    // put into them afresh for every call.
    unsigned short w = s->width, h = s->height;
    // The picture of this unit carries the container's time stamp out,
    // whenever the library writes it.
    Decoder(s)->SetUnitTag(TagOfTimestamp(from.pts));
    const int r = (Decoder(s)->*DecodeMemberFor(s->in.codec))(s->opts->colorSpace, au.data, au.size,
                                                              s->picture.get(), &w, &h, s->flags);
    if (r == 0) {
        if (s->gateOpen) ++s->count.idleCalls;
        else ++s->count.droppedBeforeSps;
        return 0;
    }
    s->gateOpen = true;
    if (r < 0) {
        ++s->count.failedCalls;
        if (s->opts->verbose) Fail(s, "call " + std::to_string(s->calls) + " returned -1");
        return 0;
    }
    NoteDecodedAccessUnit(&s->order, from.data, from.size, from.pts, from.leftOut);
    // 1 means written or held back for reordering; the object knows which.
    if (Decoder(s)->PictureWritten() != 1) return 0;
    return TakePicture(s);
}

// At the end of the input the decoder still holds the pictures it keeps back
// (reordering, decoder threads, the filter's delayed picture): each flush
// call writes one, until none is left.
int DrainDecoder(Session *s) {
    if (!s->picture || !s->gateOpen) return 0;
    // A failed flush call keeps the pictures still held for the next one; a
    // few failures in a row mean they cannot be had.
    const int kFailuresInARow = 4;
    int failures = 0;
    while (!StopRequested()) {
        unsigned short w = s->width, h = s->height;
        const int r = Decoder(s)->AVC_Flush(s->opts->colorSpace, s->picture.get(), &w, &h, s->flags);
        if (r == 0) return 0;
        if (r < 0) {
            ++s->count.failedCalls;
            if (s->opts->verbose) Fail(s, "a flush call at the end of the stream returned -1");
            if (++failures == kFailuresInARow) return 0;
            continue;
        }
        failures = 0;
        const int taken = TakePicture(s);
        if (taken != 0) return taken;
    }
    return 1;
}

void NoteProgress(Session *s) {
    const double fraction = InputProgress(&s->in);
    s->job->permille.store(fraction < 0 ? -1 : int(fraction * 1000), std::memory_order_relaxed);
}

// 1: stopped early (enough pictures or interrupted); 0: end of input; -1: error.
int DecodeAll(Session *s) {
    std::string error;
    for (;;) {
        if (StopRequested()) return 1;
        const int got = ReadAccessUnit(&s->in, &error);
        if (got < 0) {
            Fail(s, error);
            return -1;
        }
        if (got == 0) return DrainDecoder(s);
        NoteProgress(s);
        AVPacket *packet = s->in.packet;
        const PreparedAccessUnit au = PrepareUnit(s->in.codec, packet->data, size_t(packet->size), &s->scratch);
        if (au.size == 0) {
            ++s->count.emptyUnits;
            continue;
        }
        if (!s->picture) {
            // The gate opens only on an access unit that carries an SPS before
            // its slices, the same the size is learnt from: those before it
            // are dropped.
            const int known = LearnSize(s, au);
            if (known < 0) return -1;
            if (known == 0) {
                ++s->count.droppedBeforeSps;
                continue;
            }
            if (StartOutput(s) < 0) return -1;
        }
        const SourcePacket from{packet->data, size_t(packet->size), packet->pts, PacketIsDiscarded(&s->in)};
        const int r = DecodeAccessUnit(s, au, from);
        if (r != 0) return r;
    }
}

int OpenSession(Session *s, const Options &opts, DecodeJob *job, bool forInfo) {
    s->opts = &opts;
    s->job = job;
    s->flags = DecodeFlags(opts);
    std::string error;
    if (OpenInputFile(&s->in, job->input.c_str(), &error) < 0) {
        Fail(s, error);
        return -1;
    }
    if (!forInfo && !job->output.empty() && job->output != "-" &&
        PrepareOutputFolder(job->output, opts.overwrite, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    if (!forInfo && OpenPictureOrder(&s->order, s->in.codec, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    if (CVantorDec::Create(&s->decoder) != 1 || !s->decoder) {
        Fail(s, "cannot create a decoder object");
        return -1;
    }
    CVantorDec *dec = Decoder(s);
    if ((opts.skipMode && dec->SetSkipMode(opts.skipMode) != 1) || (opts.lowDelay && dec->SetLatencyMode(1) != 1)) {
        Fail(s, "the decoder object refused --keyframes, --skip or --low-delay");
        return -1;
    }
    if (opts.dropDamaged) Decoder(s)->SetDamagePolicy(1);
    if (!forInfo && !opts.pictureInfo.empty() && OpenPictureInfo(opts.pictureInfo, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    return 0;
}

void CloseSession(Session *s) {
    if (s->pngOpen) ClosePngOutput(&s->png);
    s->pngOpen = false;
    if (s->decoder) CVantorDec::Delete(&s->decoder);
    ClosePictureOrder(&s->order);
    CloseInputFile(&s->in);
    s->picture.reset();
}

// The filter rebuilds the lower half of a picture from its upper half: on
// woven fields that gives a wrong picture, and a user should hear why.
void WarnOfWovenFields(Session *s) {
    if (!s->opts->deinterlace || !CodedAsInterlaced(&s->in)) return;
    Fail(s, "warning: the stream is coded as interlaced (field pictures or MBAFF frames, fields "
            "woven line by line), but --deinterlace expects field-stacked pictures (the upper "
            "field above the lower one): its output will be wrong");
}

// The filter takes 8-bit 4:2:0 pictures only; the library converts any
// other unfiltered, and then holds no picture back.
void CheckFilterTakesStream(Session *s) {
    if (!s->opts->deinterlace) return;
    const std::string format = StreamPixelFormat(&s->in);
    if (format.empty() || FilterTakesPixelFormat(format)) {
        s->unfilteredFirstAhead = true;
        return;
    }
    Fail(s, "warning: --deinterlace filters 8-bit 4:2:0 pictures only; this stream's are " + format +
                ": they are written unfiltered");
}

// Why nothing could be decoded, in the words a user can act on.
std::string NothingDecodedReason(const Session *s) {
    const std::string input = s->job->input == "-" ? "standard input" : s->job->input;
    const std::string who = s->job->label.empty() ? input + ": " : std::string();
    if (InputWasEmpty(&s->in)) return who + "the input is empty, nothing decoded";
    if (IndexUnreachable(&s->in))
        return who + "an MP4/MOV file whose index (moov) comes after its data cannot be read from a "
                     "pipe: give its path instead, or remux it with -movflags +faststart";
    return who + "no access unit carries a sequence parameter set the decoder accepts, nothing decoded";
}

int FinishRun(Session *s, int decoded) {
    const bool unreachable = !s->picture && IndexUnreachable(&s->in);
    if (!s->in.endedEarly.empty() && !unreachable)
        Fail(s, "the input ends early (" + s->in.endedEarly + "): decoded what could be read");
    s->count.damagedPackets = s->in.damagedPackets;
    if (!s->picture && !s->outputStarted) {
        if (decoded >= 0) Fail(s, NothingDecodedReason(s));
        return kExitFailure;
    }
    // A failure's reason is on the line above; the summary says what was written.
    const bool finished = decoded >= 0 && FinishOutput(s) >= 0;
    PrintSummary(s);
    if (!finished) return kExitFailure;
    if (decoded == 0 && s->count.pictures == 0) {
        Fail(s, "no picture came out of the decoder");
        return kExitFailure;
    }
    return kExitOk;
}

int Decode(Session *s) {
    const Options &opts = *s->opts;
    // The pictures to come, where the container counts them or --frames caps them.
    long long total = s->in.format->streams[s->in.streamIndex]->nb_frames;
    if (opts.frames > 0 && (total <= 0 || opts.frames < total)) total = opts.frames;
    s->job->totalFrames.store(total);
    WarnOfWovenFields(s);
    CheckFilterTakesStream(s);
    if (opts.width > 0) {
        s->width = opts.width;
        s->height = opts.height;
        if (StartOutput(s) < 0) return kExitFailure;
    }
    return FinishRun(s, DecodeAll(s));
}

} // namespace

void RequestStop() { g_stop.store(true); }

bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }

void RunDecodeJob(DecodeJob *job, const Options &opts) {
    Session s;
    s.start = Clock::now();
    int code = OpenSession(&s, opts, job, false) < 0 ? kExitFailure : Decode(&s);
    if (StopRequested()) code = kExitInterrupted;
    job->count = s.count;
    job->width = s.width;
    job->height = s.height;
    job->seconds = Seconds(s.start);
    job->exitCode = code;
    CloseSession(&s);
}

int RunInfoJob(const std::string &input, const std::string &label, StreamInfo *info) {
    Options opts;
    DecodeJob job;
    job.input = input;
    job.label = label;
    Session s;
    if (OpenSession(&s, opts, &job, true) < 0) {
        CloseSession(&s);
        return kExitFailure;
    }
    *info = DescribeStream(&s.in, input);
    std::string error;
    int code = kExitFailure;
    for (;;) {
        const int got = ReadAccessUnit(&s.in, &error);
        if (got < 0) {
            Fail(&s, error);
            break;
        }
        if (got == 0) {
            Fail(&s, NothingDecodedReason(&s));
            break;
        }
        const PreparedAccessUnit au =
            PrepareUnit(s.in.codec, s.in.packet->data, size_t(s.in.packet->size), &s.scratch);
        const int known = LearnSize(&s, au);
        if (known < 0) break;
        if (known == 1) {
            info->decoderWidth = s.width;
            info->decoderHeight = s.height;
            code = kExitOk;
            break;
        }
    }
    CloseSession(&s);
    return code;
}
