// What the POSIX stand-in for the Win32 event exposes beyond the Win32 names,
// for whoever has to find the object it lives in (tests, cleanup tools).
#pragma once

#include <cstddef>

// Longest event name accepted; the name becomes part of a file name.
constexpr std::size_t kMaxEventNameLength = 128;

// Writes the shared-memory object name (for shm_open, with its leading '/')
// that holds the event lpName for the calling user. False if lpName is not a
// usable event name or the buffer is too small.
bool PosixEventObjectName(const char *lpName, char *out, std::size_t outSize);
