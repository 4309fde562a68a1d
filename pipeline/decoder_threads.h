// How many threads each new decoder context decodes one stream with, and how
// they share the work. The host chooses it for the whole process; every
// context takes the choice once, when it is first opened, and keeps it
// through its reopens.
#pragma once

enum DecoderThreadMode {
    // Threads share the slices of one picture: each picture still comes out
    // of the call that completed it.
    DecoderThreadsSlice = 0,
    // Threads decode consecutive pictures: each comes out threads - 1 calls
    // later than with one thread.
    DecoderThreadsFrame = 1,
};

constexpr int kMaxDecoderThreads = 16;

struct DecoderThreadChoice {
    int threads; // 1 to kMaxDecoderThreads
    int mode;    // a DecoderThreadMode
};

// Applies a choice for contexts opened from now on; false (nothing changed)
// when threads is outside 1..kMaxDecoderThreads or mode is unknown.
bool ChooseDecoderThreads(int threads, int mode);
DecoderThreadChoice CurrentDecoderThreads();

// Reads "N", "N:slice" or "N:frame" (N in 1..kMaxDecoderThreads; a bare N
// means slice threads). False, with *choice untouched, for anything else.
bool ParseDecoderThreads(const char *text, DecoderThreadChoice *choice);

// The threads a context's whole-picture conversions share their rows among.
// Slice threads sit idle while a picture is converted, so the conversion
// takes as many threads as the decoder runs. Frame threads are still
// decoding the next pictures then: more threads would only take turns with
// them for the same cores, so the picture is converted on the calling thread,
// as one thread's pictures are.
int ConversionThreadsFor(int decoderThreads, int mode);
