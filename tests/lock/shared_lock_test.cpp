// The call lock when its shared parts are taken away: by another user (the
// system's shared memory segments used up, the directory in /tmp taken first)
// or by the user's own hand (the record's name taken, the record deleted,
// opened to all, replaced). Calls of several processes and threads never run
// at the same time: they either still exclude each other or return their
// timeout result, with one message.
#include "library/call_lock.h"
#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"
#include "tests/platform/child_process.h"
#include "tests/platform/lock_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::atomic<int> refused{0};
    std::atomic<int> started{0};
};

// Memory shared with forked children.
Tally *SharedTally() {
    void *mem = mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return mem == MAP_FAILED ? nullptr : new (mem) Tally();
}

// In a worker process: calls on the call lock from two threads for a while,
// each holding it 0 to 2 ms, counting calls that found another one inside.
void MakeCalls(Tally *tally, double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([=] {
            std::mt19937 random(getpid() * 2 + t);
            std::uniform_int_distribution<int> holdUs(0, 2000);
            while (Clock::now() < end) {
                if (!TakeCallLock()) {
                    ++tally->refused;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (tally->inside.fetch_add(1) != 0) ++tally->overlaps;
                std::this_thread::sleep_for(std::chrono::microseconds(holdUs(random)));
                tally->inside.fetch_sub(1);
                ++tally->taken;
                GiveCallLock();
            }
        });
    }
    for (std::thread &t : threads) t.join();
}

// Starts `processes` workers. Each runs `setup` (as a process loading the
// library would attach the lock; false: leave at once), then makes calls.
std::vector<std::unique_ptr<ChildProcess>> StartWorkers(int processes, Tally *tally, double seconds,
                                                        const std::function<bool()> &setup) {
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int p = 0; p < processes; ++p) {
        workers.push_back(std::make_unique<ChildProcess>([=](const ChildProcess::Link &) {
            if (!setup()) return 10;
            ++tally->started;
            MakeCalls(tally, seconds);
            return 0;
        }));
    }
    return workers;
}

void ExpectWorkersEnded(std::vector<std::unique_ptr<ChildProcess>> &workers) {
    for (auto &w : workers) EXPECT_EQ(w->ExitCode(), 0);
}

void Report(const char *label, const Tally &t) {
    std::printf("%s: %d calls, %d overlapping, %d refused\n", label, t.taken.load(), t.overlaps.load(),
                t.refused.load());
}

bool AttachTo(const std::string &name) {
    g_hGlobalLock = OpenNamedLock(name.c_str());
    return true;
}

bool BecomeUser(uid_t uid) { return setgid(uid) == 0 && setuid(uid) == 0 && geteuid() == uid; }

std::string DirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Another user, without privilege, makes System V segments until the system
// has no more (in an IPC namespace of the test's own with a low limit, so the
// machine's other users are not touched). Processes of this user that find
// no line must still keep their calls apart.
TEST(SharedLockTakenAway, SegmentsUsedUpByAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to make an IPC namespace";
    TestLockNames names;
    const std::string name = names.Fresh();
    Tally *tally = SharedTally();
    ASSERT_NE(tally, nullptr);
    ChildProcess world([&](const ChildProcess::Link &) {
        if (unshare(CLONE_NEWIPC) != 0) return 100;
        {
            std::ofstream limit("/proc/sys/kernel/shmmni");
            limit << 32;
            if (!limit.flush()) return 101;
        }
        ChildProcess squatter([](const ChildProcess::Link &) {
            if (!BecomeUser(65534)) return 100;
            int made = 0;
            while (shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0) ++made;
            return made > 0 ? 0 : 1;
        });
        if (squatter.ExitCode() != 0) return 102;
        if (shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0) return 103; // not used up
        auto workers = StartWorkers(2, tally, 1.5, [&] { return AttachTo(name); });
        int failed = 0;
        for (auto &w : workers) failed += w->ExitCode() != 0;
        return failed;
    });
    const int rc = world.ExitCode();
    if (rc == 100 || rc == 101) GTEST_SKIP() << "no IPC namespace of its own here (" << rc << ")";
    ASSERT_EQ(rc, 0);
    Report("segments used up", *tally);
    EXPECT_EQ(tally->overlaps, 0);
    EXPECT_GT(tally->taken, 0) << "the lock's directory alone keeps calls apart: they need not fail";
}

// The same, with 16 callers of 20 ms calls: in line, each waits for at most
// the 15 calls ahead of it (about 300 ms), so none runs out a 1 s wait. The
// line is a file of the user's, which another user's use of System V memory
// cannot touch; without a line, flock() alone lets some wait far longer.
TEST(SharedLockTakenAway, SegmentsUsedUpByAnotherUserLeaveTheOrder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to make an IPC namespace";
    TestLockNames names;
    const std::string name = names.Fresh();
    struct Waits {
        std::atomic<int> calls{0};
        std::atomic<int> timeouts{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> inside{0};
        std::atomic<long long> longestUs{0};
    };
    void *mem = mmap(nullptr, sizeof(Waits), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Waits *waits = new (mem) Waits();
    ChildProcess world([&](const ChildProcess::Link &) {
        if (unshare(CLONE_NEWIPC) != 0) return 100;
        {
            std::ofstream limit("/proc/sys/kernel/shmmni");
            limit << 32;
            if (!limit.flush()) return 101;
        }
        ChildProcess squatter([](const ChildProcess::Link &) {
            if (!BecomeUser(65534)) return 100;
            int made = 0;
            while (shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0) ++made;
            return made > 0 ? 0 : 1;
        });
        if (squatter.ExitCode() != 0) return 102;
        if (shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0) return 103; // not used up
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(2500);
        std::vector<std::unique_ptr<ChildProcess>> workers;
        for (int p = 0; p < 4; ++p) {
            workers.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Link &) {
                NamedLock *lock = OpenNamedLock(name.c_str());
                if (!lock) return 10;
                std::vector<std::thread> threads;
                for (int t = 0; t < 4; ++t) {
                    threads.emplace_back([=] {
                        while (Clock::now() < end) {
                            const Clock::time_point t0 = Clock::now();
                            const bool took = TakeNamedLock(lock, 1000) == kNamedLockTaken;
                            const long long us =
                                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
                            long long most = waits->longestUs.load();
                            while (us > most && !waits->longestUs.compare_exchange_weak(most, us)) {
                            }
                            if (!took) {
                                ++waits->timeouts;
                                continue;
                            }
                            if (waits->inside.fetch_add(1) != 0) ++waits->overlaps;
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            waits->inside.fetch_sub(1);
                            ++waits->calls;
                            GiveNamedLock(lock);
                        }
                    });
                }
                for (std::thread &t : threads) t.join();
                return 0;
            }));
        }
        int failed = 0;
        for (auto &w : workers) failed += w->ExitCode() != 0;
        return failed;
    });
    const int rc = world.ExitCode();
    if (rc == 100 || rc == 101) GTEST_SKIP() << "no IPC namespace of its own here (" << rc << ")";
    ASSERT_EQ(rc, 0);
    std::printf("segments used up, 16 callers of 20 ms calls: %d calls, %d timeouts, longest wait %.0f ms\n",
                waits->calls.load(), waits->timeouts.load(), waits->longestUs.load() / 1000.0);
    EXPECT_EQ(waits->overlaps.load(), 0);
    EXPECT_EQ(waits->timeouts.load(), 0);
    EXPECT_LT(waits->longestUs.load() / 1000.0, 800.0);
    munmap(mem, sizeof(Waits));
}

// The record's name is taken by a directory, which cannot be renamed over:
// there is no line to be had, and calls still exclude each other.
TEST(SharedLockTakenAway, RecordNameTakenByADirectory) {
    TestLockNames names;
    const std::string name = names.Fresh();
    const std::string path = LockFilePathOf(name);
    ASSERT_FALSE(path.empty());
    mkdir(DirOf(path).c_str(), 0700); // the lock's own directory, where it has one
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << std::strerror(errno);
    Tally *tally = SharedTally();
    ASSERT_NE(tally, nullptr);
    auto workers = StartWorkers(2, tally, 1.5, [&] { return AttachTo(name); });
    ExpectWorkersEnded(workers);
    Report("record name taken by a directory", *tally);
    EXPECT_EQ(tally->overlaps, 0);
    EXPECT_GT(tally->taken, 0);
    rmdir(path.c_str());
}

// Keeps this process from the kernel's keyrings, as the seccomp profiles of
// container runtimes do (the calls fail with EPERM).
bool BlockKeyrings() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_keyctl, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_add_key, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A user without a home (and without a runtime directory) whose directory in
// /tmp another user made first. The user's kernel keyring, which no other
// user can write, names a directory of the user's own in /tmp with a name
// nobody could take first: both processes share the lock there. Without
// keyrings there is no place at all: every call returns its timeout result,
// and each process says why once.
struct HomelessCase {
    const char *label;
    bool keyrings;
    // Users without password entries (no home), one pair a case: ctest runs
    // the cases at once. Another run on the machine may run the same case at
    // the same time, so each takes its homeless user for the run.
    uid_t homeless, squatter;
};

void PrintTo(const HomelessCase &c, std::ostream *os) { *os << c.label; }

class TmpDirectoryMadeFirstByAnotherUser : public ::testing::TestWithParam<HomelessCase> {};

TEST_P(TmpDirectoryMadeFirstByAnotherUser, ProcessesShareALockOrSayThereIsNone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    const bool keyrings = GetParam().keyrings;
    const uid_t kHomeless = GetParam().homeless, kSquatter = GetParam().squatter;
    const UserTakenForThisRun user(kHomeless);
    ASSERT_TRUE(user.Held());
    const std::string dir = "/tmp/vantordec-" + std::to_string(kHomeless);
    // What an earlier run that was stopped may have left.
    ASSERT_EQ(std::system(("rm -rf " + dir + " " + dir + ".??????").c_str()), 0);
    ChildProcess squatter([&](const ChildProcess::Link &) {
        if (!BecomeUser(kSquatter)) return 100;
        return mkdir(dir.c_str(), 0777) == 0 && chmod(dir.c_str(), 0777) == 0 ? 0 : 1;
    });
    ASSERT_EQ(squatter.ExitCode(), 0) << "could not take " << dir << " first";

    char logPath[] = "/tmp/vantordec-shared-lock-log-XXXXXX";
    const int log = mkstemp(logPath);
    ASSERT_GE(log, 0);
    Tally *tally = SharedTally();
    ASSERT_NE(tally, nullptr);
    auto workers = StartWorkers(2, tally, 1.0, [&] {
        unsetenv("XDG_RUNTIME_DIR");
        if (dup2(log, 2) < 0 || !BecomeUser(kHomeless)) return false;
        if (!keyrings && !BlockKeyrings()) return false;
        return AttachTo("Event_Global_Lock");
    });
    ExpectWorkersEnded(workers);
    close(log);
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    unlink(logPath);
    // The squatter's directory, and those the keyring named (the lock's own
    // inside).
    EXPECT_EQ(std::system(("rm -rf " + dir + " " + dir + ".??????").c_str()), 0);
    Report(GetParam().label, *tally);

    EXPECT_EQ(tally->started, 2);
    EXPECT_EQ(tally->overlaps, 0);
    int messages = 0;
    for (std::string line; std::getline(text, line);)
        messages += line.find("vantordec:") == 0 && line.find("/tmp/vantordec-<uid>") != std::string::npos;
    if (keyrings) {
        EXPECT_GT(tally->taken, 0) << "no lock, though the keyring could name a place";
        EXPECT_EQ(tally->refused, 0);
        EXPECT_EQ(messages, 0) << text.str();
    } else {
        EXPECT_EQ(tally->taken, 0) << "calls ran without a lock shared with the user's other processes";
        EXPECT_EQ(messages, 2) << "one message per process, saying why, expected:\n" << text.str();
    }
}

const HomelessCase kHomelessCases[] = {{"WithKeyrings", true, 65533, 65532}, {"WithoutKeyrings", false, 65531, 65530}};
INSTANTIATE_TEST_SUITE_P(Cases, TmpDirectoryMadeFirstByAnotherUser, ::testing::ValuesIn(kHomelessCases),
                         [](const ::testing::TestParamInfo<HomelessCase> &i) { return std::string(i.param.label); });

// The user's own hand at the record while calls run: again and again, every
// 20 ms, for as long as the calls go on, each time with a process starting
// on the lock right after (where the record is gone, it makes a line of its
// own and publishes it).
struct Tampering {
    const char *label;
    // round counts the tamperings; other is a copy of another lock's record,
    // own one of the lock's own from before.
    std::function<void(const std::string &path, int round, const std::string &other, const std::string &own)>
        apply;
};

void PrintTo(const Tampering &t, std::ostream *os) { *os << t.label; }

void CopyFile(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string temp = to + ".copy";
    {
        std::ofstream out(temp, std::ios::binary);
        out << bytes.str();
    }
    chmod(temp.c_str(), 0600);
    rename(temp.c_str(), to.c_str());
}

const Tampering kTamperings[] = {
    {"Deleted", [](const std::string &p, int, const std::string &, const std::string &) { unlink(p.c_str()); }},
    {"OpenedToAll",
     [](const std::string &p, int, const std::string &, const std::string &) { chmod(p.c_str(), 0666); }},
    {"ReplacedByAFifo",
     [](const std::string &p, int, const std::string &, const std::string &) {
         unlink(p.c_str());
         mkfifo(p.c_str(), 0600);
     }},
    // Sound records of another lock and of this one in turn: a handle that
    // follows them moves between two lines.
    {"ReplacedByOtherRecords",
     [](const std::string &p, int round, const std::string &other, const std::string &own) {
         CopyFile(round % 2 ? own : other, p);
     }},
};

class TamperedWhileCalling : public ::testing::TestWithParam<Tampering> {};

TEST_P(TamperedWhileCalling, CallsNeverOverlap) {
    TestLockNames names;
    const std::string name = names.Fresh();
    const std::string otherName = names.Fresh();
    const std::string path = LockFilePathOf(name);
    ASSERT_NE(KeepHandle(OpenNamedLock(name.c_str())), nullptr);
    ASSERT_NE(KeepHandle(OpenNamedLock(otherName.c_str())), nullptr);
    const std::string other = path + ".other", own = path + ".own";
    CopyFile(LockFilePathOf(otherName), other);
    CopyFile(path, own);
    Tally *tally = SharedTally();
    ASSERT_NE(tally, nullptr);

    constexpr double kSeconds = 2.0;
    auto workers = StartWorkers(2, tally, kSeconds, [&] { return AttachTo(name); });
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long>(kSeconds * 1000));
    for (int round = 0; Clock::now() < end; ++round) {
        GetParam().apply(path, round, other, own);
        ChildProcess newcomer([&](const ChildProcess::Link &) {
            NamedLock *lock = OpenNamedLock(name.c_str());
            if (lock && TakeNamedLock(lock, 0) == kNamedLockTaken) GiveNamedLock(lock);
            return 0;
        });
        newcomer.Wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ExpectWorkersEnded(workers);
    Report(GetParam().label, *tally);
    EXPECT_EQ(tally->overlaps, 0);
    EXPECT_GT(tally->taken, 0);
    for (const std::string &f : {path, other, own}) unlink(f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedWhileCalling, ::testing::ValuesIn(kTamperings),
                         [](const ::testing::TestParamInfo<Tampering> &i) { return std::string(i.param.label); });

} // namespace
