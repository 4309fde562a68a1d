// The call lock on Windows: a named mutex of the session.
//
// A mutex rather than an auto-reset event because the kernel knows who holds
// it: when the holder ends without giving it back (TerminateProcess, a crash,
// a thread exiting), the next waiter's wait returns WAIT_ABANDONED and that
// waiter owns the mutex. An event holds no owner, so a holder that died would
// leave it unsignalled and every later call of the session would wait out its
// timeout.
//
// The object has a name of its own (kMutexSuffix appended), not the event's:
// kernel objects of different types cannot share a name, and a process of an
// older build holding the event would make CreateMutexA fail in every new
// process, which would then each be left without the lock. With a name
// of its own, processes of this build exclude each other, and processes of an
// older build still exclude each other through the event; the two groups do
// not exclude each other.
//
// Wait order: waiters of one mutex are queued in the order they began to wait
// and the mutex is handed to the head of the queue on release. Windows does
// not promise that order (a kernel-mode APC takes a waiter out of the queue
// for a moment and puts it back at the end); Wine's server keeps it strictly.
#include "platform/named_lock.h"

#include <windows.h>

#include <cstdio>
#include <new>

struct NamedLock {
    HANDLE mutex;
};

namespace {

constexpr char kMutexSuffix[] = "_Mutex";

} // namespace

NamedLock *OpenNamedLock(const char *name) {
    if (!name || !name[0]) return nullptr;
    char objectName[MAX_PATH];
    const int n = std::snprintf(objectName, sizeof objectName, "%s%s", name, kMutexSuffix);
    if (n <= 0 || n >= static_cast<int>(sizeof objectName)) return nullptr;
    HANDLE h = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, objectName);
    if (!h) h = CreateMutexA(nullptr, FALSE, objectName); // opens it too if another process won the race
    if (!h) return nullptr;
    NamedLock *lock = new (std::nothrow) NamedLock{h};
    if (!lock) CloseHandle(h);
    return lock;
}

int TakeNamedLock(NamedLock *lock, unsigned long timeoutMs) {
    if (!lock) return kNamedLockFailed;
    switch (WaitForSingleObject(lock->mutex, timeoutMs)) {
    case WAIT_OBJECT_0:
        return kNamedLockTaken;
    case WAIT_ABANDONED:
        // Its holder ended inside a call; what it left half-done was its own
        // process's, so taking the mutex over is all there is to mend.
        return kNamedLockTaken;
    case WAIT_TIMEOUT:
        return kNamedLockTimedOut;
    default:
        return kNamedLockFailed;
    }
}

void GiveNamedLock(NamedLock *lock) {
    if (lock) ReleaseMutex(lock->mutex);
}
