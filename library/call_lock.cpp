#include "library/call_lock.h"

#include <atomic>
#include <cstdio>
#include <mutex>

NamedLock *g_hGlobalLock = nullptr;
const char kCallLockName[] = "Event_Global_Lock";

namespace {

// The lock opened after load, for a process whose attach found none (its
// directory could not be had then) or that never attached (a Windows program
// linked with the library's archive has no DllMain): every call tries again
// until one opens. There is no lock of the process's own to fall back to: it
// would let calls of other processes run at the same time as this one's.
std::mutex g_lateOpenMutex;
std::atomic<NamedLock *> g_lateLock{nullptr};
std::atomic<bool> g_told{false};

NamedLock *LateLock() {
    NamedLock *lock = g_lateLock.load(std::memory_order_acquire);
    if (lock) return lock;
    std::lock_guard<std::mutex> guard(g_lateOpenMutex);
    lock = g_lateLock.load(std::memory_order_relaxed);
    if (!lock) {
        lock = OpenNamedLock(kCallLockName);
        g_lateLock.store(lock, std::memory_order_release);
    }
    return lock;
}

// Once per process: the host learns why its calls return their timeout result.
void TellNoLock() {
    if (g_told.exchange(true)) return;
    std::fprintf(stderr,
                 "vantordec: the call lock \"%s\" cannot be had: this user has no directory of its own to keep it "
                 "in (a private XDG_RUNTIME_DIR or /run/user/<uid>, a home of its own, /tmp/vantordec-<uid>, "
                 "which another user may have made first, or a kernel keyring to name another in /tmp); calls "
                 "return without decoding\n",
                 kCallLockName);
}

NamedLock *LockInUse() { return g_hGlobalLock ? g_hGlobalLock : LateLock(); }

} // namespace

void AttachGlobalLock() {
    g_hGlobalLock = OpenNamedLock(kCallLockName);
}

bool TakeCallLock() {
    NamedLock *lock = LockInUse();
    const int result = lock ? TakeNamedLock(lock, kCallLockTimeoutMs) : kNamedLockFailed;
    if (result == kNamedLockFailed) TellNoLock();
    return result == kNamedLockTaken;
}

void GiveCallLock() {
    if (NamedLock *lock = LockInUse()) GiveNamedLock(lock);
}
