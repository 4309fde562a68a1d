// Where a named lock lives on Linux: the lock's directory inside a directory
// private to the user.
//
// Where it lives. Each lock is a directory of its own, made 0700 and checked
// by owner and mode, inside a directory no other user can create, replace or
// read anything in: $XDG_RUNTIME_DIR, else /run/user/<uid> (the user's runtime
// directory as the login manager makes it), each taken only if it is a real
// directory owned by the user with no access for group or others. Without one
// (services, containers, root on a CI machine), a directory ~/.vantordec of
// the same kind in the home directory from the password database, if that
// home is the user's and not writable by others; a home directory may be
// shared between machines, so there the lock's name carries the host name.
// Only when there is no such home either, /tmp/vantordec-<uid>: nobody else
// can get into, replace or remove it once it is ours, but another user can
// take that name first, as any fixed name in a place open to all (/dev/shm,
// abstract sockets, System V keys). Then the user's kernel keyring, which no
// other user can write, names a directory of ours in /tmp made under a random
// name (mkdtemp), so nobody could have taken it first. Without keyrings
// either (container runtimes often forbid them) there is no place for the
// lock: every take fails (kNamedLockFailed) rather than each process locking
// a place of its own, which would let their calls run at once.

#include "platform/named_lock_places.h"
#include "platform/named_lock_posix.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/keyctl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

bool Format(char *out, std::size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(out, size, fmt, args);
    va_end(args);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

bool IsOwnPrivate(const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

namespace {

// A real directory (not a link) of this user that nobody else may enter.
bool IsPrivateDir(const char *path) {
    struct stat st;
    return path && path[0] == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && IsOwnPrivate(st);
}

// Makes a directory 0700 if nothing stands under its name: the umask must
// not decide the mode, nor leave the owner without access.
void MakePrivateDir(const char *path) {
    if (mkdir(path, 0700) == 0) chmod(path, 0700);
}

bool HomeLockDir(const char *home, char *out, std::size_t size) {
    struct stat st;
    if (!home[0] || stat(home, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022))
        return false;
    const char *sep = home[std::strlen(home) - 1] == '/' ? "" : "/";
    if (!Format(out, size, "%s%s.vantordec", home, sep)) return false;
    if (!IsPrivateDir(out)) MakePrivateDir(out);
    return IsPrivateDir(out);
}

// The last resort, in the sticky /tmp: nobody else can enter, rename or
// remove a directory of ours there, but another user may take its name first.
bool TempLockDir(const char *tmp, char *out, std::size_t size) {
    if (!Format(out, size, "%s", tmp)) return false;
    if (!IsPrivateDir(out)) MakePrivateDir(out);
    return IsPrivateDir(out);
}

// When another user took /tmp/vantordec-<uid> first: a directory of ours in
// /tmp under a name nobody can guess or take first (mkdtemp), which the
// user's kernel keyring names for every process of the user. No other user
// can read, write or replace a key in it.
constexpr char kPlaceKey[] = "vantordec:lock-place";

long Keyctl(int op, unsigned long a, unsigned long b, unsigned long c) { return syscall(SYS_keyctl, op, a, b, c, 0UL); }

// The directory the key names, if it is one of ours this library made.
bool KeyedDir(const char *tmp, char *out, std::size_t size) {
    const long key = Keyctl(KEYCTL_SEARCH, static_cast<unsigned long>(KEY_SPEC_USER_KEYRING),
                            reinterpret_cast<unsigned long>("user"), reinterpret_cast<unsigned long>(kPlaceKey));
    if (key < 0 || size < 2) return false;
    const long n = Keyctl(KEYCTL_READ, static_cast<unsigned long>(key), reinterpret_cast<unsigned long>(out), size - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= size) return false;
    out[n] = 0;
    const std::size_t prefix = std::strlen(tmp);
    return std::strncmp(out, tmp, prefix) == 0 && out[prefix] == '.' && !std::strchr(out + prefix, '/') &&
           IsPrivateDir(out);
}

// Puts the path under the key in the user's keyring, readable by the user's
// processes only: made in this thread's own keyring (a key is the caller's to
// set permissions on only there), then linked into the user's keyring, where
// it replaces a key of the same name.
bool PublishKeyedDir(const char *path) {
    const long key = syscall(SYS_add_key, "user", kPlaceKey, path, std::strlen(path),
                             static_cast<long>(KEY_SPEC_THREAD_KEYRING));
    if (key < 0) return false;
    // The possessor may do everything; the user view, read and search (the
    // kernel's permission bits, which <linux/keyctl.h> does not name).
    const unsigned long perm = 0x3f000000UL | 0x00010000UL | 0x00020000UL | 0x00080000UL;
    const bool ok = Keyctl(KEYCTL_SETPERM, static_cast<unsigned long>(key), perm, 0) == 0 &&
                    Keyctl(KEYCTL_LINK, static_cast<unsigned long>(key),
                           static_cast<unsigned long>(KEY_SPEC_USER_KEYRING), 0) == 0;
    Keyctl(KEYCTL_UNLINK, static_cast<unsigned long>(key), static_cast<unsigned long>(KEY_SPEC_THREAD_KEYRING), 0);
    return ok;
}

bool KeyringLockDir(const char *tmp, char *out, std::size_t size) {
    if (KeyedDir(tmp, out, size)) return true;
    char made[64];
    if (!Format(made, sizeof made, "%s.XXXXXX", tmp) || !mkdtemp(made)) return false;
    chmod(made, 0700);
    // Two processes may make one each at once: both follow whichever the key
    // names afterwards (a holder that took the other finds out after taking
    // it, and moves); the one left over goes.
    const bool published = PublishKeyedDir(made);
    const bool found = KeyedDir(tmp, out, size);
    if (!published || !found || std::strcmp(out, made) != 0) rmdir(made);
    return found;
}

bool IsLockNameChar(char c) { return c >= 0x20 && c <= 0x7E && c != '/'; }

bool IsUsableLockName(const char *name) {
    if (!name || !name[0]) return false;
    for (std::size_t n = 0; name[n]; ++n)
        if (n >= kMaxLockNameLength || !IsLockNameChar(name[n])) return false;
    return true;
}

} // namespace

bool PlacesFor(const char *name, Places *p) {
    if (!IsUsableLockName(name)) return false;
    const unsigned long uid = geteuid();
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/' || !Format(p->runtime, sizeof p->runtime, "%s", runtime)) p->runtime[0] = 0;
    passwd pw;
    passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/' ||
        !Format(p->home, sizeof p->home, "%s", pw.pw_dir))
        p->home[0] = 0;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    for (char *c = host; *c; ++c)
        if (!IsLockNameChar(*c)) *c = '_';
    return Format(p->userRun, sizeof p->userRun, "/run/user/%lu", uid) &&
           Format(p->tmp, sizeof p->tmp, "/tmp/vantordec-%lu", uid) &&
           Format(p->dir, sizeof p->dir, "vantordec.%s", name) &&
           Format(p->homeDir, sizeof p->homeDir, "vantordec.%s@%s", name, host) &&
           Format(p->file, sizeof p->file, "line.%zu-%zu", sizeof(void *), sizeof(pthread_mutex_t));
}

// The private directory the lock's directory belongs in now, and that
// directory's name in it.
bool FindBase(const Places &p, char *base, std::size_t size, const char **dir) {
    *dir = p.dir;
    if (p.runtime[0] && IsPrivateDir(p.runtime)) return Format(base, size, "%s", p.runtime);
    if (IsPrivateDir(p.userRun)) return Format(base, size, "%s", p.userRun);
    if (HomeLockDir(p.home, base, size)) {
        *dir = p.homeDir;
        return true;
    }
    return TempLockDir(p.tmp, base, size) || KeyringLockDir(p.tmp, base, size);
}

// The lock's directory as it is to be found now, made if missing: its path
// and what lstat says of it. False when there is no private place for it, or
// something else than a private directory of the user stands under its name.
bool FindLockDir(const Places &p, char *path, std::size_t size, struct stat *st) {
    char base[PATH_MAX];
    const char *dir = nullptr;
    if (!FindBase(p, base, sizeof base, &dir) || !Format(path, size, "%s/%s", base, dir)) return false;
    if (lstat(path, st) != 0) {
        MakePrivateDir(path);
        if (lstat(path, st) != 0) return false;
    }
    return S_ISDIR(st->st_mode) && IsOwnPrivate(*st);
}
