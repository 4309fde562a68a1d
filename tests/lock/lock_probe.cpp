#include "tests/lock/lock_probe.h"

#include "library/call_lock.h"
#include "platform/named_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

std::atomic<long> g_entries{0};
std::atomic<int> g_inside{0};
std::atomic<int> g_mostAtOnce{0};
std::atomic<long> g_outsideLock{0};

thread_local lockprobe::ThreadLockCounts t_lock{0, 0, 0, 0.0};

// Held for the length of one FFmpeg call. The short dwell widens the window in
// which a second, unserialised caller would be seen.
class FfmpegEntry {
public:
    FfmpegEntry() {
        g_entries.fetch_add(1);
        if (t_lock.held != 1) g_outsideLock.fetch_add(1);
        const int now = g_inside.fetch_add(1) + 1;
        int most = g_mostAtOnce.load();
        while (now > most && !g_mostAtOnce.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ~FfmpegEntry() { g_inside.fetch_sub(1); }
    FfmpegEntry(const FfmpegEntry &) = delete;
    FfmpegEntry &operator=(const FfmpegEntry &) = delete;
};

} // namespace

namespace lockprobe {

void Reset() {
    g_entries = 0;
    g_mostAtOnce = 0;
    g_outsideLock = 0;
}

FfmpegCounts Ffmpeg() { return {g_entries.load(), g_mostAtOnce.load(), g_outsideLock.load()}; }

ThreadLockCounts ThisThread() { return t_lock; }

} // namespace lockprobe

// The lock calls have C++ linkage, so they are wrapped under their mangled
// names: int TakeNamedLock(NamedLock *, unsigned long) and
// void GiveNamedLock(NamedLock *). Should a declaration change, the __real_
// symbols stop resolving and the link fails rather than the probe going quiet.
extern "C" {

int __real__Z13TakeNamedLockP9NamedLockm(NamedLock *, unsigned long);
void __real__Z13GiveNamedLockP9NamedLock(NamedLock *);

int __wrap__Z13TakeNamedLockP9NamedLockm(NamedLock *lock, unsigned long ms) {
    const auto t0 = std::chrono::steady_clock::now();
    const int r = __real__Z13TakeNamedLockP9NamedLockm(lock, ms);
    const double waitedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (lock == g_hGlobalLock) {
        if (waitedMs > t_lock.longestWaitMs) t_lock.longestWaitMs = waitedMs;
        if (r == kNamedLockTaken) ++t_lock.held;
        if (r == kNamedLockTimedOut) ++t_lock.timeouts;
    }
    return r;
}

void __wrap__Z13GiveNamedLockP9NamedLock(NamedLock *lock) {
    __real__Z13GiveNamedLockP9NamedLock(lock);
    if (lock == g_hGlobalLock) {
        ++t_lock.gives;
        --t_lock.held;
    }
}

int __real_avcodec_open2(AVCodecContext *, const AVCodec *, AVDictionary **);
int __real_avcodec_send_packet(AVCodecContext *, const AVPacket *);
int __real_avcodec_receive_frame(AVCodecContext *, AVFrame *);
void __real_avcodec_free_context(AVCodecContext **);
int __real_sws_scale(SwsContext *, const uint8_t *const[], const int[], int, int, uint8_t *const[],
                     const int[]);

int __wrap_avcodec_open2(AVCodecContext *c, const AVCodec *codec, AVDictionary **options) {
    FfmpegEntry e;
    return __real_avcodec_open2(c, codec, options);
}

int __wrap_avcodec_send_packet(AVCodecContext *c, const AVPacket *pkt) {
    FfmpegEntry e;
    return __real_avcodec_send_packet(c, pkt);
}

int __wrap_avcodec_receive_frame(AVCodecContext *c, AVFrame *frame) {
    FfmpegEntry e;
    return __real_avcodec_receive_frame(c, frame);
}

void __wrap_avcodec_free_context(AVCodecContext **c) {
    FfmpegEntry e;
    __real_avcodec_free_context(c);
}

int __wrap_sws_scale(SwsContext *c, const uint8_t *const src[], const int srcStride[], int y, int h,
                     uint8_t *const dst[], const int dstStride[]) {
    FfmpegEntry e;
    return __real_sws_scale(c, src, srcStride, y, h, dst, dstStride);
}

} // extern "C"
