// The named auto-reset event of win32_event.h, for POSIX systems, as the call
// lock uses it: signalled means free, a successful wait takes it and SetEvent
// from the same thread gives it back.
//
// Mechanism: a robust, process-shared, error-checking pthread mutex in a
// shm_open segment. Chosen over an OFD/flock file lock because
//  - the wait sleeps in the kernel (futex) until the lock is given back or the
//    deadline passes; file locks have no timed form and would need polling;
//  - when a holder dies (SIGKILL, abort, a thread exiting) the kernel walks its
//    robust list, marks the mutex and wakes one waiter at once, which recovers
//    it with pthread_mutex_consistent;
//  - the owner is a thread, so the one object excludes threads of a process
//    from each other as well as processes, with no second lock in between.
//
// Scope: one object per user. POSIX has no Windows session, and sharing with
// other users would let them stall or hold our decoders; the object is 0600,
// named with the effective uid, and refused unless this uid owns it.
//
// Setting up: whoever finds the segment not yet initialised takes flock() on
// it, sizes it, initialises the mutex and only then publishes the ready word.
// flock() goes with its holder, so a process that died half-way through wedges
// nobody: the next one finds the word unpublished and does the work again.
// The layout word keeps processes whose pthread_mutex_t differs (another ABI
// on the same machine) from using each other's bytes: they get no handle, and
// the caller falls back to a lock of its own.
#include "platform/win32_event.h"
#include "platform/win32_event_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kReadyWord = 0x4C445631u; // published once the mutex is usable
constexpr std::uint32_t kHandleTag = 0x45564E54u; // marks a record made here
constexpr std::uint32_t kLayoutWord =
    static_cast<std::uint32_t>(sizeof(pthread_mutex_t) << 8 | sizeof(void *));

// How long an attach waits for another process that is setting the segment up.
constexpr int kSetupWaitMs = 2000;

struct SharedEvent {
    std::atomic<std::uint32_t> ready; // 0 until the mutex is initialised
    std::uint32_t layout;
    pthread_mutex_t mutex;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the ready word is shared between processes");

struct EventRecord {
    std::uint32_t tag;
    SharedEvent *shared;
};

bool IsEventNameChar(char c) { return c >= 0x20 && c <= 0x7E && c != '/'; }

bool IsUsableEventName(const char *name) {
    if (!name || !name[0]) return false;
    std::size_t n = 0;
    for (; name[n]; ++n)
        if (n >= kMaxEventNameLength || !IsEventNameChar(name[n])) return false;
    return true;
}

void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Refuses anything not made by this user for this user alone.
bool IsOwnSegment(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool SegmentIsSized(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(SharedEvent));
}

SharedEvent *MapSegment(int fd) {
    void *p = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedEvent *>(p);
}

void UnmapSegment(SharedEvent *s) { munmap(s, sizeof(SharedEvent)); }

bool IsPublished(const SharedEvent *s) {
    return s->ready.load(std::memory_order_acquire) == kReadyWord && s->layout == kLayoutWord;
}

bool InitMutex(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                    pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Waits a bounded time for whoever is setting the segment up; a holder that
// died has already dropped it.
bool TakeSetupLock(int fd) {
    for (int waited = 0;; ++waited) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kSetupWaitMs) return false;
        SleepMs(1);
    }
}

// Under the setup lock: finishes a segment nobody has published yet. A ready
// word that is neither 0 nor ours belongs to something else: left alone.
SharedEvent *SetUpSegment(int fd) {
    if (!TakeSetupLock(fd)) return nullptr;
    SharedEvent *s = nullptr;
    if (SegmentIsSized(fd) || ftruncate(fd, sizeof(SharedEvent)) == 0) s = MapSegment(fd);
    if (s && !IsPublished(s)) {
        if (s->ready.load(std::memory_order_acquire) == 0 && InitMutex(&s->mutex)) {
            s->layout = kLayoutWord;
            s->ready.store(kReadyWord, std::memory_order_release);
        } else {
            UnmapSegment(s);
            s = nullptr;
        }
    }
    flock(fd, LOCK_UN);
    return s;
}

SharedEvent *AttachSegment(int fd) {
    if (!IsOwnSegment(fd)) return nullptr;
    if (SegmentIsSized(fd)) {
        SharedEvent *s = MapSegment(fd);
        if (!s) return nullptr;
        if (IsPublished(s)) return s;
        UnmapSegment(s);
    }
    return SetUpSegment(fd);
}

// Opens the user's segment for lpName, creating it first when asked to.
// glibc's shm_open adds O_NOFOLLOW, so a link planted under the name is not
// followed; IsOwnSegment then vets whatever was opened.
int OpenSegmentFd(const char *lpName, bool create) {
    char name[kMaxEventNameLength + 64];
    if (!PosixEventObjectName(lpName, name, sizeof name)) return -1;
    if (create) {
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            // shm_open applies the umask; the mode must not depend on it.
            if (fchmod(fd, 0600) == 0) return fd;
            close(fd);
            return -1;
        }
        if (errno != EEXIST) return -1;
    }
    return shm_open(name, O_RDWR, 0);
}

HANDLE AttachEvent(const char *lpName, bool create) {
    const int fd = OpenSegmentFd(lpName, create);
    if (fd < 0) return nullptr;
    SharedEvent *s = AttachSegment(fd);
    close(fd); // the mapping stays; so does the segment, which nobody removes
    if (!s) return nullptr;
    EventRecord *rec = new (std::nothrow) EventRecord{kHandleTag, s};
    if (!rec) UnmapSegment(s);
    return rec;
}

pthread_mutex_t *MutexOf(HANDLE h) {
    const EventRecord *rec = static_cast<const EventRecord *>(h);
    return rec && rec->tag == kHandleTag ? &rec->shared->mutex : nullptr;
}

timespec DeadlineAfter(clockid_t clock, DWORD ms) {
    timespec t;
    clock_gettime(clock, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
// A monotonic deadline is not moved by changes of the wall clock.
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
int LockUntil(pthread_mutex_t *m, const timespec &deadline) {
    return pthread_mutex_clocklock(m, kWaitClock, &deadline);
}
#else
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
int LockUntil(pthread_mutex_t *m, const timespec &deadline) {
    return pthread_mutex_timedlock(m, &deadline);
}
#endif

// The holder waiting on its own lock: a Win32 event is not re-entrant, so the
// wait just runs out.
DWORD SleepOutWait(DWORD ms, const timespec &deadline) {
    while (ms == INFINITE) SleepMs(60000);
    while (clock_nanosleep(kWaitClock, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return WAIT_TIMEOUT;
}

} // namespace

bool PosixEventObjectName(const char *lpName, char *out, std::size_t outSize) {
    if (!IsUsableEventName(lpName) || !out) return false;
    const int n = std::snprintf(out, outSize, "/vantordec.%s.%lu", lpName,
                                static_cast<unsigned long>(geteuid()));
    return n > 0 && static_cast<std::size_t>(n) < outSize;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) { return AttachEvent(lpName, false); }

// Only what the call lock asks for: auto-reset, created free. The security
// attributes are not used; the object is always private to the user.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (bManualReset || !bInitialState) return nullptr;
    return AttachEvent(lpName, true);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    pthread_mutex_t *m = MutexOf(hHandle);
    if (!m) return WAIT_FAILED;
    const timespec deadline = DeadlineAfter(kWaitClock, dwMilliseconds == INFINITE ? 0 : dwMilliseconds);
    const int rc = dwMilliseconds == INFINITE ? pthread_mutex_lock(m) : LockUntil(m, deadline);
    switch (rc) {
    case 0:
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        // The previous holder died inside a call; whatever it left half-done
        // belonged to its own process, so the lock itself is all there is to mend.
        if (pthread_mutex_consistent(m) == 0) return WAIT_OBJECT_0;
        pthread_mutex_unlock(m);
        return WAIT_FAILED;
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    case EDEADLK:
        return SleepOutWait(dwMilliseconds, deadline);
    default:
        return WAIT_FAILED;
    }
}

BOOL SetEvent(HANDLE hEvent) {
    pthread_mutex_t *m = MutexOf(hEvent);
    return m && pthread_mutex_unlock(m) == 0;
}
