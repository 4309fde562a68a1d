// The kernel calls the call lock is built on. On Windows they are the real
// Win32 ones; elsewhere this layer gives the same names and the behaviour the
// lock relies on: a named, auto-reset event that starts signalled, where
// signalled means free. A successful wait takes it, SetEvent gives it back.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include <cstdint>

typedef void *HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
typedef const char *LPCSTR;
typedef void *LPSECURITY_ATTRIBUTES;

#define EVENT_ALL_ACCESS 0x1F0003UL
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define INFINITE 0xFFFFFFFFUL

// Opens the existing event of this user named lpName; null if there is none
// or it cannot be opened.
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);

// Creates the event (or opens it if another process got there first). Only an
// auto-reset event is supported: bManualReset must be 0, else null.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                    BOOL bInitialState, LPCSTR lpName);

// Takes the event, waiting at most dwMilliseconds. WAIT_OBJECT_0 when taken
// (also when its previous holder died holding it), WAIT_TIMEOUT when the time
// ran out, WAIT_FAILED for a null or unusable handle.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Gives the event back. Must be called on the thread whose wait took it.
BOOL SetEvent(HANDLE hEvent);

#endif
