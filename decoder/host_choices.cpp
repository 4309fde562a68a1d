/*
 * Settles the lock scope, decoder threads, scaler and FFmpeg log level from two sources:
 * environment variables, read in one pass by ReadHostChoices, and the CVantorDec setters. Both
 * routes end in the same Choose functions, so a value meets the same check whichever way it comes.
 * A variable that is unset or empty changes nothing and prints nothing. One that is refused gets a
 * line on stderr, and the variables after it are still read.
 */
#include "decoder/host_choices.h"

#include "decoder/lock_scope.h"
#include "decoder/printable_value.h"
#include "decoder/vantordec.h"
#include "pipeline/decoder_threads.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/scaler_choice.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char kLockScopeVariable[] = "VANTORDEC_LOCK_SCOPE";
const char kThreadsVariable[] = "VANTORDEC_THREADS";
const char kScalerVariable[] = "VANTORDEC_SCALER";
const char kFFmpegLogVariable[] = "VANTORDEC_FFMPEG_LOG";

// An empty value counts as unset, as "VAR= host" is the usual way to clear it.
const char *HostValue(const char *name) {
    // The text belongs to the C library: it must not be written or freed, and a later change to
    // the environment may invalidate it.
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Has to run before the first object counts itself in, because ChooseLockScope refuses while one
// lives.
void ReadLockScope() {
    const char *value = HostValue(kLockScopeVariable);
    if (!value) return;
    int scope;
    // A failed parse leaves scope unset, so the && must keep ChooseLockScope from reading it.
    if (ParseLockScope(value, &scope) && ChooseLockScope(scope)) return;
    char printed[kPrintableValueSize];
    PrintableValue(value, printed);
    std::fprintf(stderr,
                 "vantordec: %s=\"%s\" is not \"global\" or \"object\"; the global call lock stays\n",
                 kLockScopeVariable, printed);
}

void ReadThreads() {
    const char *value = HostValue(kThreadsVariable);
    if (!value) return;
    DecoderThreadChoice choice;
    // Count and mode come from one text, such as "4:slice", and are accepted or refused together.
    if (ParseDecoderThreads(value, &choice) && ChooseDecoderThreads(choice.threads, choice.mode))
        return;
    char printed[kPrintableValueSize];
    PrintableValue(value, printed);
    std::fprintf(stderr,
                 "vantordec: %s=\"%s\" is not N, N:slice or N:frame with N from 1 to %d; "
                 "decoders keep one thread\n",
                 kThreadsVariable, printed, kMaxDecoderThreads);
}

void ReadScaler() {
    const char *value = HostValue(kScalerVariable);
    if (!value) return;
    int scaler;
    if (ParseScaler(value, &scaler) && ChooseScaler(scaler)) return;
    std::fprintf(stderr,
                 "vantordec: %s=\"%s\" is not \"fast-bilinear\", \"bilinear\" or \"bicubic\"; "
                 "pictures are scaled fast bilinear\n",
                 kScalerVariable, value);
}

void ReadFFmpegLog() {
    const char *value = HostValue(kFFmpegLogVariable);
    if (!value) return;
    int level;
    if (ParseFFmpegLogLevel(value, &level) && ChooseFFmpegLogLevel(level)) return;
    std::fprintf(stderr,
                 "vantordec: %s=\"%s\" is not quiet, panic, fatal, error, warning, info, "
                 "verbose, debug or trace; FFmpeg stays quiet\n",
                 kFFmpegLogVariable, value);
}

} // namespace

void ReadHostChoices() {
    ReadLockScope();
    ReadThreads();
    ReadScaler();
    ReadFFmpegLog();
}

// Gives 0 for an unknown scope or while an object lives; unlike the environment route, a refusal
// prints nothing here.
int CVantorDec::SetLockScope(int nScope) {
    return ChooseLockScope(nScope) ? 1 : 0;
}

int CVantorDec::SetDecoderThreads(int nThreads, int nMode) {
    return ChooseDecoderThreads(nThreads, nMode) ? 1 : 0;
}

int CVantorDec::SetScaler(int nScaler) {
    return ChooseScaler(nScaler) ? 1 : 0;
}

int CVantorDec::SetFFmpegLogLevel(int nLevel) {
    return ChooseFFmpegLogLevel(nLevel) ? 1 : 0;
}
