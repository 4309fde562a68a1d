/*
 * Applies the host's settings for lock scope, decoder threads, scaler and FFmpeg messages, either
 * from environment variables at load time or through the static setters of CVantorDec. Both routes
 * end in the same Choose functions, so a value is judged alike whichever way it came. Only the
 * environment route reports a refusal on standard error; the setters answer 1 or 0 and print
 * nothing.
 */
#include "library/host_choices.h"

#include "library/lock_scope.h"
#include "library/printable_value.h"
#include "vantordec.h"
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
    // The pointer is into the process environment, so it is not freed and is used only before the
    // reader returns.
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Says on standard error that a value was refused and what happens instead,
// the value cut and escaped so that a hostile one can neither flood the
// host's standard error nor drive its terminal.
void SayRefused(const char *variable, const char *value, const char *instead) {
    char printed[kPrintableValueSize];
    PrintableValue(value, printed);
    std::fprintf(stderr, "vantordec: %s=\"%s\" %s\n", variable, printed, instead);
}

void ReadLockScope() {
    const char *value = HostValue(kLockScopeVariable);
    if (!value) return;
    int scope;
    // The order of the two calls matters: scope has no value until the parse succeeds, and the
    // short circuit keeps it from being read before that.
    if (ParseLockScope(value, &scope) && ChooseLockScope(scope)) return;
    SayRefused(kLockScopeVariable, value, "is not \"global\" or \"object\"; the global call lock stays");
}

void ReadThreads() {
    const char *value = HostValue(kThreadsVariable);
    if (!value) return;
    DecoderThreadChoice choice;
    if (ParseDecoderThreads(value, &choice) && ChooseDecoderThreads(choice.threads, choice.mode))
        return;
    // The limit is formatted in from kMaxDecoderThreads, so the message follows the constant.
    char instead[96];
    std::snprintf(instead, sizeof instead,
                  "is not N, N:slice or N:frame with N from 1 to %d; decoders keep one thread",
                  kMaxDecoderThreads);
    SayRefused(kThreadsVariable, value, instead);
}

void ReadScaler() {
    const char *value = HostValue(kScalerVariable);
    if (!value) return;
    int scaler;
    if (ParseScaler(value, &scaler) && ChooseScaler(scaler)) return;
    SayRefused(kScalerVariable, value,
               "is not \"fast-bilinear\", \"bilinear\" or \"bicubic\"; pictures are scaled fast bilinear");
}

void ReadFFmpegLog() {
    const char *value = HostValue(kFFmpegLogVariable);
    if (!value) return;
    int level;
    if (ParseFFmpegLogLevel(value, &level) && ChooseFFmpegLogLevel(level)) return;
    SayRefused(kFFmpegLogVariable, value,
               "is not quiet, panic, fatal, error, warning, info, verbose, debug or trace; FFmpeg stays quiet");
}

} // namespace

// The four are independent: a refused value returns from its own reader and the next variable is
// still read.
void ReadHostChoices() {
    ReadLockScope();
    ReadThreads();
    ReadScaler();
    ReadFFmpegLog();
}

// Gives 0 for an unknown scope and also while an object lives, so a host calls it before creating
// its first decoder.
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
