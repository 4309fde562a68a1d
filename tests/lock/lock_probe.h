// Watches the call lock and FFmpeg from inside a test executable. The
// executable is linked with --wrap for the FFmpeg calls the members make and
// for the lock's wait and give-back (see CMakeLists.txt), so every such call
// passes through here first.
#pragma once

namespace lockprobe {

// Counts since the last Reset, over all threads.
struct FfmpegCounts {
    long entries;       // calls into FFmpeg made by the library
    int mostAtOnce;     // most of them in progress at the same moment
    long outsideLock;   // made by a thread that did not hold the call lock
};
void Reset();
FfmpegCounts Ffmpeg();

// The calling thread's own dealings with g_hGlobalLock since it started.
struct ThreadLockCounts {
    int held;       // successful waits not yet given back
    long timeouts;  // waits that ran out
    long gives;     // GiveNamedLock calls
    double longestWaitMs; // the longest wait, taken or not
};
ThreadLockCounts ThisThread();

} // namespace lockprobe
