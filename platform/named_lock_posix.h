// What the POSIX named lock exposes beyond named_lock.h, for whoever has to
// find the files it lives in (tests, cleanup tools).
#pragma once

#include "platform/named_lock_queue.h"

#include <cstddef>
#include <cstdint>

// Longest lock name accepted; the name becomes part of a file name.
constexpr std::size_t kMaxLockNameLength = 128;

// The file in the lock's directory that every process on the lock maps: the
// line, behind a header that says which directory and which file it was made
// for (a copy, or a file moved from another lock's directory, is not it).
struct LineFile {
    std::uint32_t magic;
    std::uint32_t size; // sizeof(LineFile)
    std::uint64_t dirDev, dirIno;
    std::uint64_t fileDev, fileIno;
    LockLine line;
};

// Writes the path of the line file of the lock `name`, as OpenNamedLock would
// choose it now; the lock's own directory is the one that holds it (the place
// depends on the environment, see named_lock_posix.cpp). False if the name is
// not usable, no directory private to the user can be had, or the buffer is
// too small.
bool NamedLockFilePath(const char *name, char *out, std::size_t outSize);
