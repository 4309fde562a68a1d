// The named lock on Linux: one lock per name for every thread and process of
// the user, served first come, first served (the line itself is in
// named_lock_queue.cpp). This file finds and checks what they share.
//
// Where it lives. Each lock is a directory of its own, made 0700 and checked
// by owner and mode through the descriptor it was opened with (O_NOFOLLOW),
// inside a directory no other user can create, replace or read anything in:
// $XDG_RUNTIME_DIR, else /run/user/<uid> (the user's runtime directory as the
// login manager makes it), each taken only if it is a real directory owned by
// the user with no access for group or others. Without one (services,
// containers, root on a CI machine), a directory ~/.vantordec of the same kind
// in the home directory from the password database, if that home is the
// user's and not writable by others; a home directory may be shared between
// machines, so there the lock's name carries the host name. Only when there is
// no such home either, /tmp/vantordec-<uid>: another user could take that
// name first, and then there is no lock at all (OpenNamedLock gives null), but
// could not get into, replace or remove the directory once it is ours.
//
// Exclusion. A holder holds flock() on the lock's directory, through a
// descriptor opened for that take: no file operation inside it, no shortage
// of shared memory and no process of another ABI can let two holders in. A
// holder that dies lets go with its descriptors; a thread that ends holding
// gives it back on its way out; a forked child closes its copies, so they
// cannot keep the lock after the parent's holder died.
//
// Order. flock() serves nobody in order, so callers first wait in a line in
// shared memory (named_lock_queue.cpp) and take the directory lock at its
// head, where it is free unless a caller outside the line has it. A record
// file in the directory names the line's memory; its name carries the sizes
// of a pointer and of pthread_mutex_t, so processes of another ABI keep to a
// line of their own (they still exclude each other through the directory).
// Without a line (the system's segments all taken, the record's name taken
// by something that cannot be replaced), a handle takes the directory lock
// alone and tries for a line again a second later.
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
// Rejoining. Every take compares the record's inode, times, size, mode and
// owner with what this handle last saw. On any change (deleted, replaced,
// truncated, chmod) the handle takes flock() on the private directory around
// the lock's (for these few steps only), reads the record again, and follows
// the segment it names if that one is sound; if it is not, it writes a fresh
// record (temporary file renamed into place) naming the segment this handle
// already uses, so processes that were running keep one line and new ones
// join it. Old segments stay attached, since other threads may still be in
// line on them; while processes are on different lines, the directory lock
// still keeps their calls apart.

#include "platform/named_lock.h"
#include "platform/named_lock_posix.h"
#include "platform/named_lock_queue.h"

#include <atomic>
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
// Without a line, how often a handle tries to make or find one again.
constexpr long long kLineRetryNs = 1000000000LL;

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
    pid_t pid;    // a forked child does not hold what its parent's thread held
    int dirLock;  // the descriptor that holds flock() on the lock's directory
};
// What this thread holds. A thread that ends holding a lock gives it back:
// the directory lock belongs to a descriptor of the process, which the
// kernel would not let go before the process ends.
struct HeldByThread {
    HeldLock locks[kHeldPerThread];
    ~HeldByThread();
};
thread_local HeldByThread t_held;

} // namespace

struct NamedLock {
    std::uint32_t tag = kHandleTag;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER; // over the fields below
    Segment *current = nullptr;
    std::int32_t currentId = -1;
    FileStamp seen{};
    bool seenValid = false;
    long long retryAtNs = 0;   // without a line: when to try for one again
    int dirFd = -1;            // the lock's own directory, as found at open
    char base[PATH_MAX] = {};  // the private directory that holds it
    char dir[NAME_MAX + 1] = {};
    char file[NAME_MAX + 1] = {};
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

struct LockPlace {
    char base[PATH_MAX];
    char dir[NAME_MAX + 1];
    char file[NAME_MAX + 1];
};

bool LockLocation(const char *name, LockPlace *place) {
    if (!IsUsableLockName(name)) return false;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    char userRun[64];
    bool inHome = false;
    char *base = place->base;
    if (IsPrivateDir(runtime)) {
        if (!Format(base, sizeof place->base, "%s", runtime)) return false;
    } else if (Format(userRun, sizeof userRun, "/run/user/%lu", static_cast<unsigned long>(geteuid())) &&
               IsPrivateDir(userRun)) {
        if (!Format(base, sizeof place->base, "%s", userRun)) return false;
    } else if (HomeLockDir(base, sizeof place->base)) {
        inHome = true;
    } else if (!TempLockDir(base, sizeof place->base)) {
        return false;
    }
    char host[256] = "";
    if (inHome) {
        if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        for (char *c = host; *c; ++c)
            if (!IsLockNameChar(*c)) *c = '_';
    }
    return Format(place->dir, sizeof place->dir, "vantordec.%s%s%s", name, inHome ? "@" : "", host) &&
           Format(place->file, sizeof place->file, "queue.%zu-%zu", sizeof(void *), sizeof(pthread_mutex_t));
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

// flock() with a deadline: the kernel's own wait cannot be bounded, so this
// polls, at first often, then every few milliseconds. A deadline already past
// still takes a free lock.
int FlockBefore(int fd, long long deadlineNs) {
    long long pauseNs = 100000;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kNamedLockTaken;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return kNamedLockFailed;
        const long long left = deadlineNs - MonotonicNs();
        if (left <= 0) return kNamedLockTimedOut;
        SleepUntil(MonotonicNs() + (pauseNs < left ? pauseNs : left));
        if (pauseNs < 5 * kMsNs) pauseNs *= 2;
    }
}

// Under the setup lock: the segment the file names if it is sound, else the
// one this handle uses (or a new one), published for everyone.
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

// Checks the file again and follows or repairs it, under flock() on the
// private directory that holds the lock's (held only for these few steps;
// holders of the lock hold its own directory instead). A handle that cannot
// get at the file keeps the segment it has.
void Rejoin(NamedLock *lock, long long deadlineNs) {
    const int basefd = open(lock->base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (basefd < 0) return;
    struct stat st;
    const long long now = MonotonicNs();
    long long until = deadlineNs < now + kSetupWaitMs * kMsNs ? deadlineNs : now + kSetupWaitMs * kMsNs;
    if (until < now + kShortHoldWaitNs) until = now + kShortHoldWaitNs;
    if (fstat(basefd, &st) == 0 && IsOwnPrivate(st) && FlockBefore(basefd, until) == kNamedLockTaken) {
        SettleSegment(lock, lock->dirFd);
        flock(basefd, LOCK_UN);
    }
    close(basefd);
}

// The line of the lock, or null when there is none to be had (the shared
// memory cannot be made or its record cannot be written): the lock's
// directory alone then keeps callers apart, without an order among them.
Segment *CurrentSegment(NamedLock *lock, long long deadlineNs) {
    pthread_mutex_lock(&lock->mutex);
    FileStamp now;
    if (lock->current ? !lock->seenValid || !StampAt(lock->dirFd, lock->file, &now) || !SameStamp(now, lock->seen)
                      : MonotonicNs() >= lock->retryAtNs) {
        Rejoin(lock, deadlineNs);
        if (!lock->current) lock->retryAtNs = MonotonicNs() + kLineRetryNs;
    }
    Segment *s = lock->current;
    pthread_mutex_unlock(&lock->mutex);
    return s;
}

// ------------------------------------------------------- the lock's directory

// Opens the lock's own directory below the private one, making it if it is
// not there: a real directory of this user that nobody else may enter. Null
// (-1) for anything else standing under its name.
int OpenLockDir(const char *base, const char *dir) {
    const int basefd = open(base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (basefd < 0) return -1;
    struct stat st;
    int fd = -1;
    if (fstat(basefd, &st) == 0 && S_ISDIR(st.st_mode) && IsOwnPrivate(st)) {
        const bool made = mkdirat(basefd, dir, 0700) == 0;
        fd = openat(basefd, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The umask must not decide the mode, nor leave the owner without access.
        if (fd >= 0 && made) fchmod(fd, 0700);
        if (fd >= 0 && !(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && IsOwnPrivate(st))) {
            close(fd);
            fd = -1;
        }
    }
    close(basefd);
    return fd;
}

// Descriptors that hold a directory lock in this process, so a forked child
// can close its copies: a copy would keep the lock held after a holder in the
// parent died. Entries hold the descriptor plus one, 0 when free.
constexpr int kHeldDirLocks = 64;
std::atomic<int> g_heldDirLocks[kHeldDirLocks];

void NoteDirLockHeld(int fd) {
    for (std::atomic<int> &entry : g_heldDirLocks) {
        int free = 0;
        if (entry.compare_exchange_strong(free, fd + 1)) return;
    }
}

void NoteDirLockGiven(int fd) {
    for (std::atomic<int> &entry : g_heldDirLocks) {
        int held = fd + 1;
        if (entry.compare_exchange_strong(held, 0)) return;
    }
}

void CloseParentsDirLocks() {
    for (std::atomic<int> &entry : g_heldDirLocks) {
        const int held = entry.exchange(0);
        if (held > 0) close(held - 1);
    }
}

pthread_once_t g_forkHandlerOnce = PTHREAD_ONCE_INIT;
void InstallForkHandler() { pthread_atfork(nullptr, nullptr, CloseParentsDirLocks); }

// Takes flock() on a descriptor of its own for the lock's directory: that
// keeps every holder apart, whatever happens to the record file or the
// shared memory. *fd is the descriptor to give back.
int TakeDirLock(NamedLock *lock, long long deadlineNs, int *fd) {
    const int mine = openat(lock->dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mine < 0) return kNamedLockFailed;
    const int result = FlockBefore(mine, deadlineNs);
    if (result != kNamedLockTaken) {
        close(mine);
        return result;
    }
    NoteDirLockHeld(mine);
    *fd = mine;
    return kNamedLockTaken;
}

void GiveDirLock(int fd) {
    // Unlocked before it is closed: a child forked meanwhile holds a copy
    // that must not keep the lock.
    flock(fd, LOCK_UN);
    NoteDirLockGiven(fd);
    close(fd);
}

// ---------------------------------------------------------------- handles

bool IsHandle(const NamedLock *lock) { return lock && lock->tag == kHandleTag; }

HeldLock *HeldEntry(const NamedLock *lock) {
    const pid_t self = getpid();
    for (HeldLock &h : t_held.locks)
        if (h.lock && h.lock == lock && h.pid == self) return &h;
    return nullptr;
}

HeldLock *UnusedEntry() {
    const pid_t self = getpid();
    for (HeldLock &h : t_held.locks)
        if (!h.lock || h.pid != self) return &h;
    return nullptr;
}

bool FillLocation(NamedLock *lock, const char *name) {
    LockPlace place;
    if (!LockLocation(name, &place)) return false;
    std::memcpy(lock->base, place.base, sizeof lock->base);
    std::memcpy(lock->dir, place.dir, sizeof lock->dir);
    std::memcpy(lock->file, place.file, sizeof lock->file);
    lock->dirFd = OpenLockDir(lock->base, lock->dir);
    return lock->dirFd >= 0;
}

} // namespace

bool NamedLockFilePath(const char *name, char *out, std::size_t outSize) {
    LockPlace place;
    return out && LockLocation(name, &place) &&
           Format(out, outSize, "%s/%s/%s", place.base, place.dir, place.file);
}

NamedLock *OpenNamedLock(const char *name) {
    if (pthread_once(&g_forkHandlerOnce, InstallForkHandler) != 0) return nullptr;
    NamedLock *lock = new (std::nothrow) NamedLock;
    if (!lock) return nullptr;
    if (FillLocation(lock, name)) {
        pthread_mutex_lock(&lock->mutex);
        Rejoin(lock, MonotonicNs() + kSetupWaitMs * kMsNs);
        if (!lock->current) lock->retryAtNs = MonotonicNs() + kLineRetryNs;
        pthread_mutex_unlock(&lock->mutex);
        return lock;
    }
    if (lock->dirFd >= 0) close(lock->dirFd);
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
    if (!entry) return kNamedLockFailed;
    // The line gives the order; the directory lock taken at the head of it
    // gives the exclusion, also against callers that are not in this line.
    Segment *s = CurrentSegment(lock, deadline);
    std::int32_t slot = -1;
    if (s) {
        const int turn = TakeTurn(&s->line, deadline, &slot);
        if (turn != kNamedLockTaken) return turn;
    }
    int dirLock = -1;
    const int result = TakeDirLock(lock, deadline, &dirLock);
    if (result != kNamedLockTaken) {
        if (s) GiveTurn(&s->line, slot);
        return result;
    }
    *entry = {lock, s, slot, getpid(), dirLock};
    return kNamedLockTaken;
}

namespace {

void GiveHeld(HeldLock *held) {
    GiveDirLock(held->dirLock);
    if (held->segment) GiveTurn(&held->segment->line, held->slot);
    *held = {};
}

HeldByThread::~HeldByThread() {
    const pid_t self = getpid();
    for (HeldLock &h : locks)
        if (h.lock && h.pid == self) GiveHeld(&h);
}

} // namespace

void GiveNamedLock(NamedLock *lock) {
    HeldLock *held = IsHandle(lock) ? HeldEntry(lock) : nullptr;
    if (held) GiveHeld(held);
}
