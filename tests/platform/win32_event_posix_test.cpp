// The POSIX named event as the call lock uses it: shared by name, timed
// waits, recovery from a holder that died, and the object's protection.
#include "platform/win32_event.h"
#include "platform/win32_event_posix.h"
#include "tests/platform/child_process.h"
#include "tests/platform/event_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The fraction is kept, so 199.6 ms stays 199.6 and the lower bounds checked below are not blurred
// by rounding.
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of the whole process, all threads together. A sleeping thread adds nothing to it, which
// is how the timed-wait test tells sleeping from polling. For example, 2 s and 500000 ns give
// 2000.5.
double ProcessCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The 0 asks for auto reset and the 1 for a lock that starts free.
HANDLE Create(const std::string &name) { return KeepHandle(CreateEventA(nullptr, 0, 1, name.c_str())); }
HANDLE Open(const std::string &name) {
    return KeepHandle(OpenEventA(EVENT_ALL_ACCESS, 0, name.c_str()));
}

// Whether another thread could take the lock right now (and gives it back).
bool FreeForOthers(HANDLE h) {
    // Asked from a thread of its own, so a lock held by the caller counts as taken. A failed wait
    // also gives false, so a null handle reads as not free.
    bool taken = false;
    std::thread([&] {
        taken = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        // Given back inside the thread that took it, because SetEvent from any other thread is
        // refused.
        if (taken) SetEvent(h);
    }).join();
    return taken;
}

class EventTest : public ::testing::Test {
protected:
    TestEventNames names;
};

// ---------------------------------------------------------------- arguments

TEST(EventArguments, UnusableNamesAndKindsGiveNoHandle) {
    // One character past the limit; together with the name of exactly the limit below, this pins
    // down the boundary.
    const std::string tooLong(kMaxEventNameLength + 1, 'x');
    const std::string longest(kMaxEventNameLength, 'x');
    struct Case {
        const char *name;
        bool usable;
    } cases[] = {
        {nullptr, false},      {"", false},         {"a/b", false},     {"/lead", false},
        {"tab\there", false},  {tooLong.c_str(), false},
        {"Event_Global_Lock", true}, {longest.c_str(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // Around the name go 11 leading characters, a dot, up to 10 digits of a 32-bit user id and
        // the terminator. That is 23 bytes, so the 64 spare ones leave room for the longest name.
        char obj[kMaxEventNameLength + 64];
        EXPECT_EQ(PosixEventObjectName(c.name, obj, sizeof obj), c.usable);
        // Usable names stop at the mapping, so this test creates no object under these fixed
        // names.
        if (!c.usable) {
            EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, 0, c.name), nullptr);
            EXPECT_EQ(CreateEventA(nullptr, 0, 1, c.name), nullptr);
        }
    }
}

TEST(EventArguments, ObjectNameIsPerUserAndFitsItsBuffer) {
    char obj[kMaxEventNameLength + 64];
    ASSERT_TRUE(PosixEventObjectName("Event_Global_Lock", obj, sizeof obj));
    // The effective user id at the end keeps two users' events of the same name apart.
    EXPECT_EQ(std::string(obj), "/vantordec.Event_Global_Lock." + std::to_string(geteuid()));
    // Ten bytes cannot hold even the leading text. The call has to fail rather than cut the name
    // short, since shortened names of different events could coincide.
    EXPECT_FALSE(PosixEventObjectName("Event_Global_Lock", obj, 10));
}

TEST_F(EventTest, OnlyAFreeAutoResetEventCanBeCreated) {
    const std::string name = names.Fresh();
    EXPECT_EQ(CreateEventA(nullptr, 1, 1, name.c_str()), nullptr) << "manual reset";
    EXPECT_EQ(CreateEventA(nullptr, 0, 0, name.c_str()), nullptr) << "created taken";
    // Nothing else has used this name, so a create that made the object before checking its
    // arguments would show up here.
    EXPECT_EQ(Open(name), nullptr) << "a refused create must not leave an object behind";
}

TEST(EventArguments, NullOrForeignHandlesFail) {
    // Real, aligned memory, so a call that looks behind the handle reads valid bytes and must
    // still report failure.
    alignas(16) unsigned char notARecord[64] = {};
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(notARecord, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(SetEvent(notARecord));
}

// ------------------------------------------------------- one lock per name

TEST_F(EventTest, OpenFindsNothingUntilCreatedThenAllHandlesShareOneLock) {
    const std::string name = names.Fresh();
    EXPECT_EQ(Open(name), nullptr);
    HANDLE created = Create(name);
    ASSERT_NE(created, nullptr);
    HANDLE opened = Open(name);
    // Creating a name that already exists gives a handle to the existing lock, not an error.
    HANDLE createdAgain = Create(name); // another process losing the race
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(createdAgain, nullptr);

    // Each handle takes the lock in turn while all three are tested from other threads, nine
    // checks in all. The holder's own handle is among them: threads exclude each other, even
    // through the same handle.
    for (HANDLE holder : {created, opened, createdAgain}) {
        ASSERT_EQ(WaitForSingleObject(holder, 0), WAIT_OBJECT_0) << "starts free";
        for (HANDLE other : {created, opened, createdAgain}) EXPECT_FALSE(FreeForOthers(other));
        EXPECT_TRUE(FreeForOthers(Create(names.Fresh()))) << "another name is another lock";
        EXPECT_TRUE(SetEvent(holder));
        EXPECT_TRUE(FreeForOthers(holder));
    }
}

TEST_F(EventTest, HolderWaitingAgainTimesOutAndStillHoldsIt) {
    HANDLE h = Create(names.Fresh());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    const auto t0 = Clock::now();
    // The lock is not recursive: a second wait by the holder neither succeeds nor fails at once,
    // but runs its full 200 ms.
    EXPECT_EQ(WaitForSingleObject(h, 200), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(t0), 195.0) << "waits out its own timeout";
    EXPECT_FALSE(FreeForOthers(h));
    // One SetEvent is enough, which shows that the timed-out wait did not add a second hold.
    EXPECT_TRUE(SetEvent(h));
    EXPECT_TRUE(FreeForOthers(h));
}

TEST_F(EventTest, OnlyTheHoldingThreadGivesItBack) {
    HANDLE h = Create(names.Fresh());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    // Starts as success, so only a real refusal from the other thread can turn it to 0.
    BOOL byOther = 1;
    std::thread([&] { byOther = SetEvent(h); }).join();
    EXPECT_FALSE(byOther);
    EXPECT_FALSE(FreeForOthers(h));
    EXPECT_TRUE(SetEvent(h));
}

// ------------------------------------------------------------- timed waits

TEST_F(EventTest, WaitOnATakenLockTimesOutAfterItsTimeWithoutSpinning) {
    HANDLE h = Create(names.Fresh());
    ASSERT_NE(h, nullptr);
    // The holder blocks rather than polls, so the process's CPU time is the waiter's.
    std::promise<bool> holding;
    // The holder sleeps on this promise until the main thread has finished its waits.
    std::promise<void> release;
    BOOL holderGaveBack = 0;
    std::thread holder([&] {
        const bool took = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        holding.set_value(took);
        release.get_future().wait();
        // Runs in the holder thread, the only one allowed to give the lock back.
        if (took) holderGaveBack = SetEvent(h);
    });
    // The holder is released and joined before FAIL, because FAIL returns from the test and
    // destroying a joinable std::thread ends the process.
    if (!holding.get_future().get()) {
        release.set_value();
        holder.join();
        FAIL() << "the fresh lock was not free";
    }

    // 999 ms carries the deadline's nanoseconds over into the next second
    // unless the clock happens to stand within 1 ms of a whole second.
    for (DWORD ms : {0UL, 30UL, 250UL, 999UL}) {
        SCOPED_TRACE(ms);
        const double cpu0 = ProcessCpuMs();
        const auto t0 = Clock::now();
        EXPECT_EQ(WaitForSingleObject(h, ms), WAIT_TIMEOUT);
        const double elapsed = MsSince(t0);
        // The 1 ms of slack allows for small differences between this clock and the one behind the
        // timeout.
        EXPECT_GE(elapsed, ms - 1.0);
        // Two seconds of margin keep a busy machine from failing the test.
        EXPECT_LT(elapsed, ms + 2000.0);
        // The budget is 10 ms plus 5 percent of the wait: 10 ms for no wait, 22.5 for 250 and
        // about 60 for 999. A polling loop would burn close to the whole wait.
        EXPECT_LT(ProcessCpuMs() - cpu0, 10.0 + ms * 0.05) << "the wait must sleep, not poll";
    }
    release.set_value();
    holder.join();
    EXPECT_TRUE(holderGaveBack) << "a timed-out wait must not take the lock";
    EXPECT_TRUE(FreeForOthers(h));
}

TEST_F(EventTest, WaiterGetsTheLockWhenItIsGivenBack) {
    HANDLE h = Create(names.Fresh());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    std::atomic<bool> started{false};
    // Starts as a failure, so a waiter that never stored its result cannot pass.
    DWORD result = WAIT_FAILED;
    Clock::time_point takenAt;
    std::thread waiter([&] {
        started = true;
        result = WaitForSingleObject(h, 10000);
        takenAt = Clock::now();
        if (result == WAIT_OBJECT_0) SetEvent(h);
    });
    while (!started) std::this_thread::yield();
    // The flag only says that the thread is about to wait. The pause gives it time to block, so
    // that the lock is handed to a sleeping waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read before SetEvent, so a waiter that got in while the lock was still held would show an
    // earlier time than this.
    const auto givenAt = Clock::now();
    ASSERT_TRUE(SetEvent(h));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_GE(takenAt, givenAt);
}

// -------------------------------------------------------- other processes

TEST_F(EventTest, AnotherProcessOpeningByNameSeesTheLockTakenThenGetsIt) {
    const std::string name = names.Fresh();
    HANDLE h = Create(name);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);

    ChildProcess child([&](const ChildProcess::Link &parent) {
        // Opened by name in the child, so sharing has to work through the name and not through the
        // parent's handle. Each failing step returns its own exit code.
        HANDLE mine = OpenEventA(EVENT_ALL_ACCESS, 0, name.c_str());
        if (!mine) return 10;
        // The parent hears of this before it gives the lock back, so the child is sure to have
        // found it taken first.
        if (WaitForSingleObject(mine, 100) != WAIT_TIMEOUT) return 11;
        parent.Tell();
        if (WaitForSingleObject(mine, 10000) != WAIT_OBJECT_0) return 12;
        parent.Tell(); // now holding
        if (!parent.Hear(10000)) return 13;
        return SetEvent(mine) ? 0 : 14;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Hear(10000)) << "child ended early: " << child.ExitCode();
    EXPECT_TRUE(SetEvent(h));
    ASSERT_TRUE(child.Hear(10000)) << "child ended early: " << child.ExitCode();
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT) << "the child holds it now";
    // Lets the child go on to SetEvent. The exit code 0 below then confirms that its give-back
    // succeeded.
    child.Tell();
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_TRUE(FreeForOthers(h));
}

// Kill is a signal sent by the parent; the other two are carried out by the child once it is told
// to go on.
enum class Death { Kill, Abort, ExitNormally };
// AlreadyWaiting has a thread blocked on the lock when the holder dies. ComesAfter asks for the
// first time once the holder is gone.
enum class Waiter { AlreadyWaiting, ComesAfter };

// The label becomes the last part of the test's name, so it may hold only letters and digits and
// must be unique.
struct DeathCase {
    const char *label;
    Death death;
    Waiter waiter;
};

// GoogleTest finds this by argument type and prints the label instead of the raw bytes of the
// case.
void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.label; }

class HolderDeathTest : public EventTest, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(HolderDeathTest, LockIsFreeForTheNextWaiterAtOnce) {
    const DeathCase &c = GetParam();
    const std::string name = names.Fresh();
    HANDLE h = Create(name);
    ASSERT_NE(h, nullptr);

    ChildProcess child([&](const ChildProcess::Link &parent) {
        HANDLE mine = OpenEventA(EVENT_ALL_ACCESS, 0, name.c_str());
        if (!mine || WaitForSingleObject(mine, 0) != WAIT_OBJECT_0) return 10;
        parent.Tell();
        // Parks here with the lock held. In the Kill cases the child never gets past this line.
        parent.Hear(-1);
        if (c.death == Death::Abort) {
            // No core file is left behind, and the default handler makes sure the abort ends the
            // child with SIGABRT.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::signal(SIGABRT, SIG_DFL);
            std::abort();
        }
        return 0; // exits with the lock still taken
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Hear(10000)) << "child ended early: " << child.ExitCode();
    ASSERT_FALSE(FreeForOthers(h));

    // Takes the lock and checks it is an ordinary lock again.
    struct Outcome {
        // The defaults all mean failure, so a check that was never reached cannot pass.
        DWORD waited = WAIT_FAILED;
        bool exclusive = false;
        BOOL gaveBack = 0;
    } outcome;
    // Runs on the waiter thread or on the main thread. Taking and giving back stay in one function
    // because both must happen on the same thread.
    auto takeAndCheck = [&](DWORD ms) {
        outcome.waited = WaitForSingleObject(h, ms);
        if (outcome.waited != WAIT_OBJECT_0) return;
        outcome.exclusive = !FreeForOthers(h);
        outcome.gaveBack = SetEvent(h);
    };
    std::thread waiter;
    if (c.waiter == Waiter::AlreadyWaiting) {
        waiter = std::thread(takeAndCheck, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (c.death == Death::Kill)
        child.Signal(SIGKILL);
    else
        child.Tell();
    // Returns once the child has ended, so the ComesAfter wait of 0 ms cannot run while the holder
    // is still alive.
    const int status = child.Wait();
    // A killed child must give SIGKILL here and -1 as its exit status below; one that exits
    // normally must give 0 for both.
    const int expectedSignal = c.death == Death::Kill ? SIGKILL : c.death == Death::Abort ? SIGABRT : 0;
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, expectedSignal);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, expectedSignal ? -1 : 0);

    if (c.waiter == Waiter::AlreadyWaiting)
        waiter.join();
    else
        takeAndCheck(0); // no wait at all: it must be free the moment the holder is gone
    EXPECT_EQ(outcome.waited, WAIT_OBJECT_0);
    EXPECT_TRUE(outcome.exclusive);
    EXPECT_TRUE(outcome.gaveBack);
    // A fresh handle shows that the death left nothing behind that would trouble later openers.
    EXPECT_TRUE(FreeForOthers(Open(name)));
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, HolderDeathTest,
    ::testing::Values(DeathCase{"KilledThenWaited", Death::Kill, Waiter::ComesAfter},
                      DeathCase{"KilledWhileWaited", Death::Kill, Waiter::AlreadyWaiting},
                      DeathCase{"AbortedThenWaited", Death::Abort, Waiter::ComesAfter},
                      DeathCase{"AbortedWhileWaited", Death::Abort, Waiter::AlreadyWaiting},
                      DeathCase{"ExitedThenWaited", Death::ExitNormally, Waiter::ComesAfter}),
    [](const ::testing::TestParamInfo<DeathCase> &i) { return std::string(i.param.label); });

// ----------------------------------------------------- the shared object

TEST_F(EventTest, ObjectIsPrivateToTheUserWhateverTheUmask) {
    // Mask 0 strips nothing, so too wide a mode would show. Mask 0277 would turn 0600 into 0400,
    // so a create that relied on the mode passed at creation would lose the owner's write bit.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        const std::string name = names.Fresh();
        const mode_t old = umask(mask);
        HANDLE h = Create(name);
        // The umask belongs to the whole process, so it is put back before any assertion can leave
        // the test.
        umask(old);
        ASSERT_NE(h, nullptr);
        const int fd = shm_open(ObjectNameOf(name).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        // The mask 07777 drops the file type bits but keeps the set-id and sticky bits, which must
        // be clear too.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_NE(Open(name), nullptr);
    }
}

// Makes the object by hand, as something other than this layer might.
int MakeObject(const std::string &name, mode_t mode, off_t size) {
    // O_EXCL makes an existing object an error, so the caller knows that the mode and size are its
    // own. The caller must close the returned descriptor.
    const int fd = shm_open(ObjectNameOf(name).c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0) return -1;
    // The mode is set again because the umask may have narrowed it above: 0666 under 022 would
    // come out as 0644.
    if (fchmod(fd, mode) != 0 || ftruncate(fd, size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(EventTest, RefusesObjectsItCannotTrust) {
    // An object of this size with mode 0600 is accepted in
    // UnfinishedSetupIsCompletedByTheNextAttach, so a refusal here comes from the mode or the
    // owner.
    constexpr off_t kBig = 4096;
    struct Case {
        const char *label;
        mode_t mode;
        bool otherOwner;
    } cases[] = {
        {"readable by the group", 0640, false},
        {"writable by all", 0666, false},
        {"owned by another user", 0600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = names.Fresh();
        const int fd = MakeObject(name, c.mode, kBig);
        ASSERT_GE(fd, 0);
        // Giving a file away normally needs privileges, so without them this case is reported and
        // passed over.
        if (c.otherOwner && fchown(fd, 65534, 65534) != 0) {
            close(fd);
            std::printf("skipped '%s': cannot give the object away without privileges\n", c.label);
            continue;
        }
        close(fd);
        EXPECT_EQ(Open(name), nullptr);
        EXPECT_EQ(Create(name), nullptr);
    }

    // A link planted under the object's name is not followed.
    const std::string target = names.Fresh();
    // The target has the right mode and owner, so only the link can be the reason for the refusal.
    const int fd = MakeObject(target, 0600, kBig);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string planted = names.Fresh();
    const std::string shmDir = "/dev/shm";
    // On Linux, shared memory objects appear as files in this directory, so a plain symlink can
    // take an object's name. Where that directory is missing, the call fails and the check is
    // skipped.
    if (symlink((shmDir + ObjectNameOf(target)).c_str(), (shmDir + ObjectNameOf(planted)).c_str()) == 0) {
        EXPECT_EQ(Open(planted), nullptr);
        EXPECT_EQ(Create(planted), nullptr);
    } else {
        std::printf("skipped the planted link: no %s\n", shmDir.c_str());
    }
}

// --------------------------------------------- setting the object up

TEST_F(EventTest, UnfinishedSetupIsCompletedByTheNextAttach) {
    // With size 0 the object exists but has no room for anything. With 4096 it has room, but
    // ftruncate left it all zeros, so nothing marks it as ready.
    struct Case {
        const char *label;
        off_t size;
    } cases[] = {
        {"creator died before sizing it", 0},
        {"creator died before publishing it", 4096},
    };
    for (const Case &c : cases) {
        for (bool viaOpen : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (viaOpen ? ", open" : ", create"));
            const std::string name = names.Fresh();
            // The creator takes the setup lock and is killed there.
            ChildProcess creator([&](const ChildProcess::Link &parent) {
                const int fd = MakeObject(name, 0600, c.size);
                // The kernel drops this lock when the process dies and its descriptor closes,
                // which lets the next attach take over the setup.
                if (fd < 0 || flock(fd, LOCK_EX) != 0) return 10;
                parent.Tell();
                parent.Hear(-1);
                return 0;
            });
            ASSERT_TRUE(creator.Hear(10000)) << "creator ended early: " << creator.ExitCode();
            creator.Signal(SIGKILL);
            // Waits until the creator is really gone, and its setup lock with it, before
            // attaching.
            creator.Wait();

            HANDLE h = viaOpen ? Open(name) : Create(name);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
            // A second handle must see the lock as taken, so the finished setup is one shared lock
            // and not a private one.
            EXPECT_FALSE(FreeForOthers(Open(name)));
            EXPECT_TRUE(SetEvent(h));
        }
    }
}

TEST_F(EventTest, SetupHeldByAStuckProcessGivesNoHandleInsteadOfHanging) {
    const std::string name = names.Fresh();
    ChildProcess creator([&](const ChildProcess::Link &parent) {
        // Same start as an interrupted setup, but this creator stays alive and keeps the setup
        // lock.
        const int fd = MakeObject(name, 0600, 0);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 10;
        parent.Tell();
        parent.Hear(-1);
        return 0;
    });
    ASSERT_TRUE(creator.Hear(10000)) << "creator ended early: " << creator.ExitCode();
    EXPECT_EQ(Open(name), nullptr);
    creator.Tell();
    // The exit closes the child's descriptor and so frees the setup lock. That has to come before
    // the next Open, which then finishes the setup.
    EXPECT_EQ(creator.ExitCode(), 0);
    EXPECT_NE(Open(name), nullptr) << "set up once the stuck process is gone";
}

TEST_F(EventTest, ObjectOfAnotherLayoutIsLeftAlone) {
    const std::string name = names.Fresh();
    const int fd = MakeObject(name, 0600, 4096);
    ASSERT_GE(fd, 0);
    // Published, but by a process whose mutex has another size.
    const std::uint32_t header[2] = {0x4C445631u, 0x0104u};
    ASSERT_EQ(pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    close(fd);
    // An all-zero object is completed by the next attach, but this one carries a header. Setting
    // it up again would overwrite a lock that other processes may be using.
    EXPECT_EQ(Open(name), nullptr);
    EXPECT_EQ(Create(name), nullptr);
}

TEST_F(EventTest, ProcessesAttachingAtOnceGetOneLockThatExcludes) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 150;
    struct Shared {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        int total; // updated without atomics: only correct under the lock
    };
    // The race to set up an object happens once per name, so each attempt uses a fresh one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string name = names.Fresh();
        // Shared pages let parent and children see the same counters; with private memory each
        // process would count in its own copy.
        void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        Shared *shared = new (mem) Shared{{0}, {0}, 0};
        // A pipe as starting gate: a read on it returns 0 only when every copy of the write end is
        // closed.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);

        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Link &) {
                // Each child drops its own copy of the write end, or it would keep the gate shut
                // for itself and the others.
                close(gate[1]);
                char c;
                if (read(gate[0], &c, 1) != 0) return 10; // all start when the gate closes
                HANDLE h = OpenEventA(EVENT_ALL_ACCESS, 0, name.c_str());
                // On a fresh name several children can find nothing to open and then race each
                // other in create.
                if (!h) h = CreateEventA(nullptr, 0, 1, name.c_str());
                if (!h) return 11;
                for (int r = 0; r < kRounds; ++r) {
                    if (WaitForSingleObject(h, 10000) != WAIT_OBJECT_0) return 12;
                    // fetch_add returns the count before this process entered, so anything but 0
                    // means another one is inside.
                    if (shared->inside.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
                    const int seen = shared->total;
                    // Sleeps between reading and writing the total in rounds 0, 16 and so on up to
                    // 144, ten times per child. This widens the gap in which a lock that failed to
                    // exclude would lose an update.
                    if (r % 16 == 0) usleep(50);
                    shared->total = seen + 1;
                    // Must come before SetEvent, or the next holder could still find this process
                    // counted and report a false overlap.
                    shared->inside.fetch_sub(1);
                    if (!SetEvent(h)) return 13;
                }
                return 0;
            }));
            ASSERT_TRUE(children.back()->Started());
        }
        close(gate[0]);
        // With all children started, this closes the parent's write end, the last one left once
        // each child has closed its own, and they set off together.
        close(gate[1]);
        for (auto &child : children) EXPECT_EQ(child->ExitCode(), 0);
        EXPECT_EQ(shared->overlaps.load(), 0);
        // 8 processes times 150 rounds make 1200; each lost update would leave the total one or
        // more short.
        EXPECT_EQ(shared->total, kProcesses * kRounds);
        munmap(mem, sizeof(Shared));
    }
}

} // namespace
