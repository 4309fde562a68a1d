#include "pipeline/decoder_threads.h"

#include <atomic>
#include <cstring>

namespace {

// Threads and mode in one word, so a context never reads half of a choice
// another thread is making.
std::atomic<int> g_decoderThreads{1};

constexpr int kModeShift = 8;

int Pack(int threads, int mode) {
    return threads | (mode << kModeShift);
}

bool ValidChoice(int threads, int mode) {
    return threads >= 1 && threads <= kMaxDecoderThreads &&
           (mode == DecoderThreadsSlice || mode == DecoderThreadsFrame);
}

} // namespace

bool ChooseDecoderThreads(int threads, int mode) {
    if (!ValidChoice(threads, mode)) return false;
    g_decoderThreads.store(Pack(threads, mode));
    return true;
}

DecoderThreadChoice CurrentDecoderThreads() {
    const int packed = g_decoderThreads.load();
    return {packed & ((1 << kModeShift) - 1), packed >> kModeShift};
}

bool ParseDecoderThreads(const char *text, DecoderThreadChoice *choice) {
    if (!text) return false;
    // At most two digits: no overflow, and "016" is as foreign as "x".
    int threads = 0, digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (digits == 2) return false;
        threads = threads * 10 + (text[digits] - '0');
    }
    if (digits == 0 || text[0] == '0') return false;
    const char *rest = text + digits;
    int mode;
    if (*rest == '\0' || std::strcmp(rest, ":slice") == 0)
        mode = DecoderThreadsSlice;
    else if (std::strcmp(rest, ":frame") == 0)
        mode = DecoderThreadsFrame;
    else
        return false;
    if (!ValidChoice(threads, mode)) return false;
    *choice = {threads, mode};
    return true;
}

int ConversionThreadsFor(int decoderThreads, int mode) {
    if (mode == DecoderThreadsFrame) return 1;
    return decoderThreads > 1 && decoderThreads <= kMaxDecoderThreads ? decoderThreads : 1;
}
