// The object scope's lock, without decoding: threads that share one object
// are served in the order they came, as the global lock serves them.
#include "library/lock_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class ObjectScopeOrder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ChooseLockScope(LockScopeObject)); }
    void TearDown() override { EXPECT_TRUE(ChooseLockScope(LockScopeGlobal)); }
};

// Four threads call on one object without a pause between calls, each call
// holding the lock for 0 to 100 ms. A thread that gives the lock back and asks
// again at once must go behind the three already waiting: every thread gets
// about a quarter of the calls and nobody waits longer than the three calls
// ahead of it take.
TEST_F(ObjectScopeOrder, ThreadsOnOneObjectTakeTurns) {
    constexpr int kThreads = 4;
    const int object = 0;
    DecodeContext *const state = reinterpret_cast<DecodeContext *>(0x1000); // a key only, never read
    std::atomic<bool> stop{false};
    std::atomic<int> inside{0}, overlaps{0}, timeouts{0};
    int calls[kThreads] = {};
    double longestWaitMs[kThreads] = {};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            std::uniform_int_distribution<int> holdMs(0, 100);
            while (!stop) {
                const Clock::time_point asked = Clock::now();
                CallLockScope lock(&object, &state);
                const double waited = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
                longestWaitMs[t] = std::max(longestWaitMs[t], waited);
                if (!lock.Held()) {
                    ++timeouts;
                    continue;
                }
                if (inside.fetch_add(1) != 0) ++overlaps;
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs(random)));
                inside.fetch_sub(1);
                ++calls[t];
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    stop = true;
    for (std::thread &t : threads) t.join();

    const int most = *std::max_element(calls, calls + kThreads);
    const int fewest = *std::min_element(calls, calls + kThreads);
    const double longest = *std::max_element(longestWaitMs, longestWaitMs + kThreads);
    std::printf("calls per thread %d/%d/%d/%d, longest wait %.0f ms\n", calls[0], calls[1], calls[2], calls[3],
                longest);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(timeouts, 0);
    EXPECT_GE(fewest * 3, most * 2) << "one thread was served far more often than another";
    // Three calls of at most 100 ms ahead, with room for a loaded machine.
    EXPECT_LT(longest, 1000.0);
}

// Waiters that came one after another while the object's lock was held are
// handed it in that order.
TEST_F(ObjectScopeOrder, WaitersAreServedInTheOrderTheyCame) {
    const int object = 0;
    DecodeContext *const noState = nullptr;
    auto holder = std::make_unique<CallLockScope>(&object, &noState);
    ASSERT_TRUE(holder->Held());
    std::atomic<int> next{0};
    int turn[4] = {-1, -1, -1, -1};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            CallLockScope lock(&object, &noState);
            if (lock.Held()) turn[i] = next++;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // in line before the next comes
    }
    holder.reset();
    for (std::thread &t : waiters) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(turn[i], i) << "waiter " << i;
    CallLockScope again(&object, &noState);
    EXPECT_TRUE(again.Held());
}

} // namespace
