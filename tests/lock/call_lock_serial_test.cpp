// Call-lock cases that hold the user's lock long or kill its holder; they run
// with nothing else beside them (RUN_SERIAL).
#include "library/call_lock.h"
#include "vantordec.h"
#include "tests/lock/access_unit.h"
#include "tests/lock/lock_probe.h"
#include "tests/lock/private_call_lock.h"
#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The main thread holds the lock throughout while two fresh threads call members, one on a
// finished object and one through Create. Both wait at the same time, so the test lasts about one
// timeout, not two.
TEST(CallLockHeld, PastTheTimeoutMembersGiveUpWithoutTouchingOrGivingBack) {
    const TestAccessUnit au = LoadTestAccessUnit();
    SKIP_WITHOUT_ACCESS_UNIT(au);
    const PrivateCallLock privateLock; // held past 15 s: other runs must not notice
    ASSERT_NE(g_hGlobalLock, nullptr);
    // This object is built while the lock is still free, so the GetInfo below meets the held lock
    // with an object whose constructor had its turn.
    void *existing = nullptr;
    ASSERT_EQ(CVantorDec::Create(&existing), 1);
    ASSERT_NE(existing, nullptr);
    std::vector<unsigned char> data = au.bytes;

    ASSERT_EQ(TakeNamedLock(g_hGlobalLock, 0), kNamedLockTaken);
    // Clears the FFmpeg counts left by the Create above, so that the zero entries expected later
    // speak only of the two calls that time out.
    lockprobe::Reset();
    // One thread writes each Outcome and the main thread reads it after join, so plain fields are
    // enough. The -2 differs from both expected results, 0 and 1.
    struct Outcome {
        int result = -2;
        double ms = 0;
        lockprobe::ThreadLockCounts lock{};
    } query, create;
    void *created = nullptr;
    std::thread queryThread([&] {
        const auto t0 = Clock::now();
        unsigned short w = 0, h = 0;
        query.result = static_cast<CVantorDec *>(existing)->GetInfo(data.data(), data.size(), &w, &h, nullptr);
        query.ms = MsSince(t0);
        // The counts are thread_local, so they must be read on the thread that made the call. A
        // new thread starts at zero, which is why exactly one timeout can be expected.
        query.lock = lockprobe::ThisThread();
    });
    std::thread createThread([&] {
        const auto t0 = Clock::now();
        create.result = CVantorDec::Create(&created);
        create.ms = MsSince(t0);
        create.lock = lockprobe::ThisThread();
    });
    queryThread.join();
    createThread.join();

    EXPECT_EQ(query.result, 0);
    EXPECT_EQ(create.result, 1) << "a timeout in the constructor is not reported";
    ASSERT_NE(created, nullptr);
    for (const Outcome *o : {&query, &create}) {
        // The 1 ms below and 5 s above allow for timer rounding and a busy machine: a timeout of
        // 15000 ms accepts from 14999 up to, but not including, 20000.
        EXPECT_GE(o->ms, kCallLockTimeoutMs - 1.0);
        EXPECT_LT(o->ms, kCallLockTimeoutMs + 5000.0);
        EXPECT_EQ(o->lock.timeouts, 1);
        EXPECT_EQ(o->lock.gives, 0) << "a member whose wait timed out gave the lock back";
        // The probe lowers this count on each give-back, so a stray one on a thread that never got
        // the lock would leave -1 here.
        EXPECT_EQ(o->lock.held, 0);
    }
    EXPECT_EQ(lockprobe::Ffmpeg().entries, 0) << "a member reached FFmpeg without the lock";

    // Still this thread's, and giving it back frees it as usual.
    GiveNamedLock(g_hGlobalLock);
    unsigned short w = 0, h = 0;
    EXPECT_EQ(static_cast<CVantorDec *>(existing)->GetInfo(data.data(), data.size(), &w, &h, nullptr), 1);
    EXPECT_EQ(w, au.width);
    EXPECT_EQ(h, au.height);
    // The object whose constructor timed out gets its decoder at its first
    // call that takes the lock.
    w = h = 0;
    EXPECT_EQ(static_cast<CVantorDec *>(created)->GetInfo(data.data(), data.size(), &w, &h, nullptr), 1);
    EXPECT_EQ(w, au.width);
    EXPECT_EQ(h, au.height);
    EXPECT_EQ(CVantorDec::Delete(&created), 1);
    EXPECT_EQ(CVantorDec::Delete(&existing), 1);
    EXPECT_EQ(lockprobe::ThisThread().held, 0);
}

// The parameter says whether the member is already waiting when the holder is killed (true) or
// calls only after the holder's end (false).
class KilledHolder : public ::testing::TestWithParam<bool> {};

// A child process takes the lock and dies by SIGKILL, so it has no chance to give it back. The
// member must then get the lock and return 1.
TEST_P(KilledHolder, DoesNotBlockTheNextMember) {
    const bool callerAlreadyWaiting = GetParam();
    const TestAccessUnit au = LoadTestAccessUnit();
    SKIP_WITHOUT_ACCESS_UNIT(au);
    ASSERT_NE(g_hGlobalLock, nullptr) << "the user's lock was not attached at load";
    void *p = nullptr;
    ASSERT_EQ(CVantorDec::Create(&p), 1);
    ASSERT_NE(p, nullptr);
    CVantorDec *d = static_cast<CVantorDec *>(p);
    std::vector<unsigned char> data = au.bytes;

    // The child attaches by name, reports that it holds the lock and stays in Hear until it is
    // killed. Exit code 10 tells that it never got the lock.
    ChildProcess holder([&](const ChildProcess::Link &parent) {
        AttachGlobalLock();
        if (TakeNamedLock(g_hGlobalLock, kCallLockTimeoutMs) != kNamedLockTaken) return 10;
        parent.Tell();
        parent.Hear(-1);
        return 0;
    });
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.Hear(30000)) << "holder ended early: " << holder.ExitCode();
    // A wait of zero must time out here, which shows that both processes use one lock; with two
    // separate locks the test would pass without proving anything. If the lock is taken after all,
    // it is given back before the assertion ends the test.
    const int probe = TakeNamedLock(g_hGlobalLock, 0);
    if (probe == kNamedLockTaken) GiveNamedLock(g_hGlobalLock);
    ASSERT_EQ(probe, kNamedLockTimedOut) << "the holder's lock is not the one the members use";

    int result = -2;
    unsigned short w = 0, h = 0;
    auto call = [&] { result = d->GetInfo(data.data(), data.size(), &w, &h, nullptr); };
    std::thread caller;
    if (callerAlreadyWaiting) {
        caller = std::thread(call);
        // Gives the caller time to get in line. Should it be slower than 200 ms, the run merely
        // turns into the other case, with the same expected result.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    holder.Signal(SIGKILL);
    // Waits for the child's end before the direct call below, and the status proves that it died
    // by the signal and did not return from its function.
    const int status = holder.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (callerAlreadyWaiting) {
        caller.join();
    } else {
        call();
    }

    EXPECT_EQ(result, 1) << "0 means the member waited out its timeout";
    EXPECT_EQ(w, au.width);
    EXPECT_EQ(h, au.height);
    EXPECT_EQ(CVantorDec::Delete(&p), 1);
}

INSTANTIATE_TEST_SUITE_P(When, KilledHolder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "KilledWhileTheMemberWaits" : "KilledBeforeTheCall";
                         });

} // namespace
