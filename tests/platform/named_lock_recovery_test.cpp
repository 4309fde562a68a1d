// The POSIX named lock when the places it lives in change under running
// processes (its directories removed, made again, or usable only later), when
// another process stops inside the line's few guarded steps, and when more
// callers come than the line has places. Each test runs in a private runtime
// directory of its own.
#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"
#include "platform/named_lock_queue.h"
#include "tests/platform/child_process.h"
#include "tests/platform/lock_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VANTORDEC_LINE_FILE_TESTS
#define VANTORDEC_LINE_FILE_TESTS 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void SleepMs(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); }

template <typename T> T *SharedWithChildren() {
    void *mem = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return mem == MAP_FAILED ? nullptr : new (mem) T();
}
template <typename T> void Unshare(T *p) { munmap(p, sizeof(T)); }

std::string DirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

int RemoveEntry(const char *path, const struct stat *, int, FTW *) { return remove(path); }
void RemoveTree(const std::string &path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Takes a directory away at once, as a logout does: renamed out of the way
// first, so processes making their lock's directory in it meanwhile cannot
// keep it from going.
void RemoveAtOnce(const std::string &path) {
    const std::string gone = path + ".gone";
    if (rename(path.c_str(), gone.c_str()) == 0) RemoveTree(gone);
}

bool MakePrivateDir(const std::string &path) { return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), 0700) == 0; }

// A runtime directory of the test's own (0700 in /tmp), in XDG_RUNTIME_DIR
// while the fixture lives; removed with everything in it at the end. Set
// while the test process has no other threads, and inherited by the
// processes it forks.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() {
        char base[] = "/tmp/vantordec-xdg-XXXXXX";
        if (mkdtemp(base)) m_path = base;
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~PrivateRuntimeDir() {
        if (m_had)
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        RemoveTree(m_path);
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
    bool m_had = false;
    std::string m_old;
};

class NamedLockPlace : public ::testing::Test {
protected:
    // Destroyed after the runtime directory is given back: the names' files
    // in the home directory (where some of the cases lead) are removed then.
    TestLockNames names;
    PrivateRuntimeDir runtime;
};

// Every one of them in turn holds the lock while none of the others can take
// it; an empty string when so, else what went wrong.
std::string OneLock(NamedLock *mine, const std::vector<LockClient *> &others) {
    std::string wrong;
    auto note = [&](const std::string &what) { wrong += what + "; "; };
    if (TakeNamedLock(mine, 0) != kNamedLockTaken) return "this process could not take the free lock";
    for (std::size_t i = 0; i < others.size(); ++i) {
        const int r = others[i]->TryTake();
        if (r == kNamedLockTaken) {
            note("process " + std::to_string(i) + " took it while this one held it");
            others[i]->Give();
        }
    }
    GiveNamedLock(mine);
    for (std::size_t h = 0; h < others.size(); ++h) {
        if (others[h]->TryTake() != kNamedLockTaken) {
            note("process " + std::to_string(h) + " could not take the free lock");
            continue;
        }
        if (TakeNamedLock(mine, 0) == kNamedLockTaken) {
            note("this one took it while process " + std::to_string(h) + " held it");
            GiveNamedLock(mine);
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i == h) continue;
            if (others[i]->TryTake() == kNamedLockTaken) {
                note("process " + std::to_string(i) + " took it while process " + std::to_string(h) + " held it");
                others[i]->Give();
            }
        }
        others[h]->Give();
    }
    return wrong;
}

// ------------------------------------------------------ directories that go

struct PlaceChange {
    const char *label;
    // Before anything opens the lock (XDG_RUNTIME_DIR names runtime).
    std::function<bool(const std::string &runtime)> before;
    // After the first processes opened it, before the later one does.
    std::function<bool(const std::string &runtime, const std::string &lockDir)> change;
};

void PrintTo(const PlaceChange &c, std::ostream *os) { *os << c.label; }

bool Nothing(const std::string &) { return true; }

const PlaceChange kPlaceChanges[] = {
    // A logout and a login: the login manager makes the directory anew.
    {"RuntimeDirRemovedAndMadeAgain", Nothing,
     [](const std::string &runtime, const std::string &) {
         RemoveTree(runtime);
         return MakePrivateDir(runtime);
     }},
    // Later processes fall back to the home directory.
    {"RuntimeDirRemoved", Nothing,
     [](const std::string &runtime, const std::string &) {
         RemoveTree(runtime);
         return access(runtime.c_str(), F_OK) != 0;
     }},
    {"LockDirRemoved", Nothing,
     [](const std::string &, const std::string &lockDir) {
         RemoveTree(lockDir);
         return access(lockDir.c_str(), F_OK) != 0;
     }},
    // Not usable when the first processes started (they went to the home
    // directory), usable for the later one: as a home directory that was
    // read-only at first.
    {"RuntimeDirUsableOnlyLater",
     [](const std::string &runtime) {
         RemoveTree(runtime);
         return access(runtime.c_str(), F_OK) != 0;
     },
     [](const std::string &runtime, const std::string &) { return MakePrivateDir(runtime); }},
};

class PlaceChangeTest : public NamedLockPlace, public ::testing::WithParamInterface<PlaceChange> {};

// Processes that were running and one started afterwards agree on one lock.
TEST_P(PlaceChangeTest, RunningAndLaterProcessesShareOneLock) {
    const PlaceChange &c = GetParam();
    ASSERT_TRUE(c.before(runtime.Path()));
    const std::string name = names.Fresh();
    const std::string lockDir = DirOf(LockFilePathOf(name));
    NamedLock *mine = KeepHandle(OpenNamedLock(name.c_str()));
    ASSERT_NE(mine, nullptr);
    LockClient first(name);
    ASSERT_TRUE(first.Opened());
    EXPECT_EQ(OneLock(mine, {&first}), "");

    ASSERT_TRUE(c.change(runtime.Path(), lockDir)) << std::strerror(errno);
    LockClient later(name);
    ASSERT_TRUE(later.Opened()) << "a process started afterwards got no lock";
    EXPECT_EQ(OneLock(mine, {&first, &later}), "");
    const std::string now = LockFilePathOf(name);
    if (!now.empty() && DirOf(now) != lockDir) RemoveTree(DirOf(now));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceChangeTest, ::testing::ValuesIn(kPlaceChanges),
                         [](const ::testing::TestParamInfo<PlaceChange> &i) { return std::string(i.param.label); });

// The home directory's cases, in a mount namespace of their own where an
// empty directory stands in for the user's home (from the password
// database), so the real one is not touched.
struct HomeChange {
    const char *label;
    bool readOnlyAtFirst;
    // After the first processes opened the lock, before the later one does.
    std::function<bool(const std::string &home)> change;
};

void PrintTo(const HomeChange &c, std::ostream *os) { *os << c.label; }

bool Remount(const std::string &home, bool readOnly) {
    return mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

const HomeChange kHomeChanges[] = {
    {"HomeLockDirRemoved", false,
     [](const std::string &home) {
         RemoveTree(home + "/.vantordec");
         return access((home + "/.vantordec").c_str(), F_OK) != 0;
     }},
    // The first processes found no place there and went to /tmp.
    {"HomeReadOnlyAtFirst", true, [](const std::string &home) { return Remount(home, false); }},
};

class HomeChangeTest : public ::testing::TestWithParam<HomeChange> {
protected:
    TestLockNames names;
};

TEST_P(HomeChangeTest, RunningAndLaterProcessesShareOneLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const HomeChange &c = GetParam();
    const std::string name = names.Fresh();
    char stand[] = "/tmp/vantordec-home-XXXXXX";
    ASSERT_NE(mkdtemp(stand), nullptr);
    ChildProcess world([&](const ChildProcess::Link &) {
        const passwd *pw = getpwuid(geteuid());
        if (!pw || !pw->pw_dir) return 100;
        const std::string home = pw->pw_dir;
        if (access(("/run/user/" + std::to_string(geteuid())).c_str(), F_OK) == 0) return 101;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(stand, home.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 100;
        if (c.readOnlyAtFirst && !Remount(home, true)) return 100;
        unsetenv("XDG_RUNTIME_DIR");
        NamedLock *mine = OpenNamedLock(name.c_str());
        if (!mine) return 10;
        const std::string firstDir = DirOf(LockFilePathOf(name));
        if (firstDir.rfind(c.readOnlyAtFirst ? "/tmp/vantordec-" : home, 0) != 0) return 15;
        LockClient first(name);
        if (!first.Opened()) return 11;
        if (!OneLock(mine, {&first}).empty()) return 12;
        if (!c.change(home)) return 13;
        LockClient later(name);
        if (!later.Opened()) return 14;
        const std::string wrong = OneLock(mine, {&first, &later});
        if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
        RemoveTree(firstDir);
        return wrong.empty() ? 0 : 20;
    });
    const int rc = world.ExitCode();
    RemoveTree(stand);
    if (rc == 100) GTEST_SKIP() << "no mount namespace of its own here";
    if (rc == 101) GTEST_SKIP() << "the user has a runtime directory in /run/user";
    EXPECT_EQ(rc, 0) << "10-15: setting up; 20: two locks";
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeChangeTest, ::testing::ValuesIn(kHomeChanges),
                         [](const ::testing::TestParamInfo<HomeChange> &i) { return std::string(i.param.label); });

struct Tally {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::atomic<int> notTaken{0};
    std::atomic<int> stop{0};
};

// In a forked worker: two threads take the lock again and again (each hold
// 0 to 1 ms), counting calls that found another one inside.
int MakeCalls(const std::string &name, Tally *tally, unsigned long timeoutMs) {
    NamedLock *lock = OpenNamedLock(name.c_str());
    if (!lock) return 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([=] {
            std::mt19937 random(getpid() * 2 + t);
            std::uniform_int_distribution<int> holdUs(0, 1000);
            while (!tally->stop) {
                if (TakeNamedLock(lock, timeoutMs) != kNamedLockTaken) {
                    ++tally->notTaken;
                    continue;
                }
                if (tally->inside.fetch_add(1) != 0) ++tally->overlaps;
                std::this_thread::sleep_for(std::chrono::microseconds(holdUs(random)));
                tally->inside.fetch_sub(1);
                ++tally->taken;
                GiveNamedLock(lock);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    return 0;
}

// The runtime directory removed and made again every 200 ms while processes
// make calls, a new process starting after each time. A call in progress
// while its directory goes may meet one call of a process that took the new
// directory; from their next calls on, all of them are on one lock again.
TEST_F(NamedLockPlace, CallsDoNotOverlapWhileTheRuntimeDirIsRemovedAndMadeAgain) {
    const std::string name = names.Fresh();
    Tally *tally = SharedWithChildren<Tally>();
    ASSERT_NE(tally, nullptr);
    std::vector<std::unique_ptr<ChildProcess>> workers;
    auto start = [&] {
        workers.push_back(std::make_unique<ChildProcess>(
            [&](const ChildProcess::Link &) { return MakeCalls(name, tally, 5000); }));
    };
    start();
    start();
    int removals = 0;
    for (; removals < 8; ++removals) {
        SleepMs(200);
        RemoveAtOnce(runtime.Path());
        ASSERT_TRUE(MakePrivateDir(runtime.Path())) << std::strerror(errno);
        start();
    }
    SleepMs(200);
    tally->stop = 1;
    for (auto &w : workers) EXPECT_EQ(w->ExitCode(), 0);
    std::printf("%d removals: %d calls, %d overlapping, %d not taken\n", removals, tally->taken.load(),
                tally->overlaps.load(), tally->notTaken.load());
    EXPECT_LE(tally->overlaps.load(), removals);
    EXPECT_GT(tally->taken.load(), 100);
    EXPECT_EQ(tally->notTaken.load(), 0);
    Unshare(tally);
}

// ------------------------------------------------------ more than the line holds

// More callers at once than the line has places: those past it wait on the
// lock itself and get it, none is refused.
TEST_F(NamedLockPlace, CallersPastTheLinesPlacesAllGetTheLock) {
    constexpr int kProcesses = 4;
    constexpr int kCallers = kLineSlots + 176; // 1,200 with 1,024 places
    constexpr int kThreadsEach = kCallers / kProcesses;
    constexpr int kCallsEach = 2;
    constexpr unsigned long kTimeoutMs = 10000;
    const std::string name = names.Fresh();
    struct Shared {
        std::atomic<int> ready{0};
        std::atomic<int> go{0};
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> taken{0};
        std::atomic<int> refusedEarly{0}; // not taken before the wait ran out
        std::atomic<int> timedOut{0};
        std::atomic<long long> longestUs{0};
    };
    Shared *shared = SharedWithChildren<Shared>();
    ASSERT_NE(shared, nullptr);
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int p = 0; p < kProcesses; ++p) {
        workers.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Link &) {
            NamedLock *lock = OpenNamedLock(name.c_str());
            if (!lock) return 10;
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreadsEach; ++t) {
                threads.emplace_back([=] {
                    ++shared->ready;
                    while (!shared->go) SleepMs(1);
                    for (int c = 0; c < kCallsEach; ++c) {
                        const auto t0 = Clock::now();
                        const int r = TakeNamedLock(lock, kTimeoutMs);
                        const long long us = static_cast<long long>(MsSince(t0) * 1000);
                        long long most = shared->longestUs.load();
                        while (us > most && !shared->longestUs.compare_exchange_weak(most, us)) {
                        }
                        if (r != kNamedLockTaken) {
                            ++(us < static_cast<long long>(kTimeoutMs) * 1000 - 50000 ? shared->refusedEarly
                                                                                      : shared->timedOut);
                            continue;
                        }
                        if (shared->inside.fetch_add(1) != 0) ++shared->overlaps;
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                        shared->inside.fetch_sub(1);
                        ++shared->taken;
                        GiveNamedLock(lock);
                    }
                });
            }
            for (std::thread &t : threads) t.join();
            return 0;
        }));
    }
    const auto t0 = Clock::now();
    while (shared->ready < kProcesses * kThreadsEach && MsSince(t0) < 20000) SleepMs(5);
    shared->go = 1;
    for (auto &w : workers) EXPECT_EQ(w->ExitCode(), 0);
    std::printf("%d callers, %d calls: %d taken, %d refused early, %d timed out, longest wait %.0f ms\n",
                kProcesses * kThreadsEach, kProcesses * kThreadsEach * kCallsEach, shared->taken.load(),
                shared->refusedEarly.load(), shared->timedOut.load(), shared->longestUs.load() / 1000.0);
    EXPECT_EQ(shared->refusedEarly.load(), 0);
    EXPECT_EQ(shared->timedOut.load(), 0);
    EXPECT_EQ(shared->taken.load(), kProcesses * kThreadsEach * kCallsEach);
    EXPECT_EQ(shared->overlaps.load(), 0);
    Unshare(shared);
}

#if VANTORDEC_LINE_FILE_TESTS
// ------------------------------------------------------ a stop inside the guard

// A process of the user stops (SIGSTOP) while it holds the line's guard,
// which is held only for a few steps otherwise. Calls of other processes are
// neither held up past their own wait nor refused meanwhile, and the stopped
// process gets the lock when it runs again.
TEST_F(NamedLockPlace, AStopInsideTheLinesGuardHoldsUpNoCall) {
    const std::string name = names.Fresh();
    NamedLock *mine = KeepHandle(OpenNamedLock(name.c_str()));
    ASSERT_NE(mine, nullptr);
    const std::string path = LockFilePathOf(name);
    ChildProcess stopped([&](const ChildProcess::Link &parent) {
        NamedLock *lock = OpenNamedLock(name.c_str());
        const int fd = open(path.c_str(), O_RDWR);
        if (!lock || fd < 0) return 10;
        void *p = mmap(nullptr, sizeof(LineFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return 11;
        LineFile *file = static_cast<LineFile *>(p);
        if (pthread_mutex_lock(&file->line.guard) != 0) return 12;
        parent.Tell();
        raise(SIGSTOP); // as if stopped between two of the guarded steps
        pthread_mutex_unlock(&file->line.guard);
        if (TakeNamedLock(lock, 5000) != kNamedLockTaken) return 13;
        GiveNamedLock(lock);
        return 0;
    });
    ASSERT_TRUE(stopped.Hear(10000)) << "ended early: " << stopped.ExitCode();
    Tally *tally = SharedWithChildren<Tally>();
    ASSERT_NE(tally, nullptr);
    struct Longest {
        std::atomic<long long> us{0};
    };
    Longest *longest = SharedWithChildren<Longest>();
    constexpr unsigned long kTimeoutMs = 2000;
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int p = 0; p < 2; ++p) {
        workers.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Link &) {
            NamedLock *lock = OpenNamedLock(name.c_str());
            if (!lock) return 10;
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([=] {
                    while (!tally->stop) {
                        const auto t0 = Clock::now();
                        const bool took = TakeNamedLock(lock, kTimeoutMs) == kNamedLockTaken;
                        if (took) {
                            if (tally->inside.fetch_add(1) != 0) ++tally->overlaps;
                            SleepMs(0.5);
                            tally->inside.fetch_sub(1);
                            GiveNamedLock(lock);
                        }
                        const long long us = static_cast<long long>(MsSince(t0) * 1000);
                        long long most = longest->us.load();
                        while (us > most && !longest->us.compare_exchange_weak(most, us)) {
                        }
                        ++(took ? tally->taken : tally->notTaken);
                    }
                });
            }
            for (std::thread &t : threads) t.join();
            return 0;
        }));
    }
    SleepMs(3000); // the stop
    tally->stop = 1;
    for (auto &w : workers) EXPECT_EQ(w->ExitCode(), 0);
    stopped.Signal(SIGCONT);
    EXPECT_EQ(stopped.ExitCode(), 0);
    std::printf("3 s stop inside the guard: %d calls, %d not taken, longest call %.0f ms\n", tally->taken.load(),
                tally->notTaken.load(), longest->us.load() / 1000.0);
    EXPECT_EQ(tally->overlaps.load(), 0);
    EXPECT_EQ(tally->notTaken.load(), 0);
    EXPECT_GT(tally->taken.load(), 100);
    EXPECT_LT(longest->us.load() / 1000.0, kTimeoutMs + 500.0);
    EXPECT_EQ(TakeNamedLock(mine, 1000), kNamedLockTaken);
    GiveNamedLock(mine);
    Unshare(tally);
    Unshare(longest);
}
#endif

} // namespace
