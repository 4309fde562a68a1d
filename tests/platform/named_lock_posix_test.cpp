// The POSIX named lock: shared by name across threads and processes, timed
// waits, first come first served, recovery from holders and waiters that
// die, and a home no other user can take first, replace, read or break.
#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"
#include "tests/platform/child_process.h"
#include "tests/platform/lock_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Used as a user id and as a group id alike, by BecomeOtherUser and by the chown calls below.
// Changing a process or file over to it needs root, so the tests that depend on it skip
// themselves, or skip the single case, without it.
constexpr uid_t kOtherUid = 65534; // nobody

// Reads the steady clock, so setting the system time during a run cannot distort a measured wait.
// The result keeps fractions of a millisecond.
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CLOCK_MONOTONIC is one clock for the whole machine, so times taken in different processes can be
// compared and subtracted. The fairness test relies on that when it orders calls logged by several
// children.
long long MonotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Counts the CPU time of all threads of the process together. A bound on it says something about
// one waiting thread only while every other thread is blocked.
double ProcessCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); }

// A null handle passes through KeepHandle unrecorded, so callers still have to check the result.
// Children call OpenNamedLock directly instead, because they leave with _exit and no leak check
// looks at their handles.
NamedLock *Open(const std::string &name) { return KeepHandle(OpenNamedLock(name.c_str())); }

// Whether another thread could take the lock right now (and gives it back).
bool FreeForOthers(NamedLock *h) {
    bool taken = false;
    // The attempt needs a thread of its own because the lock belongs to a thread: asked from the
    // caller's thread, it would test the caller and not somebody else. The same thread gives the
    // lock back, since a give from any other thread has no effect. The join makes the plain bool
    // readable afterwards.
    std::thread([&] {
        taken = TakeNamedLock(h, 0) == kNamedLockTaken;
        if (taken) GiveNamedLock(h);
    }).join();
    return taken;
}

// Memory shared with forked children.
template <typename T> T *SharedWithChildren() {
    // Has to be called before the fork: children inherit the mapping, and MAP_SHARED makes their
    // writes visible to the parent and to each other. A mapping made after the fork would belong
    // to one process alone. The result is null when the mapping fails.
    void *mem = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return mem == MAP_FAILED ? nullptr : new (mem) T();
}
// Removes the mapping from the calling process only and runs no destructor, so T should hold
// nothing that needs one. Call it once the children have ended and their results have been read.
template <typename T> void Unshare(T *p) { munmap(p, sizeof(T)); }

// In a forked child: becomes another, unprivileged user.
bool BecomeOtherUser() { return setgid(kOtherUid) == 0 && setuid(kOtherUid) == 0 && geteuid() == kOtherUid; }

class NamedLockTest : public ::testing::Test {
protected:
    // Destroyed after the test body has returned, so the lock files are removed once the body's
    // threads and child processes are gone. Each name has to come from Fresh() to be on the
    // removal list.
    TestLockNames names;
};

// ---------------------------------------------------------------- arguments

TEST(NamedLockArguments, UnusableNamesGiveNoHandle) {
    // Together with the next name this pins the limit from both sides: exactly kMaxLockNameLength
    // characters are accepted, and one more is refused.
    const std::string tooLong(kMaxLockNameLength + 1, 'x');
    const std::string longest(kMaxLockNameLength, 'x');
    struct Case {
        const char *name;
        bool usable;
    } cases[] = {
        {nullptr, false}, {"", false}, {"a/b", false}, {"/lead", false}, {"tab\there", false},
        {tooLong.c_str(), false}, {"Event_Global_Lock", true}, {longest.c_str(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char path[PATH_MAX];
        EXPECT_EQ(NamedLockFilePath(c.name, path, sizeof path), c.usable);
        // Only refused names are passed to OpenNamedLock. The usable ones do not come from
        // TestLockNames, so a lock opened under them would be left behind, and Event_Global_Lock
        // is not private to this test.
        if (!c.usable) {
            EXPECT_EQ(OpenNamedLock(c.name), nullptr);
        }
    }
    // The name alone has 17 characters, so no path ending in it fits into 8 bytes. The call has to
    // report that rather than hand back a shortened path, which would name a different file.
    char small[8];
    EXPECT_FALSE(NamedLockFilePath("Event_Global_Lock", small, sizeof small));
}

TEST(NamedLockArguments, NullOrForeignHandlesFail) {
    // Readable, aligned memory, so a look at its first bytes does not fault by itself. What is
    // tested is that an object OpenNamedLock did not make is refused.
    alignas(16) unsigned char notAHandle[256] = {};
    EXPECT_EQ(TakeNamedLock(nullptr, 0), kNamedLockFailed);
    EXPECT_EQ(TakeNamedLock(reinterpret_cast<NamedLock *>(notAHandle), 0), kNamedLockFailed);
    // There is no result to check for a give; these two calls pass by returning at all.
    GiveNamedLock(nullptr);
    GiveNamedLock(reinterpret_cast<NamedLock *>(notAHandle));
}

// ------------------------------------------------------- one lock per name

TEST_F(NamedLockTest, HandlesOfOneNameShareOneLock) {
    const std::string name = names.Fresh();
    NamedLock *first = Open(name);
    NamedLock *second = Open(name); // another process opening by name
    NamedLock *other = Open(names.Fresh());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(other, nullptr);
    // Each handle is the holder once, and the state is checked through both every time. The take
    // in the second round also proves that the give through the first handle freed the lock for
    // the second one.
    for (NamedLock *holder : {first, second}) {
        ASSERT_EQ(TakeNamedLock(holder, 0), kNamedLockTaken) << "starts free";
        EXPECT_FALSE(FreeForOthers(first));
        EXPECT_FALSE(FreeForOthers(second));
        EXPECT_TRUE(FreeForOthers(other)) << "another name is another lock";
        GiveNamedLock(holder);
        EXPECT_TRUE(FreeForOthers(holder));
    }
}

TEST_F(NamedLockTest, HolderWaitingAgainTimesOutAndStillHoldsIt) {
    NamedLock *h = Open(names.Fresh());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);
    const auto t0 = Clock::now();
    // The lock does not nest: the holder's second take waits like a stranger's and then fails. The
    // check below allows 5 ms less than the 200 ms asked for, to absorb differences between clocks
    // and rounding.
    EXPECT_EQ(TakeNamedLock(h, 200), kNamedLockTimedOut);
    EXPECT_GE(MsSince(t0), 195.0) << "waits out its own timeout";
    EXPECT_FALSE(FreeForOthers(h));
    // One give has to be enough. If the timed-out take had been counted as a second hold, the lock
    // would still be taken after this.
    GiveNamedLock(h);
    EXPECT_TRUE(FreeForOthers(h));
}

TEST_F(NamedLockTest, OnlyTheHoldingThreadGivesItBack) {
    NamedLock *h = Open(names.Fresh());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);
    // A give from a thread that does not hold the lock has to be ignored. If it did release the
    // lock, the thread started by FreeForOthers on the next line would get it and the check would
    // fail.
    std::thread([&] { GiveNamedLock(h); }).join();
    EXPECT_FALSE(FreeForOthers(h));
    GiveNamedLock(h);
    EXPECT_TRUE(FreeForOthers(h));
}

// ------------------------------------------------------------- timed waits

TEST_F(NamedLockTest, WaitOnATakenLockTimesOutAfterItsTimeWithoutSpinning) {
    NamedLock *h = Open(names.Fresh());
    ASSERT_NE(h, nullptr);
    // The holder blocks rather than polls, so the process's CPU time is the waiter's.
    std::promise<bool> holding;
    std::promise<void> release;
    std::thread holder([&] {
        const bool took = TakeNamedLock(h, 0) == kNamedLockTaken;
        // Announced after the attempt, so the main thread starts measuring only when the lock is
        // known to be held. A failed attempt is reported too, which keeps the main thread from
        // waiting for a promise nobody fulfils.
        holding.set_value(took);
        release.get_future().wait();
        if (took) GiveNamedLock(h);
    });
    // FAIL returns from the test, so the holder has to be released and joined first: destroying a
    // thread object that is still joinable ends the whole program.
    if (!holding.get_future().get()) {
        release.set_value();
        holder.join();
        FAIL() << "the fresh lock was not free";
    }
    // 999 ms carries the deadline's nanoseconds over into the next second
    // unless the clock happens to stand within 1 ms of a whole second.
    for (unsigned long ms : {0UL, 30UL, 250UL, 999UL, 1500UL}) {
        SCOPED_TRACE(ms);
        const double cpu0 = ProcessCpuMs();
        const auto t0 = Clock::now();
        EXPECT_EQ(TakeNamedLock(h, ms), kNamedLockTimedOut);
        const double elapsed = MsSince(t0);
        // One millisecond early is tolerated, because the timeout and this measurement need not
        // use the same clock. The upper limit is generous, to allow for a loaded machine.
        EXPECT_GE(elapsed, ms - 1.0);
        EXPECT_LT(elapsed, ms + 2000.0);
        // For the 1500 ms wait the limit is 10 + 75 = 85 ms of CPU time, while a polling loop
        // would burn close to 1500. The constant 10 ms covers the fixed cost of the call when the
        // timeout is 0.
        EXPECT_LT(ProcessCpuMs() - cpu0, 10.0 + ms * 0.05) << "the wait must sleep, not poll";
    }
    release.set_value();
    holder.join();
    EXPECT_TRUE(FreeForOthers(h)) << "a timed-out wait must not take the lock";
}

TEST_F(NamedLockTest, WaiterGetsTheLockWhenItIsGivenBack) {
    NamedLock *h = Open(names.Fresh());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);
    std::atomic<bool> started{false};
    int result = kNamedLockFailed;
    Clock::time_point takenAt;
    std::thread waiter([&] {
        started = true;
        result = TakeNamedLock(h, 10000);
        takenAt = Clock::now();
        if (result == kNamedLockTaken) GiveNamedLock(h);
    });
    while (!started) std::this_thread::yield();
    // The flag is set just before the waiter's call, so this pause gives it time to really be
    // waiting. A slower start cannot fail the test: the waiter would then simply find the lock
    // free.
    SleepMs(100);
    // Read before the give, not after it. The waiter may run the moment the lock is free, so a
    // time taken afterwards could lie later than takenAt although the order was right.
    const auto givenAt = Clock::now();
    GiveNamedLock(h);
    waiter.join();
    EXPECT_EQ(result, kNamedLockTaken);
    EXPECT_GE(takenAt, givenAt);
}

// -------------------------------------------------------- other processes

TEST_F(NamedLockTest, AnotherProcessOpeningByNameSeesTheLockTakenThenGetsIt) {
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);

    // The child opens the lock by name after the fork instead of using the inherited handle, as an
    // unrelated process would. Each failing step returns its own number, so the exit code reported
    // by the parent tells which one it was.
    ChildProcess child([&](const ChildProcess::Link &parent) {
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine) return 10;
        if (TakeNamedLock(mine, 100) != kNamedLockTimedOut) return 11;
        parent.Tell();
        if (TakeNamedLock(mine, 10000) != kNamedLockTaken) return 12;
        parent.Tell(); // now holding
        if (!parent.Hear(10000)) return 13;
        GiveNamedLock(mine);
        return 0;
    });
    ASSERT_TRUE(child.Started());
    // The text after << is evaluated only when the assertion fails, so ExitCode, which waits for
    // the child to end, does not block a run that is going well.
    ASSERT_TRUE(child.Hear(10000)) << "child ended early: " << child.ExitCode();
    GiveNamedLock(h);
    ASSERT_TRUE(child.Hear(10000)) << "child ended early: " << child.ExitCode();
    // The child reported only after its take succeeded, so this wait cannot win by arriving early.
    // It also shows that exclusion works in the other direction, with the child as holder and the
    // parent as waiter.
    EXPECT_EQ(TakeNamedLock(h, 50), kNamedLockTimedOut) << "the child holds it now";
    child.Tell();
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_TRUE(FreeForOthers(h));
}

// Kill and Abort end the holder by a signal, ExitNormally by a plain exit without giving the lock
// back. ThreadEnds is different in that the process survives and only the holding thread is gone.
enum class Death { Kill, Abort, ExitNormally, ThreadEnds };
enum class Waiter { AlreadyWaiting, ComesAfter };

// The label becomes part of the test's name, which gtest restricts to letters, digits and
// underscores.
struct DeathCase {
    const char *label;
    Death death;
    Waiter waiter;
};

// Found by gtest through the argument's type. Without it a failing case would be printed as raw
// bytes.
void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.label; }

class HolderDeathTest : public NamedLockTest, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(HolderDeathTest, LockIsFreeForTheNextWaiterAtOnce) {
    const DeathCase &c = GetParam();
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);

    ChildProcess child([&](const ChildProcess::Link &parent) {
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine) return 10;
        if (c.death == Death::ThreadEnds) {
            // A thread that ends holding it; its process lives on.
            bool took = false;
            // The join makes sure the thread is gone before the parent is told, so from then on
            // the lock has a dead owner inside a living process.
            std::thread([&] { took = TakeNamedLock(mine, 0) == kNamedLockTaken; }).join();
            if (!took) return 11;
            parent.Tell();
            parent.Hear(-1);
            return 0;
        }
        if (TakeNamedLock(mine, 0) != kNamedLockTaken) return 11;
        parent.Tell();
        parent.Hear(-1);
        if (c.death == Death::Abort) {
            // Keeps the deliberate abort from leaving a core file. The default action for SIGABRT
            // is restored as well, so a handler inherited from the parent cannot change how the
            // child ends and the parent sees that very signal.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::signal(SIGABRT, SIG_DFL);
            std::abort();
        }
        return 0; // exits with the lock still taken
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Hear(10000)) << "child ended early: " << child.ExitCode();
    // When only the thread ends, it is already gone by now and the lock may be had. Probing here
    // would then take it, and use up the recovery from a dead owner that takeAndCheck is meant to
    // see.
    if (c.death != Death::ThreadEnds) {
        ASSERT_FALSE(FreeForOthers(h));
    }

    // Takes the lock and checks it is an ordinary lock again.
    struct Outcome {
        int waited = kNamedLockFailed;
        bool exclusive = false;
    } outcome;
    auto takeAndCheck = [&](unsigned long ms) {
        outcome.waited = TakeNamedLock(h, ms);
        if (outcome.waited != kNamedLockTaken) return;
        // Getting the lock after a death is not enough: it must also shut others out again. This
        // is checked while it is still held, and the result is kept for the main thread, which
        // reads it after the join.
        outcome.exclusive = !FreeForOthers(h);
        GiveNamedLock(h);
    };
    std::thread waiter;
    if (c.waiter == Waiter::AlreadyWaiting) {
        waiter = std::thread(takeAndCheck, 10000);
        // Gives the thread time to be blocked in its wait before the holder dies, since the case
        // is about waking a waiter that is already there.
        SleepMs(100);
    }
    if (c.death == Death::Kill)
        child.Signal(SIGKILL);
    else if (c.death != Death::ThreadEnds)
        child.Tell();
    if (c.death != Death::ThreadEnds) {
        // Waiting for the child first makes the attempt with a timeout of 0 exact: the holder is
        // certainly gone by then, so a refusal cannot be blamed on a process that is still ending.
        const int status = child.Wait();
        // For a kill the two checks expect SIGKILL and an exit code of -1, for a normal exit
        // signal 0 and exit code 0. The raw status is used because ExitCode would not say which
        // signal ended the child.
        const int expectedSignal = c.death == Death::Kill ? SIGKILL : c.death == Death::Abort ? SIGABRT : 0;
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, expectedSignal);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, expectedSignal ? -1 : 0);
    }

    if (c.waiter == Waiter::AlreadyWaiting)
        waiter.join();
    else
        takeAndCheck(0); // no wait at all: it must be free the moment the holder is gone
    EXPECT_EQ(outcome.waited, kNamedLockTaken);
    EXPECT_TRUE(outcome.exclusive);
    // A handle opened afterwards has to find the same, repaired lock, and not only the handle that
    // did the recovering.
    EXPECT_TRUE(FreeForOthers(Open(name)));
    // The surviving process is let go only now. Ending it earlier would turn this case into the
    // death of a whole process, which the others cover already.
    if (c.death == Death::ThreadEnds) {
        child.Tell();
        EXPECT_EQ(child.ExitCode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, HolderDeathTest,
    ::testing::Values(DeathCase{"KilledThenWaited", Death::Kill, Waiter::ComesAfter},
                      DeathCase{"KilledWhileWaited", Death::Kill, Waiter::AlreadyWaiting},
                      DeathCase{"AbortedThenWaited", Death::Abort, Waiter::ComesAfter},
                      DeathCase{"AbortedWhileWaited", Death::Abort, Waiter::AlreadyWaiting},
                      DeathCase{"ExitedThenWaited", Death::ExitNormally, Waiter::ComesAfter},
                      DeathCase{"ThreadEndedThenWaited", Death::ThreadEnds, Waiter::ComesAfter}),
    [](const ::testing::TestParamInfo<DeathCase> &i) { return std::string(i.param.label); });

// A holder that forked a child (which lives on, without exec) and then died:
// the child's copies of the holder's descriptors must not keep the lock.
TEST_F(NamedLockTest, AForkedChildDoesNotKeepTheLockOfAHolderThatDied) {
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    // Made before the holder is forked, so both processes have it. It carries the process id of
    // the holder's own child, which the test has to end itself because ChildProcess knows nothing
    // of it.
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    ChildProcess holder([&](const ChildProcess::Link &parent) {
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine || TakeNamedLock(mine, 0) != kNamedLockTaken) return 10;
        // Forked after the take, so the new process inherits whatever descriptors the holder has
        // open while it owns the lock. It never touches the lock.
        const pid_t child = fork();
        if (child == 0) {
            pause(); // lives on until killed
            _exit(0);
        }
        // Written before the parent is told, so the parent's read finds the id waiting in the
        // pipe.
        if (write(pidPipe[1], &child, sizeof child) != sizeof child) return 11;
        parent.Tell();
        parent.Hear(-1);
        return 0;
    });
    ASSERT_TRUE(holder.Hear(10000)) << "holder ended early: " << holder.ExitCode();
    pid_t child = 0;
    ASSERT_EQ(read(pidPipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(pidPipe[0]);
    close(pidPipe[1]);
    ASSERT_FALSE(FreeForOthers(h));
    // The signal reaches the holder alone; its child stays in pause and keeps its copies of the
    // descriptors throughout the take that follows.
    holder.Signal(SIGKILL);
    holder.Wait();
    const int taken = TakeNamedLock(h, 3000);
    EXPECT_EQ(taken, kNamedLockTaken) << "the holder's forked child kept the lock";
    if (taken == kNamedLockTaken) GiveNamedLock(h);
    // Done whatever the result of the take was, since otherwise this process would sleep in pause
    // for good.
    kill(child, SIGKILL); // the holder's child, reaped by init
}

TEST_F(NamedLockTest, ProcessesAttachingAtOnceGetOneLockThatExcludes) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 150;
    struct Shared {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        int total = 0; // updated without atomics: only correct under the lock
    };
    // Every attempt uses a fresh name, so all processes again meet a lock that does not exist yet.
    // The first moments, in which one of them creates it and the others join, are the part most
    // likely to go wrong.
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string name = names.Fresh();
        Shared *shared = SharedWithChildren<Shared>();
        ASSERT_NE(shared, nullptr);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);

        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Link &) {
                // A read from the gate reports its end only when every copy of the writing end is
                // closed. A child that kept its own copy would block itself and all the others for
                // ever.
                close(gate[1]);
                char c;
                if (read(gate[0], &c, 1) != 0) return 10; // all start when the gate closes
                NamedLock *h = OpenNamedLock(name.c_str());
                if (!h) return 11;
                for (int r = 0; r < kRounds; ++r) {
                    if (TakeNamedLock(h, 10000) != kNamedLockTaken) return 12;
                    // The counter is 0 whenever nobody is inside, so any other old value means
                    // that two holders overlapped at this moment.
                    if (shared->inside.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
                    const int seen = shared->total;
                    // A sleep between reading and writing the total gives an intruder the chance
                    // to make an update that is then lost. It happens in rounds 0, 16, up to 144,
                    // ten times per process, which keeps the test quick.
                    if (r % 16 == 0) usleep(50);
                    shared->total = seen + 1;
                    // Has to come before the give. Afterwards the next holder could already be
                    // inside, see a count of 1 and report an overlap that never happened.
                    shared->inside.fetch_sub(1);
                    GiveNamedLock(h);
                }
                return 0;
            }));
            ASSERT_TRUE(children.back()->Started());
        }
        close(gate[0]);
        close(gate[1]);
        for (auto &child : children) EXPECT_EQ(child->ExitCode(), 0);
        EXPECT_EQ(shared->overlaps.load(), 0);
        // With 8 processes of 150 rounds each this must be 1200. A smaller number means that two
        // holders read the same old value and one increment was lost.
        EXPECT_EQ(shared->total, kProcesses * kRounds);
        Unshare(shared);
    }
}

// ----------------------------------------------------------------- the line

TEST_F(NamedLockTest, WaitersOfThreadsAndProcessesAreServedInTheOrderTheyCame) {
    constexpr int kWaiters = 6;
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    struct Shared {
        std::atomic<int> served{0};
        int turn[kWaiters] = {};
    };
    Shared *shared = SharedWithChildren<Shared>();
    ASSERT_NE(shared, nullptr);
    // Marks a waiter as not served yet. With the initial 0, a waiter that never got the lock could
    // pass for the one served first.
    for (int &t : shared->turn) t = -1;
    auto waitForTurn = [shared](NamedLock *lock, int i) {
        if (TakeNamedLock(lock, 20000) != kNamedLockTaken) return 1;
        // Counted while holding the lock, so the numbers follow the order in which the lock was
        // granted and not the order in which the waiters happen to run afterwards.
        shared->turn[i] = shared->served.fetch_add(1);
        SleepMs(5);
        GiveNamedLock(lock);
        return 0;
    };

    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kWaiters; ++i) {
        // Waiters 0, 2 and 4 are threads of this process and 1, 3 and 5 are processes of their
        // own, so every neighbour in the line is of the other kind. An order kept only within one
        // process would show up.
        if (i % 2 == 0) {
            threads.emplace_back([&, i] { waitForTurn(h, i); });
        } else {
            children.push_back(std::make_unique<ChildProcess>([&, i](const ChildProcess::Link &parent) {
                NamedLock *mine = OpenNamedLock(name.c_str());
                if (!mine) return 10;
                parent.Tell();
                return waitForTurn(mine, i);
            }));
            // The child reports once it has opened the lock, so its start-up time does not eat
            // into the pause below that lets it join the line.
            ASSERT_TRUE(children.back()->Hear(10000));
        }
        SleepMs(100); // in line before the next one comes
    }
    GiveNamedLock(h);
    for (std::thread &t : threads) t.join();
    for (auto &child : children) EXPECT_EQ(child->ExitCode(), 0);
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(shared->turn[i], i) << "waiter " << i;
    Unshare(shared);
}

TEST_F(NamedLockTest, WaitersThatGiveUpOrDieLeaveTheLine) {
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);

    // In line, in this order: one that gives up after 300 ms, a process that
    // is killed while it waits, and one that waits long.
    int gaveUp = kNamedLockFailed;
    // Its 300 ms run while the other two line up behind it: the second joins after about 100 ms,
    // the third after about 200, and the second is killed at about 300.
    std::thread impatient([&] { gaveUp = TakeNamedLock(h, 300); });
    SleepMs(100);
    ChildProcess doomed([&](const ChildProcess::Link &parent) {
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine) return 10;
        parent.Tell();
        return TakeNamedLock(mine, 20000) == kNamedLockTaken ? 0 : 11;
    });
    ASSERT_TRUE(doomed.Hear(10000));
    SleepMs(100);
    int last = kNamedLockFailed;
    long long lastTakenAt = 0;
    std::thread patient([&] {
        last = TakeNamedLock(h, 20000);
        lastTakenAt = MonotonicNs();
        if (last == kNamedLockTaken) GiveNamedLock(h);
    });
    SleepMs(100);
    doomed.Signal(SIGKILL);
    doomed.Wait();
    // Both waiters ahead of the patient one have left before the lock is given back. What remains
    // to be seen is whether their places still delay it.
    impatient.join();
    EXPECT_EQ(gaveUp, kNamedLockTimedOut);

    SleepMs(100);
    const long long givenAt = MonotonicNs();
    GiveNamedLock(h);
    patient.join();
    EXPECT_EQ(last, kNamedLockTaken);
    // The patient waiter could wait 20 seconds, so its success alone would not reveal a line that
    // stalls on abandoned places. The limit of one second does.
    EXPECT_LT((lastTakenAt - givenAt) / 1e6, 1000.0) << "the last waiter was stalled by those ahead of it";
    EXPECT_TRUE(FreeForOthers(h));
}

// A stopped process in line would hold up everyone behind it: once its turn
// has come and gone unused for a while, the next one goes first, and the
// stopped one takes its turn after it runs again.
TEST_F(NamedLockTest, StoppedWaiterIsPassedOverAndServedWhenItRunsAgain) {
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);
    ChildProcess stopped([&](const ChildProcess::Link &parent) {
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine) return 10;
        parent.Tell();
        if (TakeNamedLock(mine, 20000) != kNamedLockTaken) return 11;
        parent.Tell(); // holding
        if (!parent.Hear(10000)) return 12;
        GiveNamedLock(mine);
        return 0;
    });
    ASSERT_TRUE(stopped.Hear(10000));
    SleepMs(100);
    // The process reported that it is about to wait and then had 100 ms to join, so it stands
    // first in line when it stops. The thread started next can only be behind it.
    stopped.Signal(SIGSTOP);
    std::promise<long long> taken; // when, or 0 if the wait ran out
    std::promise<void> release;
    std::thread behind([&] {
        const bool took = TakeNamedLock(h, 10000) == kNamedLockTaken;
        taken.set_value(took ? MonotonicNs() : 0);
        // Keeps the lock until the main thread has watched the resumed process for a while. Giving
        // it back at once would leave nothing to keep that process out.
        release.get_future().wait();
        if (took) GiveNamedLock(h);
    });
    SleepMs(100);
    const long long givenAt = MonotonicNs();
    GiveNamedLock(h);
    std::future<long long> takenAt = taken.get_future();
    // Three seconds are well below the 10 seconds the waiter itself allows, so a waiter held up by
    // the stopped process is reported as such and not as a timeout.
    const bool served = takenAt.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(served) << "held up by the stopped process";
    stopped.Signal(SIGCONT);
    if (served) {
        const long long at = takenAt.get();
        EXPECT_NE(at, 0);
        EXPECT_LT((at - givenAt) / 1e6, 2500.0);
        // Silence is the right outcome here. The resumed process speaks only once it holds the
        // lock, and the thread that passed it over has not released it yet.
        EXPECT_FALSE(stopped.Hear(300)) << "the stopped process took the lock while it was held";
    }
    // Needed on the failing path as well: the thread blocks on this promise whatever its take
    // returned, and the join would otherwise never end.
    release.set_value();
    behind.join();
    EXPECT_TRUE(stopped.Hear(10000)) << "the process that was passed over never got its turn";
    stopped.Tell();
    EXPECT_EQ(stopped.ExitCode(), 0);
    EXPECT_TRUE(FreeForOthers(h));
}

// Two waiters next to each other in line that do not run (two threads of one
// stopped process, or processes frozen together): the one behind them passes
// over both, however many there are in a row, instead of waiting out the stop.
TEST_F(NamedLockTest, StoppedWaitersSideBySideArePassedOverTogether) {
    const std::string name = names.Fresh();
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TakeNamedLock(h, 0), kNamedLockTaken);
    ChildProcess stopped([&](const ChildProcess::Link &parent) {
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine) return 10;
        std::atomic<int> served{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i) {
            waiters.emplace_back([&] {
                if (TakeNamedLock(mine, 30000) != kNamedLockTaken) return;
                ++served;
                GiveNamedLock(mine);
            });
            // Puts the two threads into the line one after the other and lets the second one join
            // before the parent is told, because the stop that follows freezes every thread of the
            // process at once.
            SleepMs(100); // in line before the next one comes
        }
        parent.Tell();
        for (std::thread &t : waiters) t.join();
        return served == 2 ? 0 : 11;
    });
    ASSERT_TRUE(stopped.Hear(10000));
    stopped.Signal(SIGSTOP);
    std::promise<long long> taken; // when, or 0 if the wait ran out
    std::thread behind([&] {
        const bool took = TakeNamedLock(h, 10000) == kNamedLockTaken;
        taken.set_value(took ? MonotonicNs() : 0);
        if (took) GiveNamedLock(h);
    });
    SleepMs(100);
    const long long givenAt = MonotonicNs();
    GiveNamedLock(h);
    std::future<long long> takenAt = taken.get_future();
    const bool served = takenAt.wait_for(std::chrono::seconds(4)) == std::future_status::ready;
    EXPECT_TRUE(served) << "held up by the two stopped waiters";
    // Resumed before the join, so that even if the stopped waiters did block the line, the thread
    // behind them can still finish and the test ends with a message instead of hanging.
    stopped.Signal(SIGCONT);
    behind.join();
    if (served) {
        const long long at = takenAt.get();
        EXPECT_NE(at, 0);
        std::printf("waited %.0f ms behind two stopped waiters\n", (at - givenAt) / 1e6);
        // The same limit as with a single stopped waiter, so a second one in the row is not
        // granted extra time.
        EXPECT_LT((at - givenAt) / 1e6, 2500.0);
    }
    EXPECT_EQ(stopped.ExitCode(), 0) << "the waiters passed over were not served when they ran again";
    EXPECT_TRUE(FreeForOthers(h));
}

// Processes taking turns while others are killed, or stopped for a while, at
// random moments: holding, waiting in line, joining or leaving it. The line
// never stalls and never lets two in at once.
TEST_F(NamedLockTest, RandomKillsNeitherStallTheLineNorLetTwoIn) {
    constexpr int kWorkers = 6;
    constexpr int kMaxSpawned = 400;
    const std::string name = names.Fresh();
    struct Shared {
        std::atomic<int> stop{0};
        std::atomic<int> owner{0}; // 1 + index of the worker inside, 0 when none
        std::atomic<int> overlaps{0};
        std::atomic<int> timeouts{0};
        std::atomic<long> turns{0};
        // Indexed by the number a worker was spawned with, not by its place among the running
        // ones. A replacement therefore gets an entry of its own, and the mark of its dead
        // predecessor stays recognisable.
        std::atomic<int> killed[kMaxSpawned] = {};
    };
    Shared *shared = SharedWithChildren<Shared>();
    ASSERT_NE(shared, nullptr);
    auto spawn = [&](int index) {
        return std::make_unique<ChildProcess>([&, index](const ChildProcess::Link &) {
            NamedLock *h = OpenNamedLock(name.c_str());
            if (!h) return 10;
            while (!shared->stop) {
                if (TakeNamedLock(h, 5000) != kNamedLockTaken) {
                    shared->timeouts.fetch_add(1);
                    continue;
                }
                // Worker 3 writes 4 on entering. If it is killed inside, the 4 remains; the next
                // holder finds it, looks up killed[3] and does not count an overlap. Had worker 3
                // still been alive, the same 4 would be one.
                const int before = shared->owner.exchange(index + 1);
                // A worker killed inside leaves its mark; any other mark is an overlap.
                if (before != 0 && !shared->killed[before - 1]) shared->overlaps.fetch_add(1);
                usleep(200);
                int mine = index + 1;
                // Clears the mark only if it is still this worker's own. After an overlap it
                // belongs to somebody else, and wiping it would hide further ones. It has to
                // happen before the give, while nobody else may enter.
                shared->owner.compare_exchange_strong(mine, 0);
                shared->turns.fetch_add(1);
                GiveNamedLock(h);
            }
            return 0;
        });
    };
    std::vector<std::unique_ptr<ChildProcess>> workers;
    std::vector<int> indexOf;
    int spawned = 0;
    for (; spawned < kWorkers; ++spawned) {
        workers.push_back(spawn(spawned));
        indexOf.push_back(spawned);
    }
    // A fixed seed repeats the sequence of delays and victims from run to run. The moments at
    // which they strike still depend on scheduling.
    unsigned seed = 12345;
    const auto end = Clock::now() + std::chrono::seconds(4);
    int kills = 0;
    int stops = 0;
    // The second condition keeps every spawn number inside the killed array, however fast the
    // machine gets through the rounds.
    while (Clock::now() < end && spawned < kMaxSpawned) {
        SleepMs(2 + rand_r(&seed) % 30);
        const int victim = rand_r(&seed) % kWorkers;
        // About one round in eight stops a worker, for 600 to 899 ms; the others kill one. Both
        // follow a pause of 2 to 31 ms, so they hit workers at varying points of their turn.
        if (rand_r(&seed) % 8 == 0) {
            // Stopped for longer than a turn may wait, then running again.
            workers[victim]->Signal(SIGSTOP);
            SleepMs(600 + rand_r(&seed) % 300);
            workers[victim]->Signal(SIGCONT);
            ++stops;
            continue;
        }
        // Has to be set before the signal is sent. The lock may pass on as soon as the victim
        // dies, and its successor would count an overlap if it found the mark without this flag.
        shared->killed[indexOf[victim]] = 1;
        workers[victim]->Signal(SIGKILL);
        workers[victim]->Wait();
        ++kills;
        // The old ChildProcess is destroyed here, after Wait has reaped it, which closes its
        // pipes. The exit codes of killed workers are not checked; only those alive at the end
        // must return 0.
        workers[victim] = spawn(spawned);
        indexOf[victim] = spawned++;
    }
    shared->stop = 1;
    for (auto &w : workers) EXPECT_EQ(w->ExitCode(), 0);
    std::printf("%d kills, %d stops, %ld turns\n", kills, stops, shared->turns.load());
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(shared->timeouts.load(), 0) << "the line stalled";
    // Guards against an empty success: if the line hardly moved, there would be no overlaps to see
    // either.
    EXPECT_GT(shared->turns.load(), kills);
    NamedLock *h = Open(name);
    ASSERT_NE(h, nullptr);
    // No waiting is allowed, since all workers have ended. Whatever the killed ones left behind
    // has to be cleared within this one call.
    EXPECT_EQ(TakeNamedLock(h, 0), kNamedLockTaken) << "left taken or blocked by the dead";
    GiveNamedLock(h);
    Unshare(shared);
}

// Contending threads in several processes, each making calls of its own
// length: with first come, first served, a call waits at most for one call
// of every other participant, and no call that came later goes first.
TEST_F(NamedLockTest, ContendingThreadsAndProcessesWaitOnlyForTheCallsAheadOfThem) {
    constexpr int kProcesses = 4;
    constexpr int kThreadsEach = 2;
    constexpr int kParticipants = kProcesses * kThreadsEach;
    // Indexed by process * 2 + thread, so thread 1 of process 1 is participant 3 and holds for 10
    // ms. Long and short holds are mixed within each process, and their sum of 246 ms is the base
    // of the waiting limit below.
    constexpr double kHoldMs[kParticipants] = {100, 1, 40, 10, 70, 0, 20, 5};
    constexpr int kMaxCalls = 200000;
    const char *secondsVar = std::getenv("VANTORDEC_FAIRNESS_SECONDS"); // longer runs by hand
    const double seconds = secondsVar ? std::atof(secondsVar) : 3.0;

    struct Call {
        int participant;
        int result;
        long long arrivedNs, grantedNs;
    };
    struct Log {
        std::atomic<int> count{0};
        // A plain field, which is enough because the parent writes it before it closes the gate
        // and the children read it only after the gate has opened.
        long long endNs = 0;
        Call calls[kMaxCalls];
    };
    Log *log = SharedWithChildren<Log>();
    ASSERT_NE(log, nullptr);
    const std::string name = names.Fresh();
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);

    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<ChildProcess>([&, p](const ChildProcess::Link &) {
            close(gate[1]);
            NamedLock *lock = OpenNamedLock(name.c_str());
            char c;
            // The read comes first in the condition, so a child without a lock waits at the gate
            // as well. The lock is opened before the gate, which keeps the time for opening it out
            // of the measured calls.
            if (read(gate[0], &c, 1) != 0 || !lock) return 10;
            auto participate = [&](int who) {
                while (MonotonicNs() < log->endNs) {
                    Call call{who, 0, MonotonicNs(), 0};
                    call.result = TakeNamedLock(lock, 15000);
                    // Taken before the hold, so the difference to the arrival is pure waiting
                    // time. For a call that timed out it is the moment the wait ended, not a
                    // grant.
                    call.grantedNs = MonotonicNs();
                    if (call.result == kNamedLockTaken) {
                        SleepMs(kHoldMs[who]);
                        GiveNamedLock(lock);
                    }
                    // The atomic counter hands every call a slot of its own, so no further locking
                    // is needed. It goes on counting past the end of the array, where calls are
                    // dropped, which is why the evaluation limits it to kMaxCalls. Logging after
                    // the give keeps it out of the hold time.
                    const int i = log->count.fetch_add(1);
                    if (i < kMaxCalls) log->calls[i] = call;
                }
            };
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreadsEach; ++t) threads.emplace_back(participate, p * kThreadsEach + t);
            for (std::thread &t : threads) t.join();
            return 0;
        }));
        ASSERT_TRUE(children.back()->Started());
    }
    log->endNs = MonotonicNs() + static_cast<long long>(seconds * 1e9);
    close(gate[0]);
    close(gate[1]);
    for (auto &child : children) EXPECT_EQ(child->ExitCode(), 0);

    const int n = std::min(log->count.load(), kMaxCalls);
    ASSERT_GT(n, 0);
    const double totalHold = [&] {
        double sum = 0;
        for (double ms : kHoldMs) sum += ms;
        return sum;
    }();
    constexpr double kSlackMs = 300;   // hand-overs and oversleeping on a busy machine
    constexpr double kArrivalSkewMs = 100; // between taking the time and joining the line
    struct Figures {
        int calls = 0, timeouts = 0, overtaken = 0;
        double longestWaitMs = 0;
    } figures[kParticipants];
    for (int i = 0; i < n; ++i) {
        const Call &c = log->calls[i];
        Figures &f = figures[c.participant];
        ++f.calls;
        if (c.result != kNamedLockTaken) ++f.timeouts;
        f.longestWaitMs = std::max(f.longestWaitMs, (c.grantedNs - c.arrivedNs) / 1e6);
        for (int j = 0; j < n; ++j) {
            const Call &d = log->calls[j];
            // Counts calls that arrived clearly later and were still granted first. If this call
            // arrived at 0 ms and was granted at 250, one that arrived at 150 and was granted at
            // 200 counts; one that arrived at 50 does not, because within 100 ms the order of
            // arrival is uncertain.
            if (d.arrivedNs > c.arrivedNs + kArrivalSkewMs * 1e6 && d.grantedNs < c.grantedNs &&
                d.result == kNamedLockTaken)
                ++f.overtaken;
        }
    }
    std::printf("%.0f s, %d calls; per participant (process.thread: hold ms, calls, longest wait ms):\n", seconds, n);
    for (int p = 0; p < kParticipants; ++p) {
        const Figures &f = figures[p];
        std::printf("  %d.%d: %5.1f ms, %4d calls, longest wait %8.1f ms, %d timed out, overtaken %d times\n",
                    p / kThreadsEach, p % kThreadsEach, kHoldMs[p], f.calls, f.longestWaitMs, f.timeouts,
                    f.overtaken);
    }
    for (int p = 0; p < kParticipants; ++p) {
        SCOPED_TRACE(p);
        const Figures &f = figures[p];
        EXPECT_EQ(f.timeouts, 0);
        EXPECT_EQ(f.overtaken, 0) << "calls that came later were served first";
        // In strict order a call waits at most for one hold of each other participant. For the one
        // that holds 1 ms that is 246 - 1 = 245 ms, so 545 ms with the slack; for the one that
        // holds 100 ms it is 446 ms.
        EXPECT_LE(f.longestWaitMs, totalHold - kHoldMs[p] + kSlackMs)
            << "waited longer than one call of every other participant";
        // A participant with a single call would show little about fairness, as it might never
        // have come back to a line that others were already in.
        EXPECT_GT(f.calls, 1);
    }
    Unshare(log);
}

// -------------------------------------------------------------- the home

// Sets XDG_RUNTIME_DIR for a scope. Only for single-threaded moments.
class RuntimeDirScope {
public:
    // A null value removes the variable for the scope. The old value is copied, because the
    // pointer from getenv need not survive the change, and m_had keeps an unset variable apart
    // from an empty one so the destructor can restore either.
    explicit RuntimeDirScope(const char *value) {
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value)
            setenv("XDG_RUNTIME_DIR", value, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeDirScope() {
        if (m_had)
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Cuts off the last component. A path without a slash comes back unchanged, and an empty one stays
// empty.
std::string DirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }
// The private directory that holds the lock's own directory.
std::string BaseOf(const std::string &path) { return DirOf(DirOf(path)); }

bool IsPrivateDirectory(const std::string &dir) {
    struct stat st;
    // lstat looks at the entry itself, so a link to a private directory does not count as one. Any
    // permission bit for group or others disqualifies: 0700 & 077 is 0, but 0750 & 077 leaves 050.
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

TEST_F(NamedLockTest, FileIsInTheRuntimeDirectoryOnlyWhenThatIsTheUsersAlone) {
    char base[] = "/tmp/vantordec-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string good = root + "/good";
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so the permissions are set once more to be exactly
    // what the case needs.
    ASSERT_EQ(chmod(good.c_str(), 0700), 0);
    {
        const RuntimeDirScope scope(good.c_str());
        const std::string name = names.Fresh();
        const std::string path = LockFilePathOf(name);
        EXPECT_EQ(BaseOf(path), good);
        ASSERT_NE(Open(name), nullptr);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        // Removed by hand while the scope is still in force. The destructor of names works out the
        // path again at the end of the test, when XDG_RUNTIME_DIR has its old value, and would
        // look for this lock somewhere else.
        unlink(path.c_str());
        rmdir(DirOf(path).c_str());
    }

    struct Case {
        const char *label;
        std::string dir;
        std::function<bool(const std::string &)> make;
    } cases[] = {
        {"the group may enter", root + "/group", [](const std::string &d) { return mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 0750) == 0; }},
        {"everyone may write", root + "/all", [](const std::string &d) { return mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 0777) == 0; }},
        {"owned by another user", root + "/other", [](const std::string &d) { return mkdir(d.c_str(), 0700) == 0 && chown(d.c_str(), kOtherUid, kOtherUid) == 0; }},
        {"a link to a private directory", root + "/link", [&](const std::string &d) { return symlink(good.c_str(), d.c_str()) == 0; }},
        {"missing", root + "/missing", [](const std::string &) { return true; }},
        {"relative", "relative/dir", [](const std::string &) { return true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Giving a directory to another user normally needs root. A case that cannot be set up is
        // reported and skipped, so the remaining ones still run for an ordinary user.
        if (!c.make(c.dir)) {
            std::printf("skipped '%s': cannot make it here (%s)\n", c.label, std::strerror(errno));
            continue;
        }
        const RuntimeDirScope scope(c.dir.c_str());
        const std::string path = LockFilePathOf(names.Fresh());
        if (path.empty()) continue; // no private directory at all: no lock, and nothing shared
        EXPECT_NE(BaseOf(path), c.dir);
        EXPECT_NE(BaseOf(path), good) << "followed the link";
        EXPECT_TRUE(IsPrivateDirectory(BaseOf(path))) << path;
    }
    for (const char *sub : {"/good", "/group", "/all", "/other", "/link"}) {
        const std::string d = root + sub;
        // unlink removes the symbolic link and fails on the directories, which rmdir then takes.
        // rmdir removes only empty directories, so nothing that turns up inside them unexpectedly
        // is deleted.
        if (unlink(d.c_str()) != 0) rmdir(d.c_str());
    }
    rmdir(root.c_str());
}

// A user with neither a runtime directory nor a home of its own (nobody's
// home is /nonexistent) keeps the file in a directory of its own in /tmp.
TEST_F(NamedLockTest, WithoutRuntimeDirectoryOrHomeTheFileIsInAPrivateDirectoryInTmp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without a home";
    // Held until the test returns, which covers the removal of the directory at the end. Without
    // it, a second run on the same machine could delete that directory while this one is using it.
    const UserTakenForThisRun nobody(kOtherUid);
    ASSERT_TRUE(nobody.Held());
    const std::string dir = "/tmp/vantordec-" + std::to_string(kOtherUid);
    const std::string name = names.Fresh();
    ChildProcess user([&](const ChildProcess::Link &) {
        unsetenv("XDG_RUNTIME_DIR");
        // Everything that follows runs without root's rights, in the child only; the parent keeps
        // its own identity and environment. The result 100 stands apart from the numbers of the
        // lock checks.
        if (!BecomeOtherUser()) return 100;
        const std::string path = LockFilePathOf(name);
        if (BaseOf(path) != dir) return 10;
        NamedLock *first = OpenNamedLock(name.c_str());
        NamedLock *second = OpenNamedLock(name.c_str());
        int result = !first || !second ? 11 : !IsPrivateDirectory(dir) ? 12 : 0;
        if (result == 0 && TakeNamedLock(first, 0) != kNamedLockTaken) result = 13;
        if (result == 0) {
            if (FreeForOthers(second)) result = 14;
            GiveNamedLock(first);
        }
        // The child cleans up because only it resolves the name to this path. In the parent the
        // same name leads to a directory of the parent's own user.
        unlink(path.c_str());
        rmdir(DirOf(path).c_str());
        return result;
    });
    EXPECT_EQ(user.ExitCode(), 0);
    rmdir(dir.c_str());
}

TEST_F(NamedLockTest, FileIsPrivateToTheUserWhateverTheUmask) {
    // 0277 is the hard one: it strips the owner's write permission too, so a file created with
    // mode 0600 would end up as 0400. The mode therefore has to come out right regardless of the
    // mask.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        const std::string name = names.Fresh();
        const mode_t old = umask(mask);
        NamedLock *h = Open(name);
        // Restored before the assertion, which may leave the test: the umask belongs to the whole
        // process and would otherwise affect the tests that follow.
        umask(old);
        ASSERT_NE(h, nullptr);
        const std::string path = LockFilePathOf(name);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_TRUE(IsPrivateDirectory(DirOf(path)));
        // The file exists by now, so this open has to accept what the first one created under the
        // unusual mask.
        EXPECT_NE(Open(name), nullptr);
    }
}

// Each of them in turn holds the lock while none of the others can take it.
void ExpectOneLock(NamedLock *mine, const std::vector<LockClient *> &others) {
    ASSERT_EQ(TakeNamedLock(mine, 0), kNamedLockTaken);
    for (std::size_t i = 0; i < others.size(); ++i) {
        // A client that died answers -2, which fails the check just like a wrongly granted lock.
        const int r = others[i]->TryTake();
        EXPECT_EQ(r, kNamedLockTimedOut) << "process " << i << " took it while this one held it";
        // A lock that was wrongly granted is given back, so one mistake does not make the later
        // checks fail as well.
        if (r == kNamedLockTaken) others[i]->Give();
    }
    GiveNamedLock(mine);
    for (std::size_t h = 0; h < others.size(); ++h) {
        ASSERT_EQ(others[h]->TryTake(), kNamedLockTaken) << "process " << h;
        const int r = TakeNamedLock(mine, 0);
        EXPECT_EQ(r, kNamedLockTimedOut) << "this one took it while process " << h << " held it";
        if (r == kNamedLockTaken) GiveNamedLock(mine);
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i == h) continue;
            const int o = others[i]->TryTake();
            EXPECT_EQ(o, kNamedLockTimedOut) << "process " << i << " took it while process " << h << " held it";
            if (o == kNamedLockTaken) others[i]->Give();
        }
        EXPECT_TRUE(others[h]->Give());
    }
}

// Segments this process made.
std::vector<int> OwnSegments() {
    std::vector<int> ids;
    shm_info info;
    // On Linux this call returns the highest index in use in the kernel's table, and SHM_STAT
    // below takes an index and returns the segment's id. Unused indexes give -1 and are passed
    // over. Should the call itself fail, the loop does not run and the list is empty.
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&info));
    for (int i = 0; i <= highest; ++i) {
        shmid_ds ds;
        const int id = shmctl(i, SHM_STAT, &ds);
        if (id >= 0 && ds.shm_cpid == getpid()) ids.push_back(id);
    }
    return ids;
}

TEST_F(NamedLockTest, AnotherUserCanNeitherTakeTheNameFirstNorReadTheLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string name = names.Fresh();
    const std::string path = LockFilePathOf(name);
    ASSERT_FALSE(path.empty());

    // Before anyone of ours opens it, the other user makes the directory and
    // the file, as writable for all as it can.
    ChildProcess squatter([&](const ChildProcess::Link &) {
        if (!BecomeOtherUser()) return 100;
        int squatted = 0;
        // The exit code counts what the other user managed to make, so 0 means that every attempt
        // was refused. Failing to change user gives 100, which fails the test too instead of
        // passing for a refusal.
        if (mkdir(DirOf(path).c_str(), 0777) == 0) ++squatted;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ++squatted;
            // Lifts the limits of the umask, so that if the file could be made at all, it would
            // really be open to everyone.
            fchmod(fd, 0666);
            if (ftruncate(fd, 4096) != 0) ++squatted;
            close(fd);
        }
        return squatted;
    });
    EXPECT_EQ(squatter.ExitCode(), 0) << "the other user could make the lock's directory or file";

    NamedLock *mine = Open(name);
    ASSERT_NE(mine, nullptr) << "the rightful user was denied the lock";
    LockClient other(name);
    ASSERT_TRUE(other.Opened());
    ExpectOneLock(mine, {&other});

    // The line is a file in the user's own directory: no System V memory,
    // which another user could use up, and nothing another user can open.
    EXPECT_TRUE(OwnSegments().empty()) << "System V shared memory made by this process";
    ChildProcess reader([&](const ChildProcess::Link &) {
        if (!BecomeOtherUser()) return 100;
        int got = 0;
        for (const std::string &p : {path, DirOf(path)}) {
            // Opening for reading works on directories as well, so one call tests both the file
            // and the directory that holds it.
            const int fd = open(p.c_str(), O_RDONLY);
            if (fd >= 0) {
                ++got;
                close(fd);
            }
        }
        return got;
    });
    EXPECT_EQ(reader.ExitCode(), 0) << "the other user could open the line's file or its directory";
}

// ----------------------------------------------- the file tampered with

struct Tampering {
    // Used as the test's name, so it contains letters only. The function below returns false when
    // the change could not be made, which fails the test before anything is concluded from it.
    const char *label;
    bool needsRoot;
    std::function<bool(const std::string &path)> apply;
    // False: done while no process holds or waits for the lock. The file is
    // the line's memory: cut short under a holder, the holder's next touch of
    // it raises SIGBUS, as with any mapped file, and overwritten, it is no
    // longer the mutexes the holder holds.
    bool whileHeld = true;
};

void PrintTo(const Tampering &t, std::ostream *os) { *os << t.label; }

std::vector<char> ContentOf(const std::string &path) {
    std::vector<char> bytes(4096);
    const int fd = open(path.c_str(), O_RDONLY);
    const ssize_t n = fd >= 0 ? read(fd, bytes.data(), bytes.size()) : -1;
    if (fd >= 0) close(fd);
    // Missing, unreadable and empty files all give an empty vector. At most the first 4096 bytes
    // are returned.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool WriteFile(const std::string &path, const std::vector<char> &bytes, mode_t mode) {
    // Opens an existing file in place rather than making a new one, so processes that have it
    // mapped see the change. fchmod afterwards sets the exact mode, which the umask could have
    // reduced and which O_CREAT leaves alone for an existing file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    fchmod(fd, mode) == 0;
    // close stands first so that it runs even when writing failed.
    return close(fd) == 0 && ok;
}

const Tampering kTamperings[] = {
    {"Deleted", false, [](const std::string &p) { return unlink(p.c_str()) == 0; }},
    {"ModeMadeReadableAndWritableByAll", false, [](const std::string &p) { return chmod(p.c_str(), 0666) == 0; }},
    {"GivenToAnotherUser", true, [](const std::string &p) { return chown(p.c_str(), kOtherUid, kOtherUid) == 0; }},
    {"ReplacedByAnotherUsersFile", true,
     [](const std::string &p) {
         // A copy of the record, so only its owner and mode give it away.
         const std::string other = p + ".other";
         // The rename swaps the file in one step, so the path never goes missing. Processes that
         // had the old file open keep it, which leaves them and newcomers on two different files
         // until they notice.
         return WriteFile(other, ContentOf(p), 0644) && chown(other.c_str(), kOtherUid, kOtherUid) == 0 &&
                rename(other.c_str(), p.c_str()) == 0;
     }},
    {"TruncatedToZeroBytes", false, [](const std::string &p) { return truncate(p.c_str(), 0) == 0; }, false},
    {"ShortenedByOneByte", false,
     [](const std::string &p) {
         struct stat st;
         return stat(p.c_str(), &st) == 0 && st.st_size > 0 && truncate(p.c_str(), st.st_size - 1) == 0;
     }},
    {"OverwrittenWithOtherBytes", false,
     [](const std::string &p) {
         std::vector<char> bytes = ContentOf(p);
         for (char &b : bytes) b = static_cast<char>(0xA5);
         // An empty copy would make the overwriting meaningless, so it counts as a failed change.
         // The mode stays right, which leaves the content as the only thing that is wrong.
         return !bytes.empty() && WriteFile(p, bytes, 0600);
     },
     false},
    {"ReplacedByALink", false,
     [](const std::string &p) {
         const std::string target = p + ".target";
         // The target has the right content, owner and mode, so only the fact that the path is now
         // a link tells it apart from a proper lock file.
         return WriteFile(target, ContentOf(p), 0600) && unlink(p.c_str()) == 0 &&
                symlink(target.c_str(), p.c_str()) == 0;
     }},
};

class TamperedFileTest : public NamedLockTest, public ::testing::WithParamInterface<Tampering> {};

// A process holds the lock while the file is tampered with (or has just
// given it back, for what only a file nobody is in can take); it gives it back
// without harm, and it, the others that were running and one that starts
// afterwards are all on one lock again at their next call.
TEST_P(TamperedFileTest, RunningAndNewProcessesRejoinOneLock) {
    const Tampering &t = GetParam();
    if (t.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    const std::string name = names.Fresh();
    const std::string path = LockFilePathOf(name);
    NamedLock *mine = Open(name);
    ASSERT_NE(mine, nullptr);
    // Two processes, this one and the client, are attached before the change. The third is started
    // after it, so both those with an old view of the file and one without any have to meet on one
    // lock.
    LockClient holder(name);
    ASSERT_TRUE(holder.Opened());
    ASSERT_EQ(holder.TryTake(), kNamedLockTaken);
    if (!t.whileHeld) {
        EXPECT_TRUE(holder.Give());
    }

    ASSERT_TRUE(t.apply(path)) << std::strerror(errno);
    if (t.whileHeld) {
        // The client must survive giving back a lock whose file was changed under it. Its wait
        // status is fetched only if it does not answer, and then shows whether a signal ended it.
        EXPECT_TRUE(holder.Give()) << "the holder died giving the lock back, wait status " << holder.Status();
    }
    LockClient newcomer(name);
    ASSERT_TRUE(newcomer.Opened()) << "a process started afterwards got no lock";
    ExpectOneLock(mine, {&holder, &newcomer});

    struct stat st;
    // Checked after the locks have been used, since the repair is due at a process's next call and
    // not at the moment of the change. lstat makes a link that was left in place show up as one.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the file was not put right";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    // Exists only in the link case; otherwise the call fails without effect. Left behind, it would
    // keep the lock's directory from being empty, and the rmdir in TestLockNames would fail.
    unlink((path + ".target").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedFileTest, ::testing::ValuesIn(kTamperings),
                         [](const ::testing::TestParamInfo<Tampering> &i) { return std::string(i.param.label); });

} // namespace
