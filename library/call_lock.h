// The one lock every member that touches decoder state runs under: shared by
// all objects, threads and processes of the user, taken with a bounded wait.
#pragma once

#include "platform/named_lock.h"

// Handle to the named lock, set when the library is attached to a process and
// never closed. Null if the lock could be neither opened nor created then
// (on Linux: the user has no directory of its own for it, see
// platform/named_lock_posix.cpp); each call then tries to open it again, and
// while that fails the call returns its timeout result (with one message on
// stderr per process). No call ever runs without the lock: a lock of the
// process's own would let its calls run beside other processes' calls.
extern NamedLock *g_hGlobalLock;

constexpr unsigned long kCallLockTimeoutMs = 15000;
extern const char kCallLockName[];

// Opens the named lock, or creates it if no process has yet. Runs once, when
// the library is attached (platform/library_attach_*.cpp).
void AttachGlobalLock();

// True when the caller now holds the lock; false when the wait timed out or
// the lock cannot be had (the member must then return at once without
// touching anything).
bool TakeCallLock();

// Gives back a lock that TakeCallLock took, on the same thread.
void GiveCallLock();
