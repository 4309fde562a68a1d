// What the POSIX named lock exposes beyond named_lock.h, for whoever has to
// find the file it is published through (tests, cleanup tools).
#pragma once

#include <cstddef>

// Longest lock name accepted; the name becomes part of a file name.
constexpr std::size_t kMaxLockNameLength = 128;

// Writes the path of the record file through which the processes of this
// user find the line of the lock `name`, as OpenNamedLock would choose it now;
// the lock's own directory is the one that holds it (the place depends on the
// environment, see named_lock_posix.cpp). False if the name is not usable, no
// directory private to the user can be had, or the buffer is too small.
bool NamedLockFilePath(const char *name, char *out, std::size_t outSize);
