// The named lock over the POSIX stand-in for the Win32 event: the event's
// handle is the lock.
#include "platform/named_lock.h"
#include "platform/win32_event.h"

NamedLock *OpenNamedLock(const char *name) {
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, 0, name);
    if (!h) h = CreateEventA(nullptr, 0, 1, name);
    return static_cast<NamedLock *>(h);
}

int TakeNamedLock(NamedLock *lock, unsigned long timeoutMs) {
    switch (WaitForSingleObject(lock, timeoutMs)) {
    case WAIT_OBJECT_0: return kNamedLockTaken;
    case WAIT_TIMEOUT: return kNamedLockTimedOut;
    default: return kNamedLockFailed;
    }
}

void GiveNamedLock(NamedLock *lock) { SetEvent(lock); }
