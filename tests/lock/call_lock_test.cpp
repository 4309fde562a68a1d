// The call lock as the members use it: members of two threads never overlap,
// another process that attaches by name waits for the holder, and every
// return path gives the lock back exactly once. Holds here are short, so these
// may run beside other tests.
#include "library/call_lock.h"
#include "vantordec.h"
#include "tests/lock/access_unit.h"
#include "tests/lock/lock_probe.h"
#include "tests/lock/private_call_lock.h"
#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <time.h>

namespace {

// CLOCK_MONOTONIC is one clock for the whole system, so stamps taken in two processes can be
// compared. For example, 2 s and 5 ns give 2000000005.
long long MonotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Create's result is not looked at: the pointer starts null and callers test it for null instead.
CVantorDec *NewDecoder() {
    void *p = nullptr;
    CVantorDec::Create(&p);
    return static_cast<CVantorDec *>(p);
}

// Delete gets the address of a local copy, so the caller's own pointer keeps its old value and
// must not be used afterwards.
void DeleteDecoder(CVantorDec *d) {
    void *p = d;
    CVantorDec::Delete(&p);
}

// Each thread works on its own object, so only the call lock can keep the two apart. The probe
// around the FFmpeg calls records how many were in progress at once and whether the calling thread
// held the lock.
TEST(CallLock, MembersOfTwoThreadsOnTwoObjectsNeverOverlap) {
    const TestAccessUnit au = LoadTestAccessUnit();
    SKIP_WITHOUT_ACCESS_UNIT(au);
    ASSERT_NE(g_hGlobalLock, nullptr) << "the user's lock was not attached at load";
    const PrivateCallLock privateLock; // no waits behind other test runs
    // Checked a second time because the private lock has taken the place of the one attached at
    // load.
    ASSERT_NE(g_hGlobalLock, nullptr);
    constexpr int kCalls = 25;

    struct Tally {
        int sizesLearnt = 0;
        int decoded = 0;
        lockprobe::ThreadLockCounts lockAfter{};
    };
    // Both threads block on this future until go is set, so their loops run side by side;
    // otherwise the first could be done before the second starts.
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto hammer = [&](Tally &t) {
        started.wait();
        CVantorDec *d = NewDecoder();
        // Leaves the tally at zero, so the call counts expected below fail and show the missing
        // decoder.
        if (!d) return;
        std::vector<unsigned char> data = au.bytes;
        // BGR24 takes three bytes a pixel: 704x480 needs 1013760 bytes.
        std::vector<unsigned char> out(std::size_t(au.width) * au.height * 3);
        for (int i = 0; i < kCalls; ++i) {
            unsigned short w = 0, h = 0;
            // Starts at 1 so that the test for 0 below proves that GetInfo wrote it.
            unsigned long reserved = 1;
            if (d->GetInfo(data.data(), data.size(), &w, &h, &reserved) == 1 && w == au.width &&
                h == au.height && reserved == 0)
                ++t.sizesLearnt;
            // Set again from the known size, so the decode does not depend on what GetInfo left in
            // them.
            w = au.width;
            h = au.height;
            if (d->AVC_Decoder(COLOR_SPACE_BGR24, data.data(), data.size(), out.data(), &w, &h, 0) == 1)
                ++t.decoded;
        }
        DeleteDecoder(d);
        // Read after the object is deleted, so that the lock use of Create, all calls and Delete
        // is in the counts.
        t.lockAfter = lockprobe::ThisThread();
    };

    // Drops what earlier tests in this process counted; it must come before the threads start, or
    // their first calls could be lost.
    lockprobe::Reset();
    Tally a, b;
    std::thread ta(hammer, std::ref(a)), tb(hammer, std::ref(b));
    go.set_value();
    ta.join();
    tb.join();

    const lockprobe::FfmpegCounts ff = lockprobe::Ffmpeg();
    SCOPED_TRACE(au.source);
    for (const Tally *t : {&a, &b}) {
        EXPECT_EQ(t->sizesLearnt, kCalls);
        EXPECT_EQ(t->decoded, kCalls);
        EXPECT_EQ(t->lockAfter.held, 0);
        EXPECT_EQ(t->lockAfter.timeouts, 0);
    }
    // Each decode sends, receives and converts (GetInfo reads the SPS itself
    // and keeps the parameter sets for the decoder's next packet).
    EXPECT_GE(ff.entries, 2L * kCalls * 3);
    // Exactly 1, not at most 1: a value of 0 would mean that the probe saw no call at all.
    EXPECT_EQ(ff.mostAtOnce, 1) << "two members were inside FFmpeg at once";
    // The probe counts an entry here whenever the calling thread's held count is not exactly 1, so
    // a lock taken twice by one thread would show as well.
    EXPECT_EQ(ff.outsideLock, 0) << "FFmpeg was called without the call lock";
}

// Empty both when the file cannot be opened and when it holds no slice; the caller skips the test
// in either case.
std::vector<unsigned char> FirstAccessUnitOfFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    const std::vector<unsigned char> all{std::istreambuf_iterator<char>(f), {}};
    return FirstAccessUnitOf(all);
}

// One thread decodes a 1920x1080 picture per call, the other a 320x240 one.
// Served in turn, each call waits at most for the other thread's call ahead
// of it: the two make about as many calls, and the small one is not starved.
TEST(CallLock, ThreadsDecodingLargeAndSmallPicturesTakeTurns) {
    // The unit is left empty here and filled from the file below; after that the threads only read
    // it.
    struct Stream {
        const char *file;
        unsigned short width, height;
        std::vector<unsigned char> unit;
    } streams[] = {{"fieldstacked_1920x1080.264", 1920, 1080, {}}, {"baseline_320x240.264", 320, 240, {}}};
    for (Stream &s : streams) {
        s.unit = FirstAccessUnitOfFile(std::string(VANTORDEC_TEST_DATA_DIR) + "/" + s.file);
        if (s.unit.empty()) GTEST_SKIP() << "tests/data/" << s.file << " is not there";
    }
    const PrivateCallLock privateLock;
    ASSERT_NE(g_hGlobalLock, nullptr);
    const char *secondsVar = std::getenv("VANTORDEC_FAIRNESS_SECONDS"); // longer runs by hand
    // Fractions work too: 0.5 gives a run of 500 ms.
    const double seconds = secondsVar ? std::atof(secondsVar) : 2.0;

    struct Tally {
        int calls = 0, decoded = 0;
        double longestCallMs = 0;
        lockprobe::ThreadLockCounts lock{};
    } tallies[2];
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    // A plain variable shared with both threads; it is safe to read only after started.wait() has
    // returned.
    std::chrono::steady_clock::time_point end;
    auto decode = [&](int i) {
        started.wait();
        const Stream &s = streams[i];
        Tally &t = tallies[i];
        CVantorDec *d = NewDecoder();
        if (!d) return;
        std::vector<unsigned char> data = s.unit;
        std::vector<unsigned char> out(std::size_t(s.width) * s.height * 3);
        // The time is checked only between calls, so a call begun just before the end still runs
        // to completion and is counted.
        while (std::chrono::steady_clock::now() < end) {
            unsigned short w = s.width, h = s.height;
            // The measured time covers the wait for the lock as well as the decoding. The longest
            // call is therefore at least as long as this thread held the lock in any one decode,
            // which the check on the other thread's wait relies on.
            const auto t0 = std::chrono::steady_clock::now();
            const int r = d->AVC_Decoder(COLOR_SPACE_BGR24, data.data(), data.size(), out.data(), &w, &h, 0);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            ++t.calls;
            if (r == 1) ++t.decoded;
            t.longestCallMs = std::max(t.longestCallMs, ms);
        }
        DeleteDecoder(d);
        // The longest wait in here also covers Create and Delete, as the probe counts from the
        // start of the thread.
        t.lock = lockprobe::ThisThread();
    };
    std::thread large(decode, 0), small(decode, 1);
    // The end must be set before go: set_value makes this write visible to the threads that wait
    // on the future. Setting it after the threads are created also keeps their start-up out of the
    // measured time.
    end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    go.set_value();
    large.join();
    small.join();

    for (int i = 0; i < 2; ++i) {
        const Tally &t = tallies[i], &other = tallies[1 - i];
        std::printf("%s: %d calls, longest call %.1f ms, longest wait for the lock %.1f ms\n", streams[i].file,
                    t.calls, t.longestCallMs, t.lock.longestWaitMs);
        SCOPED_TRACE(streams[i].file);
        EXPECT_EQ(t.lock.timeouts, 0);
        EXPECT_EQ(t.decoded, t.calls);
        // The 50 ms are room for scheduling: if the other thread's longest call took 40 ms, a wait
        // of up to 90 ms passes.
        EXPECT_LE(t.lock.longestWaitMs, other.longestCallMs + 50.0)
            << "waited for more than the other thread's call ahead of it";
    }
    // Not exactly as many: a thread that the scheduler keeps from joining the
    // line for a while lets the other go twice.
    const int fewer = std::min(tallies[0].calls, tallies[1].calls);
    const int more = std::max(tallies[0].calls, tallies[1].calls);
    // The busier thread may make at most twice the calls of the other: 60 against 100 passes (120
    // >= 100), 40 against 100 fails (80 < 100).
    EXPECT_GE(2 * fewer, more) << "the threads did not take turns";
}

// The child builds its decoder, then this process takes the lock and lets the child call GetInfo.
// The call must not return before the lock is given back.
TEST(CallLock, AnotherProcessWaitsWhileThisOneHoldsTheLock) {
    const TestAccessUnit au = LoadTestAccessUnit();
    SKIP_WITHOUT_ACCESS_UNIT(au);
    ASSERT_NE(g_hGlobalLock, nullptr) << "the user's lock was not attached at load";

    // The time is atomic because this process reads it while the child may be writing it; the
    // other fields are read only after the child's exit code has been asked for.
    struct Report {
        std::atomic<long long> returnedAtNs;
        int result;
        unsigned short width, height;
    };
    // Shared and mapped before the child starts, so both processes see the same Report; the
    // child's writes to an ordinary variable would stay in its own copy.
    void *mem = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // A time of 0 stands for "GetInfo has not returned yet", and -2 for a result that was never
    // written.
    Report *report = new (mem) Report{{0}, -2, 0, 0};
    NamedLock *const inherited = g_hGlobalLock;

    ChildProcess child([&](const ChildProcess::Link &parent) {
        // As a process that loads the library does: find the lock by its name.
        AttachGlobalLock();
        // The child starts with a copy of this process's pointer. Still finding that value after
        // attaching would mean that no lookup by name took place, so the child gives up with code
        // 10.
        if (!g_hGlobalLock || g_hGlobalLock == inherited) return 10;
        // Built before the child reports ready, while the parent does not yet hold the lock, since
        // Create takes the lock too.
        CVantorDec *d = NewDecoder();
        if (!d) return 11;
        parent.Tell();
        if (!parent.Hear(30000)) return 12;
        // The second signal says that the call is about to start; the parent begins its 300 ms
        // only after hearing it.
        parent.Tell();
        std::vector<unsigned char> data = au.bytes;
        report->result = d->GetInfo(data.data(), data.size(), &report->width, &report->height, nullptr);
        report->returnedAtNs = MonotonicNs();
        DeleteDecoder(d);
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Hear(30000)) << "child ended early: " << child.ExitCode();
    ASSERT_EQ(TakeNamedLock(g_hGlobalLock, kCallLockTimeoutMs), kNamedLockTaken);
    child.Tell();
    // Kept in a variable and asserted only after the lock is given back, because a failing ASSERT
    // here would leave the test with the lock still held.
    const bool calling = child.Hear(30000);
    // Time for GetInfo to come back if the lock did not stop it; without this pause, a child that
    // is merely slow would look like one that waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long long returnedWhileHeld = report->returnedAtNs;
    // Both the report and the clock are read before the give-back. Afterwards the child may return
    // at any moment, and its stamp could then be earlier than ours although it had waited
    // properly.
    const long long releasedAt = MonotonicNs();
    GiveNamedLock(g_hGlobalLock);
    ASSERT_TRUE(calling);

    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_EQ(returnedWhileHeld, 0) << "GetInfo ran while this process held the lock";
    EXPECT_GE(report->returnedAtNs.load(), releasedAt);
    EXPECT_EQ(report->result, 1);
    EXPECT_EQ(report->width, au.width);
    EXPECT_EQ(report->height, au.height);
    munmap(mem, sizeof(Report));
}

// The cases run in table order on one thread and share one decoder. The probe's counts before and
// after each call show whether that call alone gave the lock back once, including calls that
// refuse their arguments.
TEST(CallLock, EveryReturnPathGivesTheLockBackExactlyOnce) {
    const TestAccessUnit au = LoadTestAccessUnit();
    SKIP_WITHOUT_ACCESS_UNIT(au);
    const PrivateCallLock privateLock;
    ASSERT_NE(g_hGlobalLock, nullptr);

    std::vector<unsigned char> good = au.bytes;
    // A four-byte start code and an access unit delimiter (0x09 & 0x1F is type 9). GetInfo must
    // look past it to find the size in the SPS.
    const unsigned char delimiter[] = {0, 0, 0, 1, 0x09, 0x10};
    std::vector<unsigned char> audFirst(std::begin(delimiter), std::end(delimiter));
    for (unsigned char b : good) audFirst.push_back(b);
    std::vector<unsigned char> noStartCode(64, 0xAB);
    // Four bytes a pixel, because the last decode writes BGRA; the BGR24 cases need less.
    std::vector<unsigned char> out(std::size_t(au.width) * au.height * 4);
    // Set by the first case and cleared by the last, so the order of the table matters: every case
    // between them calls through this pointer.
    CVantorDec *d = nullptr;
    unsigned short w, h;
    unsigned long reserved;

    struct Case {
        const char *label;
        std::function<int()> call;
        int expected; // 2: any of the member's results
    } cases[] = {
        {"Create", [&] { void *p = nullptr; CVantorDec::Create(&p); d = static_cast<CVantorDec *>(p); return d ? 1 : 0; }, 1},
        {"GetInfo null data", [&] { return d->GetInfo(nullptr, 10, &w, &h, &reserved); }, -1},
        {"GetInfo zero length", [&] { return d->GetInfo(good.data(), 0, &w, &h, &reserved); }, -1},
        {"GetInfo four bytes", [&] { return d->GetInfo(good.data(), 4, &w, &h, &reserved); }, 0},
        {"GetInfo delimiter first", [&] { return d->GetInfo(audFirst.data(), audFirst.size(), &w, &h, &reserved); }, 1},
        {"GetInfo", [&] { return d->GetInfo(good.data(), good.size(), &w, &h, &reserved); }, 1},
        {"decode without start code", [&] { w = au.width; h = au.height; return d->AVC_Decoder(COLOR_SPACE_BGR24, noStartCode.data(), noStartCode.size(), out.data(), &w, &h, 0); }, 2},
        {"decode null data", [&] { w = au.width; h = au.height; return d->AVC_Decoder(COLOR_SPACE_BGR24, nullptr, 0, out.data(), &w, &h, 0); }, 2},
        {"decode unknown colour space", [&] { w = au.width; h = au.height; return d->AVC_Decoder(static_cast<_COLOR_SPACE>(9), good.data(), good.size(), out.data(), &w, &h, 0); }, 2},
        {"decode null width", [&] { h = au.height; return d->AVC_Decoder(COLOR_SPACE_BGR24, good.data(), good.size(), out.data(), nullptr, &h, 0); }, 2},
        {"decode", [&] { w = au.width; h = au.height; return d->AVC_Decoder(COLOR_SPACE_BGRA, good.data(), good.size(), out.data(), &w, &h, DEC_FLAG_TOPDOWN); }, 1},
        {"Delete", [&] { void *p = d; d = nullptr; return CVantorDec::Delete(&p); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const lockprobe::ThreadLockCounts before = lockprobe::ThisThread();
        const int result = c.call();
        const lockprobe::ThreadLockCounts after = lockprobe::ThisThread();
        if (c.expected != 2) {
            EXPECT_EQ(result, c.expected);
        }
        // An absolute value, since this thread enters each case without the lock; the gives and
        // timeouts are compared with those before the call because they add up over the thread's
        // life.
        EXPECT_EQ(after.held, 0);
        EXPECT_EQ(after.gives - before.gives, 1);
        EXPECT_EQ(after.timeouts, before.timeouts);
        // Only after Create: without a decoder the next case would call through a null pointer, so
        // the test stops here.
        if (&c == &cases[0]) {
            ASSERT_NE(d, nullptr);
        }
    }
    // The Delete case clears the pointer itself, so null here shows that the table ran to its last
    // entry.
    ASSERT_EQ(d, nullptr);
}

} // namespace
