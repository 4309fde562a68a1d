// Points the members at a lock of the test's own while it lives. Every test
// process of the user shares the real lock, so a test that holds it long, or
// counts on getting it at once, would otherwise meet other test runs.
#pragma once

#include "library/call_lock.h"
#include "platform/named_lock.h"
#include "tests/platform/lock_test_support.h"

class PrivateCallLock {
public:
    PrivateCallLock() : m_saved(g_hGlobalLock) {
        g_hGlobalLock = KeepHandle(OpenNamedLock(m_names.Fresh().c_str()));
    }
    ~PrivateCallLock() { g_hGlobalLock = m_saved; }
    PrivateCallLock(const PrivateCallLock &) = delete;
    PrivateCallLock &operator=(const PrivateCallLock &) = delete;

private:
    TestLockNames m_names;
    NamedLock *m_saved;
};
