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
std::atomic<int> g_stopSignal{2};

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
    bool fieldsNoted = false; // the note on --fields and woven pictures was given
    bool readerGone = false; // standard output's reader closed the pipe
    // A header that asks for a picture larger than the library decodes: its
    // size, for the reason nothing was decoded.
    int refusedWidth = 0, refusedHeight = 0;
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

// FFmpeg asks this between reads and while a read waits for data.
int StopCallback(void *) { return StopRequested() ? 1 : 0; }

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
    if (s->readerGone) text += ", standard output closed by its reader";
    const double elapsed = Seconds(s->start);
    char line[64];
    std::snprintf(line, sizeof line, ", %.2f s, %.1f pictures/s", elapsed,
                  elapsed > 0 ? c.pictures / elapsed : 0.0);
    Report(job.label, text + line);
    s->job->summarized = true;
}

// Once the size is known: the buffer the library writes into, and the files.
// A size FFmpeg cannot make pictures of fails here, before anything is
// decoded; the output folder is made only now, when pictures will come.
int StartOutput(Session *s) {
    const Options &o = *s->opts;
    s->bytesPerPixel = BytesPerPixel(o.colorSpace);
    std::string error;
    if (CheckPictureSize(s->width, s->height, o.colorSpace, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    s->pictureBytes = size_t(s->width) * s->height * size_t(s->bytesPerPixel);
    // calloc gets zeroed pages from the system without touching them. The
    // padding is for libswscale, which reads the PNG conversion's source in
    // whole words, a few bytes past the last pixel; the library writes
    // pictureBytes only.
    const size_t kReadPadding = 64;
    s->picture.reset(static_cast<uint8_t *>(std::calloc(s->pictureBytes + kReadPadding, 1)));
    if (!s->picture) {
        Fail(s, "out of memory for a " + std::to_string(s->width) + "x" + std::to_string(s->height) +
                    " picture (" + std::to_string(s->pictureBytes >> 20) + " MiB)");
        return -1;
    }
    const std::string &output = s->job->output;
    if (output.empty() || output == "-") {
        s->outputStarted = true;
        return 0;
    }
    if (PrepareOutputFolder(output, o.overwrite, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    const PictureGeometry geometry{s->width, s->height, o.colorSpace, RowsBottomUp(s->flags)};
    if (OpenPngOutput(&s->png, output, geometry, s->job->pngThreads, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    s->pngOpen = true;
    s->outputStarted = true;
    return 0;
}

int FinishOutput(Session *s) {
    std::string error;
    if (s->pngOpen && FinishPngOutput(&s->png, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    if (s->job->output == "-" && !s->readerGone && std::fflush(stdout) != 0) {
        Fail(s, std::string("cannot write to standard output: ") + std::strerror(errno));
        return -1;
    }
    return 0;
}

// --fields interleaves the two halves of a field-stacked picture; the library
// leaves the rows of pictures coded interlaced as they are, since they are
// already the two fields line by line, and a user should know the option
// did nothing.
void NoteFieldsOnWovenStream(Session *s, bool sendsFields) {
    if (!s->opts->fields || s->fieldsNoted || !(sendsFields || CodedAsInterlaced(&s->in))) return;
    s->fieldsNoted = true;
    Fail(s, "note: --fields changes nothing on this stream: its pictures are coded interlaced, "
            "their two fields already woven line by line");
}

bool LargerThanTheDecoderTakes(int width, int height) {
    return (long long)width * height > kLargestPictureSamples;
}

// 1: the size is known; 0: not from this access unit; -1: the decoder is unusable.
int LearnSize(Session *s, const PreparedAccessUnit &au) {
    if (!au.carriesSps) return 0;
    unsigned short w = 0, h = 0;
    unsigned long reserved = 0;
    const AVCodecParameters *par = s->in.format->streams[s->in.streamIndex]->codecpar;
    const bool tooLarge = LargerThanTheDecoderTakes(par->width, par->height);
    // Motion JPEG and MPEG-4 have no size query: the demuxer's size is the
    // stream's. One the library refuses gets no picture buffer.
    if (s->in.codec == AV_CODEC_ID_MJPEG || s->in.codec == AV_CODEC_ID_MPEG4) {
        if (tooLarge) {
            s->refusedWidth = par->width;
            s->refusedHeight = par->height;
            return 0;
        }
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
    if (r == 0 && tooLarge) {
        // The library refuses such an SPS without a word; the container's
        // probe read the size from it.
        s->refusedWidth = par->width;
        s->refusedHeight = par->height;
    }
    if (r == 0 || w == 0 || h == 0) return 0;
    s->width = w;
    s->height = h;
    NoteFieldsOnWovenStream(s, SendsFieldPictures(&s->in, h));
    return 1;
}

// 0: written (or counted); 1: standard output's reader has gone, stop
// quietly; -1: stop with an error.
int EmitPicture(Session *s) {
    std::string error;
    int r = 0;
    if (s->pngOpen) r = WritePng(&s->png, s->picture.get(), &error);
    else if (s->job->output == "-") r = WriteRawPicture(stdout, s->picture.get(), s->pictureBytes, &error);
    if (r == kReaderClosedPipe) {
        // A reader that has had enough (head, a player closed) is no failure.
        s->readerGone = true;
        return 1;
    }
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
    const int emitted = EmitPicture(s);
    if (emitted != 0) return emitted;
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
            if (s->opts->width > 0) {
                s->width = s->opts->width;
                s->height = s->opts->height;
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
    InputChoice choice;
    choice.format = opts.inputFormat;
    choice.streamIndex = opts.streamIndex;
    choice.interrupt = {StopCallback, nullptr};
    if (OpenInputFile(&s->in, job->input.c_str(), choice, &error) < 0) {
        Fail(s, error);
        return -1;
    }
    if (s->in.videoStreams > 1 && opts.streamIndex < 0) {
        const AVCodecParameters *par = s->in.format->streams[s->in.streamIndex]->codecpar;
        Fail(s, "note: " + std::to_string(s->in.videoStreams) + " video streams; decoding #" +
                    std::to_string(s->in.streamIndex) + " (" + CodecLabel(s->in.codec) + " " +
                    std::to_string(par->width) + "x" + std::to_string(par->height) +
                    "); --stream N picks another");
    }
    // The folder is checked now and made once pictures come.
    if (!forInfo && !job->output.empty() && job->output != "-" &&
        CheckOutputFolder(job->output, opts.overwrite, &error) < 0) {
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
    if (s->opts->reducedDecoding && Decoder(s)->SetReducedDecoding(1) != 1) {
        Fail(s, "cannot set reduced-size decoding");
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

// What the start of an MP4/MOV file's packets say about its timestamps.
struct TimestampCheck {
    // Its edit list starts after the first picture and marks the packets
    // before its start "do not show": over packets without composition times
    // those are counted in decoding order, and leaving their pictures out
    // would leave a gap in the display order.
    bool editListGap = false;
    // The pictures are reordered, but every packet has pts = dts (a raw
    // stream copied with -c copy): the timestamps say nothing of the order.
    bool timesWithoutOrder = false;
};

// The stream's first units are read ahead (they are decoded afterwards as
// they come), up to its first pictures shown and as many again as a decoder
// holds back.
TimestampCheck CheckTimestamps(Session *s) {
    TimestampCheck check;
    if (std::strstr(s->in.format->iformat->name, "mov") == nullptr ||
        (s->in.codec != AV_CODEC_ID_H264 && s->in.codec != AV_CODEC_ID_HEVC))
        return check;
    PictureOrder order;
    std::string error;
    if (OpenPictureOrder(&order, s->in.codec, &error) >= 0) {
        order.mostPending = SIZE_MAX;
        const int kShownAfterwards = 17; // a full picture buffer and one more
        // A cut far from its keyframe is read ahead to its start, within
        // bounds; past them the edit list is followed as it is.
        const int kMostUnits = 1000;
        const size_t kMostBytes = size_t(64) << 20;
        int shown = 0, units = 0;
        size_t bytes = 0;
        bool ptsIsDts = true;
        const AVPacket *packet = nullptr;
        while (shown < kShownAfterwards && ++units < kMostUnits && bytes < kMostBytes &&
               (packet = ReadAhead(&s->in)) != nullptr) {
            bytes += size_t(packet->size);
            const bool leftOut = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
            shown += !leftOut;
            ptsIsDts = ptsIsDts && packet->pts == packet->dts;
            NoteDecodedAccessUnit(&order, packet->data, size_t(packet->size), packet->pts, leftOut);
        }
        check.editListGap = LeavesGapInDisplayOrder(&order);
        bool reordered = false;
        for (size_t i = 1; i < order.pending.size(); ++i)
            reordered = reordered || (order.pending[i].period == order.pending[i - 1].period &&
                                      order.pending[i].orderCount < order.pending[i - 1].orderCount);
        check.timesWithoutOrder = ptsIsDts && reordered;
    }
    ClosePictureOrder(&order);
    return check;
}

// Says once what the program does with timestamps FFmpeg's tools go by.
void FollowTimestamps(Session *s) {
    const TimestampCheck check = CheckTimestamps(s);
    // Without composition times an edit list's start is counted in decoding
    // order: it says nothing of which pictures to show.
    if (check.editListGap || check.timesWithoutOrder) s->order.followEditList = false;
    std::string why;
    if (check.timesWithoutOrder)
        why = "the file's packets carry no composition times (pts = dts, as in a raw stream copied with "
              "-c copy) though its pictures are reordered: ";
    if (check.editListGap)
        why += std::string(why.empty() ? "the file's" : "its") +
               " edit list would leave pictures out of the middle of the display order, so every "
               "picture is written, in display order ";
    else if (check.timesWithoutOrder)
        why += "every picture is written, in display order ";
    if (!why.empty()) Fail(s, "note: " + why + "(FFmpeg's tools go by the timestamps and give fewer or other pictures)");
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
    if (StopRequested()) return who + "stopped before any picture was decoded";
    if (InputWasEmpty(&s->in)) return who + "the input is empty, nothing decoded";
    if (s->refusedWidth > 0)
        return who + "picture of " + std::to_string(s->refusedWidth) + " x " + std::to_string(s->refusedHeight) +
               " is larger than the decoder takes (35,651,584 samples), nothing decoded";
    if (IndexUnreachable(&s->in))
        return who + "an MP4/MOV file whose index (moov) comes after its data cannot be read from a "
                     "pipe: give its path instead, or remux it with -movflags +faststart";
    return who + "no access unit carries a sequence parameter set the decoder accepts, nothing decoded";
}

int FinishRun(Session *s, int decoded) {
    const bool unreachable = !s->picture && IndexUnreachable(&s->in);
    if (!s->in.endedEarly.empty() && !unreachable && !StopRequested())
        Fail(s, "the input ends early (" + s->in.endedEarly + "): decoded what could be read");
    s->count.damagedPackets = s->in.damagedPackets;
    // Nothing was decoded, or the output could not be started (its reason
    // is on the line above): no summary.
    if (!s->outputStarted) {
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
    FollowTimestamps(s);
    NoteFieldsOnWovenStream(s, false);
    CheckFilterTakesStream(s);
    if (opts.width > 0) {
        // A size FFmpeg cannot make pictures of fails before anything is read.
        std::string error;
        if (CheckPictureSize(opts.width, opts.height, opts.colorSpace, &error) < 0) {
            Fail(s, error);
            return kExitFailure;
        }
    }
    return FinishRun(s, DecodeAll(s));
}

} // namespace

void RequestStop(int signal) {
    g_stopSignal.store(signal);
    g_stop.store(true);
}

bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }

int StopSignal() { return g_stopSignal.load(); }

int StoppedExitCode() { return 128 + StopSignal(); }

void RunDecodeJob(DecodeJob *job, const Options &opts) {
    Session s;
    s.start = Clock::now();
    int code = OpenSession(&s, opts, job, false) < 0 ? kExitFailure : Decode(&s);
    if (StopRequested()) code = StoppedExitCode();
    job->count = s.count;
    job->width = s.width;
    job->height = s.height;
    job->seconds = Seconds(s.start);
    job->exitCode = code;
    CloseSession(&s);
}

int RunInfoJob(const std::string &input, const std::string &label, const Options &choice, StreamInfo *info) {
    Options opts;
    opts.inputFormat = choice.inputFormat;
    opts.streamIndex = choice.streamIndex;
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
            DescribeInterlacing(&s.in, info);
            code = kExitOk;
            break;
        }
    }
    CloseSession(&s);
    return code;
}
