// The named lock on Linux: one lock per name for every thread and process of
// the user, served first come, first served (the line itself is in
// named_lock_queue.cpp). This file finds and checks what they share.
//
// Where it lives: named_lock_places.cpp finds the lock's directory, inside a
// directory private to the user.
//
// The places are looked at again on every take: the runtime directory goes
// with a logout and comes back, new, with the next login, a home may become
// writable, directories get removed by hand. A process that opened the lock
// before such a change and one that starts after it must still take the same
// directory, so after taking flock() a holder finds the lock's directory
// again as it would now, and compares device and inode with the descriptor it
// holds; if they differ it lets go and takes the directory the path names
// now. From then on every process is on one lock. A call that was under way
// in the old directory when it went can still meet one call in the new one.
//
// Exclusion. A holder holds flock() on the lock's directory, through a
// descriptor opened for that take: no file operation inside it and no
// trouble with the line can let two holders in. A holder that dies lets go
// with its descriptors; a thread that ends holding gives it back on its way
// out; a forked child closes its copies, so they cannot keep the lock after
// the parent's holder died.
//
// Order. flock() serves nobody in order, so callers first wait in a line and
// take the directory lock at its head, where it is free unless a caller
// outside the line has it. The line is a file in the lock's directory
// (its name carries the sizes of a pointer and of pthread_mutex_t, so
// processes of another ABI keep to a line of their own), mapped by every
// process on the lock. Being in the user's own directory, no other user can
// read, fill or use up what it needs. It is made whole under a temporary name
// (its blocks allocated, so no store into it can fail for want of space) and
// linked or renamed into place, and it is trusted only as a regular file of
// the user with mode 0600 and the exact size whose header names this
// directory and the file itself. Every take compares the file's inode, size,
// mode, owner and change time with what this handle last saw; on a change
// (deleted, replaced, chmod, written) it follows the file that stands there
// if that one is sound, or else makes a new one. A line given up because a
// stopped process held its guard is replaced the same way. Shortening the file
// in place while processes are in it is outside what this defends: like any
// memory the user's processes share, their own hand can break it (a process
// touching the cut pages gets SIGBUS).
//
// Past the line's places (kLineSlots callers at once over all processes),
// callers wait on the directory lock itself, trying for a place in line now
// and then; they come in no order, and may go before callers in line.

#include "platform/named_lock.h"
#include "platform/named_lock_places.h"
#include "platform/named_lock_posix.h"
#include "platform/named_lock_queue.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kLineMagic = 0x564C4B4Cu;
constexpr std::uint32_t kHandleTag = 0x4E4C434Bu;
constexpr int kHeldPerThread = 8; // named locks one thread may hold at once
constexpr long long kOpenWaitMs = 2000;
// Without a line, how often a handle tries to make or find one again.
constexpr long long kLineRetryNs = 1000000000LL;
// Outside the line (all its places taken), how often to try for a place.
constexpr long long kJoinRetryNs = 20 * kMsNs;
// Takes that found the path naming another directory after taking one, in a
// row, before the take gives up (the directories keep changing under it).
constexpr int kMostPlaceChanges = 8;

struct FileStamp {
    dev_t dev;
    ino_t ino;
    mode_t mode;
    uid_t uid;
    off_t size;
    timespec ctime;
};

// One line file mapped by this process. users counts this process's threads
// in its line or holding the lock through it: a mapping that is no longer
// the current one is unmapped once none is left.
struct Mapping {
    LineFile *file;
    int fd; // the file, to look at it without touching the mapping
    FileStamp stamp;
    std::atomic<int> users;
    Mapping *next;
};

struct HeldLock {
    NamedLock *lock;
    Mapping *mapping;
    std::int32_t slot; // -1: taken from outside the line
    pid_t pid;         // a forked child does not hold what its parent's thread held
    int dirLock;       // the descriptor that holds flock() on the lock's directory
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
    Places places{};
    int dirFd = -1; // the lock's directory last found
    // Set when a take found the path naming another directory than dirFd's:
    // the next one looks for the directory again before it waits.
    std::atomic<bool> lookAgain{true};
    dev_t dev = 0;
    ino_t ino = 0;
    Mapping *current = nullptr; // its line, if it has one
    Mapping *retired = nullptr; // earlier lines, mapped while threads use them
    Mapping *kept = nullptr;    // earlier lines cut or overwritten by hand: never unmapped
    long long retryAtNs = 0;    // without a line: when to try for one again
};

namespace {

// ------------------------------------------------------------- the line file

bool StampOf(const struct stat &st, FileStamp *stamp) {
    *stamp = {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_size, st.st_ctim};
    return true;
}

bool SameStamp(const FileStamp &a, const FileStamp &b) {
    return a.dev == b.dev && a.ino == b.ino && a.mode == b.mode && a.uid == b.uid && a.size == b.size &&
           a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

bool IsSoundHeader(const LineFile &h, const NamedLock *lock, const struct stat &st) {
    return h.magic == kLineMagic && h.size == sizeof(LineFile) && h.dirDev == lock->dev && h.dirIno == lock->ino &&
           h.fileDev == st.st_dev && h.fileIno == st.st_ino;
}

// Takes over the mapping p of the file fd (both released if it fails).
Mapping *NewMapping(void *p, int fd, const struct stat &st) {
    Mapping *m = new (std::nothrow) Mapping;
    if (!m) {
        munmap(p, sizeof(LineFile));
        close(fd);
        return nullptr;
    }
    m->file = static_cast<LineFile *>(p);
    m->fd = fd;
    StampOf(st, &m->stamp);
    m->users = 0;
    m->next = nullptr;
    return m;
}

void FreeMapping(Mapping *m) {
    munmap(m->file, sizeof(LineFile));
    close(m->fd);
    delete m;
}

// The line file standing under its name if it is sound: the current mapping
// if that is the same file (its stamp brought up to date), else a new one.
// Null for a missing or unsound file.
Mapping *OpenLineFile(NamedLock *lock) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const int fd = openat(lock->dirFd, lock->places.file, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    LineFile header;
    Mapping *m = nullptr;
    const std::size_t headerSize = offsetof(LineFile, line);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsOwnPrivate(st) &&
        st.st_size == static_cast<off_t>(sizeof(LineFile)) &&
        pread(fd, &header, headerSize, 0) == static_cast<ssize_t>(headerSize) && IsSoundHeader(header, lock, st)) {
        if (lock->current && lock->current->stamp.dev == st.st_dev && lock->current->stamp.ino == st.st_ino) {
            m = lock->current;
            StampOf(st, &m->stamp);
        } else {
            void *p = mmap(nullptr, sizeof(LineFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                close(fd);
                return nullptr;
            }
            m = NewMapping(p, fd, st);
            // Given up: a new one is made in its place.
            if (m && IsLineBroken(&m->file->line)) {
                FreeMapping(m);
                m = nullptr;
            }
            return m;
        }
        if (IsLineBroken(&m->file->line)) m = nullptr;
    }
    close(fd);
    return m;
}

// Makes a new line file under a temporary name, whole, and puts it under its
// name: linked if the name is free (another process may have put one there
// first: that one is followed), renamed over whatever unsound thing stands
// there otherwise.
Mapping *MakeLineFile(NamedLock *lock) {
    char temp[NAME_MAX + 1];
    if (!Format(temp, sizeof temp, "%s.%ld.new", lock->places.file, static_cast<long>(getpid()))) return nullptr;
    unlinkat(lock->dirFd, temp, 0); // left by a process of this id that died
    const int fd = openat(lock->dirFd, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    void *p = MAP_FAILED;
    // Blocks allocated now: a store into a hole of a full file system would
    // raise SIGBUS.
    if (fchmod(fd, 0600) == 0 && posix_fallocate(fd, 0, sizeof(LineFile)) == 0 && fstat(fd, &st) == 0)
        p = mmap(nullptr, sizeof(LineFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) close(fd);
    LineFile *file = static_cast<LineFile *>(p);
    bool ok = p != MAP_FAILED && InitLockLine(&file->line);
    if (ok) {
        file->size = sizeof(LineFile);
        file->dirDev = lock->dev;
        file->dirIno = lock->ino;
        file->fileDev = st.st_dev;
        file->fileIno = st.st_ino;
        file->magic = kLineMagic;
    }
    Mapping *made = ok ? NewMapping(p, fd, st) : nullptr;
    if (p != MAP_FAILED && !ok) {
        munmap(p, sizeof(LineFile));
        close(fd);
    }
    if (made && linkat(lock->dirFd, temp, lock->dirFd, lock->places.file, 0) != 0) {
        Mapping *theirs = errno == EEXIST ? OpenLineFile(lock) : nullptr;
        if (theirs || renameat(lock->dirFd, temp, lock->dirFd, lock->places.file) != 0) {
            FreeMapping(made);
            made = theirs;
        }
    }
    unlinkat(lock->dirFd, temp, 0);
    // The stamp is the file's as it stands under its name (link count and
    // change time moved with the link).
    struct stat now;
    if (made && fstatat(lock->dirFd, lock->places.file, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == made->stamp.ino && now.st_dev == made->stamp.dev)
        StampOf(now, &made->stamp);
    return made;
}

void Retire(NamedLock *lock, Mapping *m) {
    if (!m) return;
    m->next = lock->retired;
    lock->retired = m;
}

// Whether the file is still whole and its header its own, looked at through
// its descriptor. A thread whose unlock failed on a mutex overwritten by hand
// keeps that mutex in its robust list, where the next lock writes to it: the
// memory of a file that is not whole stays mapped for good.
bool IsWhole(const Mapping *m) {
    struct stat st;
    LineFile header;
    const std::size_t headerSize = offsetof(LineFile, line);
    return fstat(m->fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(LineFile)) &&
           pread(m->fd, &header, headerSize, 0) == static_cast<ssize_t>(headerSize) && header.magic == kLineMagic &&
           header.fileIno == st.st_ino && header.fileDev == st.st_dev;
}

// Unmaps earlier lines no thread of this process uses any more.
void FreeRetired(NamedLock *lock) {
    for (Mapping **link = &lock->retired; *link;) {
        Mapping *m = *link;
        if (m->users.load(std::memory_order_acquire) != 0) {
            link = &m->next;
            continue;
        }
        *link = m->next;
        if (IsWhole(m)) {
            FreeMapping(m);
        } else {
            close(m->fd);
            m->fd = -1;
            m->next = lock->kept;
            lock->kept = m;
        }
    }
}

// Under the handle's mutex: the line of the directory in use, followed or
// made anew when the file under its name is not the one this handle maps.
void SettleLine(NamedLock *lock) {
    if (lock->current) {
        struct stat st;
        FileStamp now;
        // The stamp first: a file shortened by hand must not be read.
        if (fstatat(lock->dirFd, lock->places.file, &st, AT_SYMLINK_NOFOLLOW) == 0 && StampOf(st, &now) &&
            SameStamp(now, lock->current->stamp) && !IsLineBroken(&lock->current->file->line))
            return;
    } else if (MonotonicNs() < lock->retryAtNs) {
        return;
    }
    Mapping *m = OpenLineFile(lock);
    if (!m) m = MakeLineFile(lock);
    if (!m && lock->current) {
        // Nothing sound can be put under the name: this handle's line is
        // kept if the file under the name is still it, whole, and in use.
        struct stat st;
        const bool intact = fstatat(lock->dirFd, lock->places.file, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            st.st_ino == lock->current->stamp.ino && st.st_dev == lock->current->stamp.dev &&
                            st.st_size == static_cast<off_t>(sizeof(LineFile));
        if (!intact || IsLineBroken(&lock->current->file->line)) {
            Retire(lock, lock->current);
            lock->current = nullptr;
        }
    }
    if (m && m != lock->current) {
        Retire(lock, lock->current);
        lock->current = m;
    }
    if (!m) lock->retryAtNs = MonotonicNs() + kLineRetryNs;
}

// ------------------------------------------------------- the lock's directory

// flock() with a deadline: the kernel's own wait cannot be bounded, so this
// polls, at first often, then every few milliseconds. A deadline already past
// still takes a free lock. Outside the line (line not null), it also tries
// for a place in it every kJoinRetryNs; once it has one (*slot), it waits for
// its turn there first.
int FlockBefore(int fd, long long deadlineNs, LockLine *line = nullptr, std::int32_t *slot = nullptr) {
    long long pauseNs = 100000;
    long long joinAt = MonotonicNs() + kJoinRetryNs;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kNamedLockTaken;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return kNamedLockFailed;
        const long long now = MonotonicNs();
        const long long left = deadlineNs - now;
        if (left <= 0) return kNamedLockTimedOut;
        if (line && now >= joinAt) {
            const int turn = TakeTurn(line, deadlineNs, slot);
            if (turn == kTurnTaken) return FlockBefore(fd, deadlineNs);
            if (turn == kTurnTimedOut || turn == kTurnFailed) return turn;
            if (turn == kTurnLineBroken) line = nullptr;
            joinAt = MonotonicNs() + kJoinRetryNs;
            continue;
        }
        SleepUntil(MonotonicNs() + (pauseNs < left ? pauseNs : left));
        if (pauseNs < 5 * kMsNs) pauseNs *= 2;
    }
}

bool LockHandle(NamedLock *lock, long long deadlineNs) {
    const long long now = MonotonicNs();
    long long left = deadlineNs - now;
    if (left < kShortHoldWaitNs) left = kShortHoldWaitNs;
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    const long long until = t.tv_sec * 1000000000LL + t.tv_nsec + left;
    const timespec abs = {static_cast<time_t>(until / 1000000000LL), static_cast<long>(until % 1000000000LL)};
    return pthread_mutex_timedlock(&lock->mutex, &abs) == 0;
}

// Under the handle's mutex: finds the lock's directory as it stands now and
// changes to it if it is another one than the handle's.
bool SettleDirectory(NamedLock *lock) {
    char path[PATH_MAX];
    struct stat st;
    if (!FindLockDir(lock->places, path, sizeof path, &st)) return false;
    if (lock->dirFd >= 0 && st.st_dev == lock->dev && st.st_ino == lock->ino) return true;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        !IsOwnPrivate(opened)) {
        if (fd >= 0) close(fd);
        return false;
    }
    if (lock->dirFd >= 0) close(lock->dirFd);
    lock->dirFd = fd;
    lock->dev = st.st_dev;
    lock->ino = st.st_ino;
    // The old directory's line is not this one's.
    Retire(lock, lock->current);
    lock->current = nullptr;
    lock->retryAtNs = 0;
    return true;
}

// What one attempt to take the lock works with: a descriptor of its own for
// the lock's directory (to hold flock() through) and the line's mapping,
// counted as used. kNamedLockTaken when ready.
int Prepare(NamedLock *lock, long long deadlineNs, Mapping **mapping, int *dirLock) {
    if (!LockHandle(lock, deadlineNs)) return kNamedLockTimedOut;
    int result = kNamedLockFailed;
    bool settled = lock->dirFd >= 0 && !lock->lookAgain.exchange(false);
    if (!settled) {
        settled = SettleDirectory(lock);
        if (!settled) lock->lookAgain = true;
    }
    if (settled) {
        SettleLine(lock);
        FreeRetired(lock);
        *dirLock = openat(lock->dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (*dirLock >= 0) {
            *mapping = lock->current;
            if (*mapping) (*mapping)->users.fetch_add(1, std::memory_order_relaxed);
            result = kNamedLockTaken;
        }
    }
    pthread_mutex_unlock(&lock->mutex);
    return result;
}

void Release(Mapping *m) {
    if (m) m->users.fetch_sub(1, std::memory_order_release);
}

// After taking flock() on fd: whether the path still names that directory.
bool StillNamed(const NamedLock *lock, int fd) {
    char path[PATH_MAX];
    struct stat now, held;
    return FindLockDir(lock->places, path, sizeof path, &now) && fstat(fd, &held) == 0 &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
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

void Undo(Mapping *m, std::int32_t slot, int dirLock) {
    if (m && slot >= 0) GiveTurn(&m->file->line, slot);
    Release(m);
    close(dirLock);
}

// One attempt: line, directory lock, and the check that the directory taken
// is the one the path names. kNamedLockTaken (the entry filled), a final
// result, kTryAgain, or kNoPlace when the lock's directory could not be found
// or opened (no private place, or one being removed and made just then).
constexpr int kTryAgain = 2;
constexpr int kNoPlace = 3;
int TryTake(NamedLock *lock, long long deadlineNs, HeldLock *entry) {
    Mapping *m = nullptr;
    int dirLock = -1;
    const int ready = Prepare(lock, deadlineNs, &m, &dirLock);
    if (ready != kNamedLockTaken) return ready == kNamedLockFailed ? kNoPlace : ready;
    std::int32_t slot = -1;
    int result;
    const int turn = m ? TakeTurn(&m->file->line, deadlineNs, &slot) : kTurnLineFull;
    if (turn == kTurnTaken)
        result = FlockBefore(dirLock, deadlineNs);
    else if (turn == kTurnLineFull)
        result = FlockBefore(dirLock, deadlineNs, m ? &m->file->line : nullptr, &slot);
    else if (turn == kTurnLineBroken)
        result = kTryAgain; // the next attempt finds a new line
    else
        result = turn;
    if (result != kNamedLockTaken) {
        Undo(m, slot, dirLock);
        return result;
    }
    NoteDirLockHeld(dirLock);
    if (!StillNamed(lock, dirLock)) {
        // The directory went (or a place before it became usable): this one
        // is nobody's lock any more.
        flock(dirLock, LOCK_UN);
        NoteDirLockGiven(dirLock);
        Undo(m, slot, dirLock);
        lock->lookAgain = true;
        return kTryAgain;
    }
    *entry = {lock, m, slot, getpid(), dirLock};
    return kNamedLockTaken;
}

} // namespace

bool NamedLockFilePath(const char *name, char *out, std::size_t outSize) {
    Places places;
    char base[PATH_MAX];
    const char *dir = nullptr;
    return out && PlacesFor(name, &places) && FindBase(places, base, sizeof base, &dir) &&
           Format(out, outSize, "%s/%s/%s", base, dir, places.file);
}

NamedLock *OpenNamedLock(const char *name) {
    if (pthread_once(&g_forkHandlerOnce, InstallForkHandler) != 0) return nullptr;
    NamedLock *lock = new (std::nothrow) NamedLock;
    if (!lock) return nullptr;
    Mapping *m = nullptr;
    int dirLock = -1;
    if (PlacesFor(name, &lock->places) &&
        Prepare(lock, MonotonicNs() + kOpenWaitMs * kMsNs, &m, &dirLock) == kNamedLockTaken) {
        Release(m);
        close(dirLock);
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
    int result = kTryAgain;
    for (int attempt = 0; attempt < kMostPlaceChanges; ++attempt) {
        result = TryTake(lock, deadline, entry);
        if (result == kNoPlace) {
            // A directory removed and made between two looks at it fails
            // one look; a user without any place fails them all.
            SleepUntil(MonotonicNs() + kMsNs);
            continue;
        }
        if (result != kTryAgain) return result;
    }
    return result == kNoPlace ? kNamedLockFailed : kNamedLockTimedOut;
}

namespace {

void GiveHeld(HeldLock *held) {
    GiveDirLock(held->dirLock);
    if (held->mapping && held->slot >= 0) GiveTurn(&held->mapping->file->line, held->slot);
    Release(held->mapping);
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
