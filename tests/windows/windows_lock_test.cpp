// The call lock of vantordec.dll as processes of one Windows session meet
// it: the test and its peers (lock_peer.exe) load the DLL, so DllMain has
// attached each of them to the session's named mutex. The test holds that
// mutex itself where it needs the lock taken for a known time.
#include "vantordec.h"
#include "tests/support/test_support.h"
#include "tests/windows/lock_peer_protocol.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

double TicksToMs(LONGLONG ticks) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1000.0 * double(ticks) / double(f.QuadPart);
}

LONGLONG Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

std::string PeerPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1) + "lock_peer.exe";
}

// Names no other run of the test uses at the same time.
std::string UniqueName(const char *what) {
    static LONG counter = 0;
    return "vantordec-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(InterlockedIncrement(&counter));
}

class Peer {
public:
    explicit Peer(const std::string &args) {
        std::string cmd = "\"" + PeerPath() + "\" " + args;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started_ = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &si, &pi_) != 0;
    }
    ~Peer() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, INFINITE);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    bool Started() const { return started_; }
    // The exit code, or -1 if it did not end within ms.
    long Wait(DWORD ms) {
        if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return long(code);
    }
    void Kill() { TerminateProcess(pi_.hProcess, 9); WaitForSingleObject(pi_.hProcess, INFINITE); }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

struct NamedEvent {
    std::string name = UniqueName("event");
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ~NamedEvent() { if (h) CloseHandle(h); }
};

struct SharedTable {
    std::string name = UniqueName("table");
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(PeerTable), name.c_str());
    PeerTable *table = mapping ? static_cast<PeerTable *>(
                                     MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(PeerTable)))
                               : nullptr;
    ~SharedTable() {
        if (table) UnmapViewOfFile(table);
        if (mapping) CloseHandle(mapping);
    }
};

// The session's lock held by this thread, as another host's call holds it.
class HeldSessionLock {
public:
    HeldSessionLock() : mutex_(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kSessionMutexName)) {
        held_ = mutex_ && WaitForSingleObject(mutex_, 15000) == WAIT_OBJECT_0;
    }
    ~HeldSessionLock() {
        Release();
        if (mutex_) CloseHandle(mutex_);
    }
    bool Held() const { return held_; }
    void Release() {
        if (held_) ReleaseMutex(mutex_);
        held_ = false;
    }

private:
    HANDLE mutex_;
    bool held_ = false;
};

bool WaitForRecord(const PeerRecord &r, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 10) {
        if (InterlockedCompareExchange(const_cast<LONG *>(&r.done), 0, 0) == 1) return true;
        Sleep(10);
    }
    return false;
}

std::string Fixture(const char *name) { return vtest::FixturePath(name); }

// A peer that has made its decoder object and waits for the go to make one
// call: its wait on the lock begins when the go is given.
struct WaitingCaller {
    NamedEvent ready, go;
    Peer peer;
    WaitingCaller(const std::string &fixture, const SharedTable &t, int slot)
        : peer("call \"" + fixture + "\" " + ready.name + " " + go.name + " " + t.name + " " +
               std::to_string(slot)) {}
    bool Ready() { return peer.Started() && WaitForSingleObject(ready.h, 30000) == WAIT_OBJECT_0; }
};

TEST(WindowsLock, LoadingTheDllMadeTheSessionsMutex) {
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, kSessionMutexName);
    ASSERT_NE(m, nullptr) << "DllMain did not create the named mutex, error " << GetLastError();
    CloseHandle(m);
}

TEST(WindowsLock, AnotherProcessWaitsForTheHolderAndGoesOnWhenItGivesBack) {
    SharedTable t;
    ASSERT_NE(t.table, nullptr);
    WaitingCaller caller(Fixture("baseline_320x240.264"), t, 0);
    ASSERT_TRUE(caller.Ready());
    HeldSessionLock lock;
    ASSERT_TRUE(lock.Held());
    SetEvent(caller.go.h);
    Sleep(1500);
    EXPECT_EQ(t.table->peers[0].done, 0) << "the peer's call ran while this process held the lock";
    lock.Release();
    ASSERT_EQ(caller.peer.Wait(30000), 0);
    const PeerRecord &r = t.table->peers[0];
    EXPECT_EQ(r.result, 1);
    EXPECT_GE(TicksToMs(r.end - r.start), 1400.0);
    EXPECT_LT(TicksToMs(r.end - r.start), 5000.0);
}

TEST(WindowsLock, ACallGivesUpAfterFifteenSeconds) {
    SharedTable t;
    ASSERT_NE(t.table, nullptr);
    WaitingCaller caller(Fixture("baseline_320x240.264"), t, 0);
    ASSERT_TRUE(caller.Ready());
    HeldSessionLock lock;
    ASSERT_TRUE(lock.Held());
    SetEvent(caller.go.h);
    // Until the call returns: the peer's destructor then waits its own turn.
    const bool returned = WaitForRecord(t.table->peers[0], 30000);
    lock.Release();
    ASSERT_TRUE(returned) << "the peer's call did not give up";
    EXPECT_EQ(caller.peer.Wait(30000), 5);
    const PeerRecord &r = t.table->peers[0];
    EXPECT_EQ(r.result, 0) << "a call that cannot take the lock returns 0";
    EXPECT_GE(TicksToMs(r.end - r.start), 15000.0 - 20.0);
    EXPECT_LT(TicksToMs(r.end - r.start), 17000.0);
}

// A holder ended by TerminateProcess inside the lock: the next waiter is
// handed the abandoned mutex at once, and the session goes on.
TEST(WindowsLock, AHolderEndedByTerminateProcessDoesNotStallTheOthers) {
    NamedEvent held;
    Peer holder("hold " + held.name);
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(WaitForSingleObject(held.h, 30000), WAIT_OBJECT_0);

    SharedTable t;
    ASSERT_NE(t.table, nullptr);
    WaitingCaller other(Fixture("baseline_320x240.264"), t, 0);
    // The peer's object is made while the holder holds the lock: that wait
    // runs out, so give it its go only after the holder is gone.
    holder.Kill();
    ASSERT_TRUE(other.Ready());
    SetEvent(other.go.h);
    EXPECT_EQ(other.peer.Wait(30000), 0);
    EXPECT_EQ(t.table->peers[0].result, 1);

    // And this process's own calls: the lock is free again.
    const auto units = vtest::ReadAccessUnits(Fixture("baseline_320x240.264"));
    ASSERT_FALSE(units.empty());
    const LONGLONG t0 = Now();
    CVantorDec dec;
    unsigned short w = 0, h = 0;
    EXPECT_EQ(dec.GetInfo(const_cast<unsigned char *>(units[0].data()), units[0].size(), &w, &h,
                          nullptr), 1);
    EXPECT_LT(TicksToMs(Now() - t0), 1000.0);
    EXPECT_EQ(w, 320);
}

// Killed while a waiter is already queued: that waiter is the one handed
// the abandoned mutex, long before its timeout.
TEST(WindowsLock, AQueuedWaiterTakesOverFromAKilledHolder) {
    SharedTable t;
    ASSERT_NE(t.table, nullptr);
    WaitingCaller waiter(Fixture("baseline_320x240.264"), t, 0);
    ASSERT_TRUE(waiter.Ready());
    NamedEvent held;
    Peer holder("hold " + held.name);
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(WaitForSingleObject(held.h, 30000), WAIT_OBJECT_0);
    SetEvent(waiter.go.h);
    Sleep(500);
    EXPECT_EQ(t.table->peers[0].done, 0);
    holder.Kill();
    ASSERT_EQ(waiter.peer.Wait(30000), 0);
    const PeerRecord &r = t.table->peers[0];
    EXPECT_EQ(r.result, 1);
    EXPECT_LT(TicksToMs(r.end - r.start), 5000.0);
}

// Waiters queued one after another are served in that order: each peer's
// call (a 1920x1080 keyframe, several milliseconds under the lock) ends
// before the next one's.
TEST(WindowsLock, WaitersAreServedFirstComeFirstServed) {
    constexpr int kPeers = 6;
    SharedTable t;
    ASSERT_NE(t.table, nullptr);
    std::vector<std::unique_ptr<WaitingCaller>> callers;
    for (int i = 0; i < kPeers; ++i) {
        callers.push_back(std::make_unique<WaitingCaller>(Fixture("fieldstacked_1920x1080.264"), t, i));
        ASSERT_TRUE(callers.back()->Ready()) << i;
    }
    {
        HeldSessionLock lock;
        ASSERT_TRUE(lock.Held());
        for (int i = 0; i < kPeers; ++i) {
            SetEvent(callers[i]->go.h);
            Sleep(200); // peer i is waiting before peer i+1 is let go
        }
    }
    for (int i = 0; i < kPeers; ++i) ASSERT_EQ(callers[i]->peer.Wait(30000), 0) << i;
    for (int i = 0; i < kPeers; ++i) EXPECT_EQ(t.table->peers[i].result, 1) << i;
    for (int i = 1; i < kPeers; ++i)
        EXPECT_LT(t.table->peers[i - 1].end, t.table->peers[i].end)
            << "peer " << i << " was served before peer " << i - 1 << ", which waited first";
    std::printf("hand-over order kept for %d queued processes; calls ended %.1f ms apart at least\n",
                kPeers, [&] {
                    double least = 1e9;
                    for (int i = 1; i < kPeers; ++i)
                        least = std::min(least, TicksToMs(t.table->peers[i].end - t.table->peers[i - 1].end));
                    return least;
                }());
}

// Several processes decoding at once, every call contending for the lock:
// none gives up, and the longest wait stays far below the timeout.
TEST(WindowsLock, ContendingProcessesAllGetTheirCalls) {
    constexpr int kPeers = 4;
    SharedTable t;
    ASSERT_NE(t.table, nullptr);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(std::make_unique<Peer>("loop \"" + Fixture("fieldstacked_704x480.264") + "\" 3 " +
                                               t.name + " " + std::to_string(i)));
    long calls = 0;
    double longest = 0;
    for (int i = 0; i < kPeers; ++i) {
        ASSERT_EQ(peers[i]->Wait(120000), 0) << "peer " << i << ": " << t.table->peers[i].failedCalls
                                             << " calls did not return 1";
        calls += t.table->peers[i].calls;
        longest = std::max(longest, TicksToMs(t.table->peers[i].longestCall));
    }
    EXPECT_GT(calls, 0);
    EXPECT_LT(longest, 5000.0);
    std::printf("%d processes, %ld calls, none gave up; longest call %.1f ms\n", kPeers, calls, longest);
}

} // namespace
