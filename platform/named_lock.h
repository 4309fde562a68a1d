#pragma once
// One lock shared by every process of the user (on Windows: of the session)
// that loads the library. Waits are served first come, first served; a holder
// that dies does not leave it taken.
struct NamedLock; // opaque
// Opens the lock of this name, or creates it if no process has yet; null if
// neither can be done.
NamedLock *OpenNamedLock(const char *name);
enum { kNamedLockTaken = 1, kNamedLockTimedOut = 0, kNamedLockFailed = -1 };
// Waits at most timeoutMs to take the lock.
int TakeNamedLock(NamedLock *lock, unsigned long timeoutMs);
// Gives back the lock this thread took.
void GiveNamedLock(NamedLock *lock);
