// Private lock names for tests, so they neither meet the library's own lock
// nor each other, removal of the files they leave behind, a child process
// that works a lock of its own on command, and a user's places held for one
// test run at a time.
#pragma once

#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"
#include "tests/platform/child_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

inline std::string LockFilePathOf(const std::string &name) {
    char path[PATH_MAX];
    return NamedLockFilePath(name.c_str(), path, sizeof path) ? path : "";
}

class TestLockNames {
public:
    ~TestLockNames() {
        for (const std::string &n : m_names) {
            const std::string path = LockFilePathOf(n);
            if (path.empty()) continue;
            unlink(path.c_str());
            unlink((path + ".new").c_str());
            rmdir(path.substr(0, path.rfind('/')).c_str()); // the lock's own directory
        }
    }
    // A name no other test process uses.
    std::string Fresh() {
        m_names.push_back("vantordec_test_" + std::to_string(getpid()) + "_" + std::to_string(m_names.size()));
        return m_names.back();
    }

private:
    std::vector<std::string> m_names;
};

// The layer has no close, like the library that never closes its handle;
// keeping every handle reachable keeps the leak checker quiet about records
// that are meant to live until the process ends.
inline NamedLock *KeepHandle(NamedLock *h) {
    static std::vector<NamedLock *> *kept = new std::vector<NamedLock *>;
    if (h) kept->push_back(h);
    return h;
}

// A process that opens the lock by name, as a process loading the library
// does, and then takes it (without waiting) or gives it back when told.
class LockClient {
public:
    explicit LockClient(const std::string &name)
        : m_child([name](const ChildProcess::Link &parent) {
              NamedLock *lock = OpenNamedLock(name.c_str());
              parent.Send(lock ? 'o' : 'n');
              for (;;) {
                  switch (parent.Receive(-1)) {
                  case 't':
                      parent.Send(static_cast<char>('0' + TakeNamedLock(lock, 0) + 1));
                      break;
                  case 'g':
                      GiveNamedLock(lock);
                      parent.Send('k');
                      break;
                  default:
                      return 0;
                  }
              }
          }) {
        std::signal(SIGPIPE, SIG_IGN); // a child that died shows as no answer
        m_opened = m_child.Receive(30000) == 'o';
    }
    bool Opened() const { return m_opened; }
    // The result of TakeNamedLock(lock, 0) in the child; -2 if it did not answer.
    int TryTake() {
        const int r = Ask('t');
        return r < 0 ? -2 : r - '0' - 1;
    }
    bool Give() { return Ask('g') == 'k'; }
    // The raw wait status, for a child that did not answer.
    int Status() { return m_child.Wait(); }

private:
    int Ask(char c) { return m_child.Send(c) ? m_child.Receive(30000) : -1; }
    ChildProcess m_child;
    bool m_opened = false;
};

// What belongs to a user rather than to a test run: its directory in /tmp
// (/tmp/vantordec-<uid>, and those its keyring names) and its kernel keyring.
// Runs on one machine at the same time (other build trees, a repeated test)
// would remove or squat each other's, so a test that acts as such a user
// holds this machine-wide lock of that user's for as long as it does.
class UserTakenForThisRun {
public:
    explicit UserTakenForThisRun(uid_t uid) {
        const std::string path = "/tmp/vantordec-test-user-" + std::to_string(uid) + ".lock";
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        int r = -1;
        while (m_fd >= 0 && (r = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        m_held = r == 0;
    }
    ~UserTakenForThisRun() {
        if (m_fd >= 0) close(m_fd);
    }
    UserTakenForThisRun(const UserTakenForThisRun &) = delete;
    UserTakenForThisRun &operator=(const UserTakenForThisRun &) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};
