// One input decoded from its start to its end by a decoder object of its
// own, into its own output; several of these run at once on their own threads.
#ifndef VANTOR_DECODE_DECODE_SESSION_H
#define VANTOR_DECODE_DECODE_SESSION_H

#include "options.h"
#include "stream_info.h"

#include <atomic>
#include <string>

struct DecodeCounters {
    long pictures = 0;         // written (or counted, without -o)
    long droppedBeforeSps = 0; // refused by the SPS gate (or not handed over before it could open)
    long failedCalls = 0;      // AVC_Decoder or AVC_Flush returned -1
    long idleCalls = 0;        // AVC_Decoder returned 0 after the gate had opened
    long emptyUnits = 0;       // packets without a single NAL unit
    long leftOut = 0;          // pictures before the start of an edit list
    long damagedPackets = 0;   // packets the container could not give whole
};

const int kExitOk = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;

struct DecodeJob {
    std::string input;  // a path, or "-" for standard input
    std::string label;  // empty when it is the only input, else its name in messages
    std::string output; // "", "-" or the folder of this input's PNG files
    int pngThreads = 0; // the PNG encoder's threads; 0: every core

    // Read by the progress line while the job runs.
    std::atomic<long> picturesSoFar{0};
    std::atomic<int> permille{-1}; // how far into the input; -1: the container does not say
    std::atomic<long long> totalFrames{0}; // the container's frame count; 0: it does not say

    // Known once it has ended.
    DecodeCounters count;
    unsigned short width = 0, height = 0; // the output size
    double seconds = 0;
    bool summarized = false; // its summary line was printed
    int exitCode = kExitOk;
};

// Decodes job->input as opts say, prints its messages and its summary line
// (with job->label), and sets job->exitCode.
void RunDecodeJob(DecodeJob *job, const Options &opts);

// --info for one input: 0 and *info filled, or kExitFailure with the reason
// printed (and *info as far as it is known: decoderWidth 0 when GetInfo
// accepted no access unit).
// opts give the input's format and stream.
int RunInfoJob(const std::string &input, const std::string &label, const Options &opts, StreamInfo *info);

// Asks every job to stop after the access unit it is decoding (Ctrl-C,
// SIGTERM, SIGHUP: signal is the one that asked). Safe to call from a
// signal handler.
void RequestStop(int signal = 2);
bool StopRequested();
// The exit code of a run that was asked to stop: 128 + the signal, as a
// shell reports a program the signal ended (130 for Ctrl-C).
int StoppedExitCode();
int StopSignal();

// The most luma samples of a picture the library decodes (H.264's largest
// level, H.265 level 6.2): larger headers are refused.
const long long kLargestPictureSamples = 35651584;

#endif
