#include "tests/lock/lock_probe.h"

#include "decoder/call_lock.h"
#include "platform/win32_event.h"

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

thread_local lockprobe::ThreadLockCounts t_lock{0, 0, 0};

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

// The event calls have C++ linkage, so they are wrapped under their mangled
// names: DWORD WaitForSingleObject(HANDLE, DWORD) and BOOL SetEvent(HANDLE).
// Should a declaration change, the __real_ symbols stop resolving and the
// link fails rather than the probe going quiet.
extern "C" {

DWORD __real__Z19WaitForSingleObjectPvm(HANDLE, DWORD);
BOOL __real__Z8SetEventPv(HANDLE);

DWORD __wrap__Z19WaitForSingleObjectPvm(HANDLE h, DWORD ms) {
    const DWORD r = __real__Z19WaitForSingleObjectPvm(h, ms);
    if (h == g_hGlobalLock) {
        if (r == WAIT_OBJECT_0) ++t_lock.held;
        if (r == WAIT_TIMEOUT) ++t_lock.timeouts;
    }
    return r;
}

BOOL __wrap__Z8SetEventPv(HANDLE h) {
    const BOOL ok = __real__Z8SetEventPv(h);
    if (h == g_hGlobalLock) {
        ++t_lock.gives;
        if (ok) --t_lock.held;
    }
    return ok;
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
