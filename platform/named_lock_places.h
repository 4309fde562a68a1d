// Where a named lock lives on Linux (named_lock_places.cpp): the places a
// lock's directory may be in, and the one it belongs in now.
#pragma once

#include <climits>
#include <cstddef>

#include <sys/stat.h>

// Where a lock may live, in the order tried; fixed when the handle is opened
// (the environment and the password database as they were then). Empty
// strings are places that do not apply.
struct Places {
    char runtime[PATH_MAX];
    char userRun[64];
    char home[PATH_MAX];
    char tmp[64];
    char dir[NAME_MAX + 1];     // the lock's directory in a runtime directory or /tmp
    char homeDir[NAME_MAX + 1]; // in ~/.vantordec: with the host name
    char file[NAME_MAX + 1];    // the line file in it
};

// The places for the lock `name` from the environment and the password
// database as they are now; false for an unusable name.
bool PlacesFor(const char *name, Places *p);

// The private directory the lock's directory belongs in now (made if it is
// one this library makes), and that directory's name in it.
bool FindBase(const Places &p, char *base, std::size_t size, const char **dir);

// The lock's directory as it is to be found now, made if missing: its path
// and what lstat says of it. False when there is no private place for it, or
// something else than a private directory of the user stands under its name.
bool FindLockDir(const Places &p, char *path, std::size_t size, struct stat *st);

// snprintf that fails rather than cut.
bool Format(char *out, std::size_t size, const char *fmt, ...);

// Owned by this user, no access for group or others.
bool IsOwnPrivate(const struct stat &st);
