// Private event names for tests, so they neither meet the library's own lock
// nor each other, and removal of the objects they leave behind.
#pragma once

#include "platform/win32_event.h"
#include "platform/win32_event_posix.h"

#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

class TestEventNames {
public:
    ~TestEventNames() {
        for (const std::string &n : m_names) {
            char obj[kMaxEventNameLength + 64];
            if (PosixEventObjectName(n.c_str(), obj, sizeof obj)) shm_unlink(obj);
        }
    }
    // A name no other test process uses.
    std::string Fresh() {
        m_names.push_back("vantordec_test_" + std::to_string(getpid()) + "_" +
                          std::to_string(m_names.size()));
        return m_names.back();
    }

private:
    std::vector<std::string> m_names;
};

// The layer has no close, like the library that never closes its handle;
// keeping every handle reachable keeps the leak checker quiet about records
// that are meant to live until the process ends.
inline HANDLE KeepHandle(HANDLE h) {
    static std::vector<HANDLE> *kept = new std::vector<HANDLE>;
    if (h) kept->push_back(h);
    return h;
}

inline std::string ObjectNameOf(const std::string &eventName) {
    char obj[kMaxEventNameLength + 64];
    return PosixEventObjectName(eventName.c_str(), obj, sizeof obj) ? obj : "";
}
