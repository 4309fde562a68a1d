// The named lock on Linux: one lock per name for every thread and process of
// the user, served first come, first served (the line itself is in
// named_lock_queue.cpp). This file finds and checks what they share.
//
// Where it lives. A small record file names the lock's shared memory. The
// file sits in a directory no other user can create, replace or read
// anything in: $XDG_RUNTIME_DIR, else /run/user/<uid> (the user's runtime
// directory as the login manager makes it), each taken only if it is a real
// directory owned by the user with no access for group or others. Without
// one (services, containers, root on a CI machine), a directory ~/.vantordec
// of the same kind in the home directory from the password database, if that
// home is the user's and not writable by others; a home directory may be
// shared between machines, so there the file name carries the host name.
// Only when there is no such home either, /tmp/vantordec-<uid>: another user
// could take that name first (and then there is no shared lock, as without
// any directory), but could not get into, replace or remove the directory
// once it is ours. The file name also carries the sizes of a
// pointer and of pthread_mutex_t, so processes of another ABI (whose shared
// memory would not match) keep to a lock of their own instead of fighting
// over the file.
//
// The shared memory is a System V segment, made with IPC_PRIVATE, mode 0600,
// and marked for removal at once: the kernel keeps it while any process has
// it attached and frees it with the last one, and its size is fixed for its
// whole life. Nothing can truncate it under a process, so no access to it can
// fault (a file mapping would raise SIGBUS once shortened). The record file
// is only ever read with pread. A record is trusted only if the file is a
// regular file of the user with mode 0600 and the exact size, and the segment
// it names belongs to the user, has the exact size and carries the record's
// random token (segment ids are reused).
//
// Rejoining. Every take compares the file's inode, times, size, mode and
// owner with what this handle last saw. On any change (deleted, replaced,
// truncated, chmod) the handle takes flock() on the directory, reads the file
// again, and follows the segment it names if that one is sound; if it is not,
// it writes a fresh record (temporary file renamed into place) naming the
// segment this handle already uses, so processes that were running keep one
// lock and new ones join it. Whatever the file names is the lock: processes
// that meet different segments all move to the file's at their next call.
// Old segments stay attached, since other threads may still be in line on
// them.

#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"
#include "platform/named_lock_queue.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kSegmentMagic = 0x564C4B51u;
constexpr std::uint32_t kRecordMagic = 0x564C4B52u;
constexpr std::uint32_t kHandleTag = 0x4E4C434Bu;
constexpr int kHeldPerThread = 8; // named locks one thread may hold at once
constexpr long long kSetupWaitMs = 2000;

struct Segment {
    std::uint32_t magic;
    std::uint32_t size;
    std::uint64_t token;
    LockLine line;
};

struct Record {
    std::uint32_t magic;
    std::uint32_t size; // sizeof(Segment)
    std::int32_t shmid;
    std::uint32_t reserved;
    std::uint64_t token;
};

struct FileStamp {
    dev_t dev;
    ino_t ino;
    mode_t mode;
    uid_t uid;
    off_t size;
    timespec ctime, mtime;
};

struct HeldLock {
    NamedLock *lock;
    Segment *segment;
    std::int32_t slot;
    pid_t pid; // a forked child does not hold what its parent's thread held
};
thread_local HeldLock t_held[kHeldPerThread];

} // namespace

struct NamedLock {
    std::uint32_t tag = kHandleTag;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER; // over the fields below
    Segment *current = nullptr;
    std::int32_t currentId = -1;
    FileStamp seen{};
    bool seenValid = false;
    char dir[PATH_MAX] = {};
    char file[NAME_MAX + 1] = {};
    char path[PATH_MAX] = {};
};


namespace {

// ----------------------------------------------------------- the segment

long long RealtimeNs() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

std::uint64_t RandomToken() {
    std::uint64_t token = 0;
    if (getrandom(&token, sizeof token, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof token) && token)
        return token;
    return static_cast<std::uint64_t>(RealtimeNs()) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^
           reinterpret_cast<std::uintptr_t>(&token);
}

bool InitSegment(Segment *s) {
    if (!InitLockLine(&s->line)) return false;
    s->size = sizeof(Segment);
    s->token = RandomToken();
    s->magic = kSegmentMagic;
    return true;
}

Segment *MakeSegment(std::int32_t *id) {
    const int shmid = shmget(IPC_PRIVATE, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
    if (shmid < 0) return nullptr;
    void *p = shmat(shmid, nullptr, 0);
    // Gone with the last process that has it attached; until then other
    // processes still attach it by its id.
    shmctl(shmid, IPC_RMID, nullptr);
    if (p == reinterpret_cast<void *>(-1)) return nullptr;
    Segment *s = static_cast<Segment *>(p);
    if (!InitSegment(s)) {
        shmdt(p);
        return nullptr;
    }
    *id = shmid;
    return s;
}

Segment *AttachSegment(const Record &rec) {
    void *p = shmat(rec.shmid, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) return nullptr;
    const Segment *s = static_cast<const Segment *>(p);
    shmid_ds ds;
    const bool sound = shmctl(rec.shmid, IPC_STAT, &ds) == 0 && ds.shm_perm.uid == geteuid() &&
                       ds.shm_perm.cuid == geteuid() && (ds.shm_perm.mode & 077) == 0 &&
                       ds.shm_segsz == sizeof(Segment) && s->magic == kSegmentMagic &&
                       s->size == sizeof(Segment) && s->token == rec.token;
    if (sound) return static_cast<Segment *>(p);
    shmdt(p);
    return nullptr;
}

// ------------------------------------------------------- the record file

bool Format(char *out, std::size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(out, size, fmt, args);
    va_end(args);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

bool IsOwnPrivate(const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

// A real directory (not a link) of this user that nobody else may enter.
bool IsPrivateDir(const char *path) {
    struct stat st;
    return path && path[0] == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && IsOwnPrivate(st);
}

bool HomeLockDir(char *out, std::size_t size) {
    passwd pw;
    passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !pw.pw_dir ||
        pw.pw_dir[0] != '/')
        return false;
    struct stat st;
    if (stat(pw.pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022))
        return false;
    const char *sep = pw.pw_dir[std::strlen(pw.pw_dir) - 1] == '/' ? "" : "/";
    if (!Format(out, size, "%s%s.vantordec", pw.pw_dir, sep)) return false;
    // The umask must not decide the mode, nor leave the owner without access.
    if (mkdir(out, 0700) == 0) chmod(out, 0700);
    return IsPrivateDir(out);
}

// The last resort, in the sticky /tmp: nobody else can enter, rename or
// remove a directory of ours there, but another user may take its name first,
// which leaves this user without a shared lock, as without any directory.
bool TempLockDir(char *out, std::size_t size) {
    if (!Format(out, size, "/tmp/vantordec-%lu", static_cast<unsigned long>(geteuid()))) return false;
    if (mkdir(out, 0700) == 0) chmod(out, 0700);
    return IsPrivateDir(out);
}

bool IsLockNameChar(char c) { return c >= 0x20 && c <= 0x7E && c != '/'; }

bool IsUsableLockName(const char *name) {
    if (!name || !name[0]) return false;
    for (std::size_t n = 0; name[n]; ++n)
        if (n >= kMaxLockNameLength || !IsLockNameChar(name[n])) return false;
    return true;
}

bool LockLocation(const char *name, char *dir, std::size_t dirSize, char *file, std::size_t fileSize) {
    if (!IsUsableLockName(name)) return false;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    char userRun[64];
    bool inHome = false;
    if (IsPrivateDir(runtime)) {
        if (!Format(dir, dirSize, "%s", runtime)) return false;
    } else if (Format(userRun, sizeof userRun, "/run/user/%lu", static_cast<unsigned long>(geteuid())) &&
               IsPrivateDir(userRun)) {
        if (!Format(dir, dirSize, "%s", userRun)) return false;
    } else if (HomeLockDir(dir, dirSize)) {
        inHome = true;
    } else if (!TempLockDir(dir, dirSize)) {
        return false;
    }
    char host[256] = "";
    if (inHome) {
        if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        for (char *c = host; *c; ++c)
            if (!IsLockNameChar(*c)) *c = '_';
    }
    return Format(file, fileSize, "vantordec.%s.%zu-%zu%s%s", name, sizeof(void *), sizeof(pthread_mutex_t),
                  inHome ? "@" : "", host);
}

bool StampOf(const struct stat &st, FileStamp *stamp) {
    *stamp = {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_size, st.st_ctim, st.st_mtim};
    return true;
}

bool SameStamp(const FileStamp &a, const FileStamp &b) {
    return a.dev == b.dev && a.ino == b.ino && a.mode == b.mode && a.uid == b.uid && a.size == b.size &&
           a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

bool StampPath(const char *path, FileStamp *stamp) {
    struct stat st;
    return lstat(path, &st) == 0 && StampOf(st, stamp);
}

bool StampAt(int dirfd, const char *file, FileStamp *stamp) {
    struct stat st;
    return fstatat(dirfd, file, &st, AT_SYMLINK_NOFOLLOW) == 0 && StampOf(st, stamp);
}

bool ReadRecord(int dirfd, const char *file, Record *rec) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const int fd = openat(dirfd, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsOwnPrivate(st) &&
                    st.st_size == static_cast<off_t>(sizeof *rec) &&
                    pread(fd, rec, sizeof *rec, 0) == static_cast<ssize_t>(sizeof *rec) &&
                    rec->magic == kRecordMagic && rec->size == sizeof(Segment);
    close(fd);
    return ok;
}

// Writes the record whole into a new file and renames it over the name, so
// readers never see half of one and whatever stood there is replaced.
bool PublishRecord(int dirfd, const char *file, const Segment *s, std::int32_t shmid) {
    char temp[NAME_MAX + 1];
    if (!Format(temp, sizeof temp, "%s.new", file)) return false;
    unlinkat(dirfd, temp, 0); // left by a writer that died
    const int fd = openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const Record rec{kRecordMagic, sizeof(Segment), shmid, 0, s->token};
    bool ok = fchmod(fd, 0600) == 0 && pwrite(fd, &rec, sizeof rec, 0) == static_cast<ssize_t>(sizeof rec);
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dirfd, temp, dirfd, file) == 0;
    if (!ok) unlinkat(dirfd, temp, 0);
    return ok;
}

bool TakeDirLock(int dirfd, long long untilNs) {
    for (;;) {
        if (flock(dirfd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (MonotonicNs() >= untilNs) return false;
        const timespec ms{0, kMsNs};
        nanosleep(&ms, nullptr);
    }
}

// Under the directory lock: the segment the file names if it is sound, else
// the one this handle uses (or a new one), published for everyone.
void SettleSegment(NamedLock *lock, int dirfd) {
    Record rec;
    Segment *found = nullptr;
    std::int32_t foundId = -1;
    if (ReadRecord(dirfd, lock->file, &rec)) {
        const bool same = lock->current && rec.shmid == lock->currentId && rec.token == lock->current->token;
        found = same ? lock->current : AttachSegment(rec);
        foundId = rec.shmid;
    }
    if (!found) {
        found = lock->current;
        foundId = lock->currentId;
        if (!found) found = MakeSegment(&foundId);
        if (!found) return;
        if (!PublishRecord(dirfd, lock->file, found, foundId) && !lock->current) {
            shmdt(found); // nobody else could find it: not a shared lock
            return;
        }
    }
    lock->current = found;
    lock->currentId = foundId;
    lock->seenValid = StampAt(dirfd, lock->file, &lock->seen);
}

// Checks the file again and follows or repairs it. A handle that cannot get
// at the file keeps the segment it has.
void Rejoin(NamedLock *lock, long long deadlineNs) {
    const int dirfd = open(lock->dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) return;
    struct stat st;
    const long long now = MonotonicNs();
    long long until = deadlineNs < now + kSetupWaitMs * kMsNs ? deadlineNs : now + kSetupWaitMs * kMsNs;
    if (until < now + kShortHoldWaitNs) until = now + kShortHoldWaitNs;
    if (fstat(dirfd, &st) == 0 && IsOwnPrivate(st) && TakeDirLock(dirfd, until)) {
        SettleSegment(lock, dirfd);
        flock(dirfd, LOCK_UN);
    }
    close(dirfd);
}

Segment *CurrentSegment(NamedLock *lock, long long deadlineNs) {
    pthread_mutex_lock(&lock->mutex);
    FileStamp now;
    if (!lock->current || !lock->seenValid || !StampPath(lock->path, &now) || !SameStamp(now, lock->seen))
        Rejoin(lock, deadlineNs);
    Segment *s = lock->current;
    pthread_mutex_unlock(&lock->mutex);
    return s;
}

// ---------------------------------------------------------------- handles

bool IsHandle(const NamedLock *lock) { return lock && lock->tag == kHandleTag; }

HeldLock *HeldEntry(const NamedLock *lock) {
    const pid_t self = getpid();
    for (HeldLock &h : t_held)
        if (h.lock && h.lock == lock && h.pid == self) return &h;
    return nullptr;
}

HeldLock *UnusedEntry() {
    const pid_t self = getpid();
    for (HeldLock &h : t_held)
        if (!h.lock || h.pid != self) return &h;
    return nullptr;
}

bool FillLocation(NamedLock *lock, const char *name) {
    return LockLocation(name, lock->dir, sizeof lock->dir, lock->file, sizeof lock->file) &&
           Format(lock->path, sizeof lock->path, "%s/%s", lock->dir, lock->file);
}

} // namespace

bool NamedLockFilePath(const char *name, char *out, std::size_t outSize) {
    char dir[PATH_MAX], file[NAME_MAX + 1];
    return out && LockLocation(name, dir, sizeof dir, file, sizeof file) &&
           Format(out, outSize, "%s/%s", dir, file);
}

NamedLock *OpenNamedLock(const char *name) {
    NamedLock *lock = new (std::nothrow) NamedLock;
    if (!lock) return nullptr;
    if (FillLocation(lock, name)) {
        pthread_mutex_lock(&lock->mutex);
        Rejoin(lock, MonotonicNs() + kSetupWaitMs * kMsNs);
        pthread_mutex_unlock(&lock->mutex);
        if (lock->current) return lock;
    }
    delete lock;
    return nullptr;
}

int TakeNamedLock(NamedLock *lock, unsigned long timeoutMs) {
    if (!IsHandle(lock)) return kNamedLockFailed;
    const long long deadline = DeadlineAfterMs(timeoutMs);
    if (HeldEntry(lock)) {
        // Not re-entrant: the holder's own wait runs out.
        SleepUntil(deadline);
        return kNamedLockTimedOut;
    }
    HeldLock *entry = UnusedEntry();
    Segment *s = entry ? CurrentSegment(lock, deadline) : nullptr;
    if (!s) return kNamedLockFailed;
    std::int32_t mine = -1;
    const int result = TakeTurn(&s->line, deadline, &mine);
    if (result == kNamedLockTaken) *entry = {lock, s, mine, getpid()};
    return result;
}

void GiveNamedLock(NamedLock *lock) {
    HeldLock *held = IsHandle(lock) ? HeldEntry(lock) : nullptr;
    if (!held) return;
    GiveTurn(&held->segment->line, held->slot);
    *held = {};
}

