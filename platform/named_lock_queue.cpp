// The first-come-first-served line of a named lock, in memory shared by every
// process on the lock.
//
// The line holds a guard mutex and a table of slots, each with
// a robust, process-shared mutex `alive` that the slot's thread holds while it
// is in line or holds the lock. Joining appends a slot at the tail (under the
// guard) and records the slot ahead; the newcomer then sleeps in
// pthread_mutex_timedlock on the alive mutex of the slot ahead of it, so each
// mutex has one waiter, and hand-over goes strictly in the order of joining.
//  - Giving back marks the slot done and unlocks its alive mutex: the one
//    thread behind wakes, frees that slot and holds the lock.
//  - A waiter whose time runs out marks its slot left and unlocks it: the one
//    behind wakes, sees "left" and moves up to wait on the slot ahead of the
//    leaver. Nobody is stalled behind a waiter that gave up.
//  - A holder or waiter that dies (killed, aborted, a thread that ended)
//    leaves its alive mutex to the kernel's robust-list handling: the thread
//    behind it gets EOWNERDEAD at once and treats the slot as done (it held)
//    or left (it waited). A death inside the guard's few stores leaves at most
//    a slot nobody refers to; such slots are swept when the table runs out.
//  - A waiter that is alive but does not run (a stopped or traced process)
//    would hold up everyone behind it once its turn comes. Waiters look at
//    the line every half second; when the slot that the first waiter ahead
//    of them still waits behind was let go and has stayed free half a second
//    for each waiter between (so any number of stopped waiters in a row),
//    they mark those waiters passed over and take their place. Each joins
//    the line again at the tail when it runs. A stopped holder still holds
//    the lock.
//  - A process that stops while it holds the guard (for a few stores
//    otherwise) would hold up every caller. Nobody waits for the guard longer
//    than kGuardPatienceNs (nor past the call's deadline): whoever does not
//    get it in time marks the line broken, and everyone in it leaves it,
//    without the guard, through the one thing each owns, its alive mutex; the
//    directory's lock gets a new line (named_lock_posix.cpp). The stopped
//    process finishes its stores on the old line when it runs again and
//    leaves it as well.
// Waits use pthread_mutex_timedlock (which thread sanitizers understand, unlike
// pthread_mutex_clocklock) with a deadline kept on the monotonic clock: each
// kernel wait lasts at most a second, so a change of the wall clock
// neither ends a wait early nor stretches it much.
#include "platform/named_lock_queue.h"
#include "platform/named_lock.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define VANTORDEC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTORDEC_THREAD_SANITIZER 1
#endif
#endif
#if defined(VANTORDEC_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr long long kLongestWaitNs = 1000000000LL;
// A waiter that has not taken its turn this long after it came is passed over.
constexpr long long kTurnTakingNs = 500000000LL;

// kPassedOver: in line, but passed over by the one behind it for not taking
// its turn (a stopped process); it joins again at the tail when it runs.
enum : std::uint32_t { kFree = 0, kQueued, kHolding, kDone, kLeft, kPassedOver };

// ------------------------------------------------------------ time

long long NowNs(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

timespec ToTimespec(long long ns) {
    return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

// Thread sanitizers record a pthread_mutex_timedlock as taken only when it
// returns 0, yet EOWNERDEAD leaves the caller owning the mutex too.
void NoteTakenFromDeadOwner(pthread_mutex_t *m) {
#if defined(VANTORDEC_THREAD_SANITIZER)
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
    __tsan_mutex_post_lock(m, __tsan_mutex_try_lock, 0);
#else
    (void)m;
#endif
}

// pthread_mutex_timedlock against a monotonic deadline; a deadline already
// past still takes a free mutex.
int LockBefore(pthread_mutex_t *m, long long deadlineNs) {
    for (;;) {
        long long left = deadlineNs - MonotonicNs();
        if (left <= 0) {
            const int rc = pthread_mutex_trylock(m);
            return rc == EBUSY ? ETIMEDOUT : rc;
        }
        if (left > kLongestWaitNs) left = kLongestWaitNs;
        const timespec until = ToTimespec(NowNs(CLOCK_REALTIME) + left);
        const int rc = pthread_mutex_timedlock(m, &until);
        if (rc == EOWNERDEAD) NoteTakenFromDeadOwner(m);
        if (rc != ETIMEDOUT) return rc;
    }
}

// ------------------------------------------------------ robust mutexes

bool InitSharedMutex(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                    pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// A lock result with a dead owner's mutex made usable again: 0 when taken.
int Recovered(pthread_mutex_t *m, int rc) {
    if (rc != EOWNERDEAD) return rc;
    return pthread_mutex_consistent(m) == 0 ? 0 : ENOTRECOVERABLE;
}

void MarkBroken(LockLine *s) { __atomic_store_n(&s->broken, 1u, __ATOMIC_RELEASE); }

// The guard is held only for a few stores: a caller that has to finish
// (giving back, leaving, moving up) waits for it at most kGuardPatienceNs,
// and past that gives the line up. False when it does not hold the guard;
// the line is then broken.
bool LockGuard(LockLine *s) {
    if (IsLineBroken(s)) return false;
    const int rc = Recovered(&s->guard, LockBefore(&s->guard, MonotonicNs() + kGuardPatienceNs));
    if (rc == 0 && !IsLineBroken(s)) return true;
    if (rc == 0) pthread_mutex_unlock(&s->guard);
    MarkBroken(s);
    return false;
}
void UnlockGuard(LockLine *s) { pthread_mutex_unlock(&s->guard); }

bool IsSlot(std::int32_t i) { return i >= 0 && i < kLineSlots; }

// --------------------------------------------------------------- the line

std::int32_t TakeFreeSlot(LockLine *s) {
    for (std::int32_t i = 0; i < kLineSlots; ++i) {
        LineSlot &slot = s->slots[i];
        if (slot.state == kFree && Recovered(&slot.alive, pthread_mutex_trylock(&slot.alive)) == 0) return i;
    }
    return -1;
}

// Frees slots that nobody waits behind and no live thread holds: what a death
// inside the guard leaves behind.
void SweepAbandonedSlots(LockLine *s) {
    bool waitedOn[kLineSlots] = {};
    if (IsSlot(s->tail)) waitedOn[s->tail] = true;
    for (const LineSlot &slot : s->slots)
        if ((slot.state == kQueued || slot.state == kLeft) && IsSlot(slot.ahead)) waitedOn[slot.ahead] = true;
    for (std::int32_t i = 0; i < kLineSlots; ++i) {
        LineSlot &slot = s->slots[i];
        if (slot.state == kFree || waitedOn[i]) continue;
        if (Recovered(&slot.alive, pthread_mutex_trylock(&slot.alive)) != 0) continue;
        slot.state = kFree;
        slot.ahead = -1;
        pthread_mutex_unlock(&slot.alive);
    }
}

constexpr std::int32_t kJoinTimedOut = -1;
constexpr std::int32_t kJoinFailed = -2;
constexpr std::int32_t kJoinFull = -3;
constexpr std::int32_t kJoinBroken = -4;
// What MoveUp and LookAtLine return when the line was given up.
constexpr std::int32_t kBrokenLine = -2;

// Under the guard: puts the slot at the tail; returns the slot it waits
// behind, -1 when it holds the lock now.
std::int32_t AppendToLine(LockLine *s, std::int32_t mine) {
    const std::int32_t tail = IsSlot(s->tail) && s->tail != mine ? s->tail : -1;
    s->slots[mine].ahead = tail;
    s->slots[mine].state = tail < 0 ? kHolding : kQueued;
    s->tail = mine;
    return tail;
}

// Appends a slot of this thread to the line; *ahead is the slot it waits
// behind (-1: it holds the lock now).
std::int32_t JoinLine(LockLine *s, long long deadlineNs, std::int32_t *ahead) {
    if (IsLineBroken(s)) return kJoinBroken;
    // Waits for the guard until the call's deadline (at least a short while,
    // so a zero timeout does not fail for a caller inside), but never past
    // the guard's patience: a caller that waited that long gives the line up.
    const long long now = MonotonicNs();
    const bool patienceFirst = now + kGuardPatienceNs <= deadlineNs;
    long long until = patienceFirst ? now + kGuardPatienceNs : deadlineNs;
    if (until < now + kShortHoldWaitNs) until = now + kShortHoldWaitNs;
    const int rc = Recovered(&s->guard, LockBefore(&s->guard, until));
    if (rc == ETIMEDOUT && patienceFirst) MarkBroken(s);
    if (rc != 0) return rc != ETIMEDOUT ? kJoinFailed : patienceFirst ? kJoinBroken : kJoinTimedOut;
    if (IsLineBroken(s)) {
        pthread_mutex_unlock(&s->guard);
        return kJoinBroken;
    }
    std::int32_t mine = TakeFreeSlot(s);
    if (mine < 0) {
        SweepAbandonedSlots(s);
        mine = TakeFreeSlot(s);
    }
    if (mine >= 0) {
        s->slots[mine].releasedAtNs = 0;
        *ahead = AppendToLine(s, mine);
    }
    pthread_mutex_unlock(&s->guard);
    return mine >= 0 ? mine : kJoinFull;
}

// The slot ahead has let go of its alive mutex (this thread holds it now):
// it gave the lock back, left the line, or died. Frees it and returns the
// slot to wait behind next, -1 when this thread now holds the lock.
// kBrokenLine when the line was given up (the slot ahead is let go again).
std::int32_t MoveUp(LockLine *s, std::int32_t mine, std::int32_t ahead) {
    LineSlot &gone = s->slots[ahead];
    if (!LockGuard(s)) {
        pthread_mutex_unlock(&gone.alive);
        return kBrokenLine;
    }
    if (s->slots[mine].state == kPassedOver) {
        // That slot is no longer ours to free: someone behind took our place.
        pthread_mutex_unlock(&gone.alive);
        const std::int32_t next = AppendToLine(s, mine);
        UnlockGuard(s);
        return next;
    }
    std::int32_t next = -1;
    if ((gone.state == kQueued || gone.state == kLeft) && IsSlot(gone.ahead) && gone.ahead != mine)
        next = gone.ahead; // it was still waiting: so are we, behind whoever it waited for
    s->slots[mine].ahead = next;
    if (next < 0) s->slots[mine].state = kHolding;
    gone.state = kFree;
    gone.ahead = -1;
    pthread_mutex_unlock(&gone.alive);
    UnlockGuard(s);
    return next;
}

// Leaves the line before this thread's turn; whoever waits behind moves up.
// On a broken line only the alive mutex is let go: whoever waits behind
// wakes and sees the line broken.
void LeaveLine(LockLine *s, std::int32_t mine) {
    LineSlot &slot = s->slots[mine];
    if (!LockGuard(s)) {
        pthread_mutex_unlock(&slot.alive);
        return;
    }
    if (s->tail == mine) {
        s->tail = IsSlot(slot.ahead) ? slot.ahead : -1;
        slot.state = kFree;
        slot.ahead = -1;
    } else if (slot.state == kPassedOver) {
        slot.state = kFree; // nobody waits behind it any more
    } else {
        slot.state = kLeft;
        slot.releasedAtNs = MonotonicNs();
    }
    pthread_mutex_unlock(&slot.alive);
    UnlockGuard(s);
}

void GiveBack(LockLine *s, std::int32_t mine) {
    LineSlot &slot = s->slots[mine];
    if (!LockGuard(s)) {
        pthread_mutex_unlock(&slot.alive);
        return;
    }
    if (s->tail == mine) {
        s->tail = -1;
        slot.state = kFree;
    } else {
        slot.state = kDone;
        slot.releasedAtNs = MonotonicNs();
    }
    slot.ahead = -1;
    pthread_mutex_unlock(&slot.alive);
    UnlockGuard(s);
}

// A waiter's look at the line when a while has passed: joins again if it was
// passed over; else walks the line ahead of it to the first waiter whose turn
// has come (the slot it waits behind is free). If that turn came long ago and
// nobody took it, the waiters from the one ahead of this thread up to that one
// are not running (a stopped process, or several frozen together): all of
// them are passed over and this thread takes their place. The wait before
// that grows with the number passed over, so a running waiter among them,
// which looks as often, passes over the ones ahead of it first.
// Returns the slot to wait behind next, -1 when this thread holds the lock.
// kBrokenLine when the line was given up.
std::int32_t LookAtLine(LockLine *s, std::int32_t mine, std::int32_t ahead) {
    if (!LockGuard(s)) return kBrokenLine;
    LineSlot &me = s->slots[mine];
    if (me.state == kPassedOver) {
        const std::int32_t next = AppendToLine(s, mine);
        UnlockGuard(s);
        return next;
    }
    std::int32_t waiter = ahead; // the last of the waiters walked
    long long waitersWalked = 1;
    std::int32_t turn = -1;      // the free slot that waiter was due to take over
    for (int steps = 0; steps < kLineSlots; ++steps, ++waitersWalked) {
        const LineSlot &w = s->slots[waiter];
        const std::int32_t behind = w.ahead;
        if (w.state != kQueued || !IsSlot(behind) || behind == mine) break;
        LineSlot &due = s->slots[behind];
        const int rc = pthread_mutex_trylock(&due.alive);
        if (rc == EBUSY) { // still in line or holding: walk on
            waiter = behind;
            continue;
        }
        if (rc == EOWNERDEAD) {
            // Its owner died unnoticed: the waiter's turn starts now.
            pthread_mutex_consistent(&due.alive);
            due.releasedAtNs = MonotonicNs();
            pthread_mutex_unlock(&due.alive);
        } else if (rc == 0) {
            if (due.releasedAtNs != 0 && MonotonicNs() - due.releasedAtNs >= waitersWalked * kTurnTakingNs)
                turn = behind; // keeps the alive mutex the waiter was due to take
            else
                pthread_mutex_unlock(&due.alive);
        }
        break;
    }
    if (turn < 0) {
        UnlockGuard(s);
        return ahead;
    }
    for (std::int32_t passed = ahead; passed != turn;) {
        LineSlot &p = s->slots[passed];
        const std::int32_t next = p.ahead;
        p.state = kPassedOver;
        p.ahead = -1;
        passed = next;
    }
    me.ahead = turn;
    UnlockGuard(s);
    return MoveUp(s, mine, turn); // this thread now has the alive mutex the last waiter waited for
}

int WaitInLine(LockLine *s, std::int32_t mine, std::int32_t ahead, long long deadlineNs) {
    while (ahead >= 0) {
        if (IsLineBroken(s)) {
            pthread_mutex_unlock(&s->slots[mine].alive);
            return kTurnLineBroken;
        }
        pthread_mutex_t *next = &s->slots[ahead].alive;
        const long long lookAt = MonotonicNs() + kTurnTakingNs;
        const int rc = Recovered(next, LockBefore(next, lookAt < deadlineNs ? lookAt : deadlineNs));
        if (rc == ETIMEDOUT && MonotonicNs() < deadlineNs) {
            ahead = LookAtLine(s, mine, ahead);
        } else if (rc == 0) {
            ahead = MoveUp(s, mine, ahead);
        } else {
            // EDEADLK: this thread holds the slot ahead through another handle of
            // the same name. The lock is not re-entrant: the wait runs out.
            if (rc == EDEADLK) SleepUntil(deadlineNs);
            LeaveLine(s, mine);
            return rc == ETIMEDOUT || rc == EDEADLK ? kTurnTimedOut : kTurnFailed;
        }
        if (ahead == kBrokenLine) {
            pthread_mutex_unlock(&s->slots[mine].alive);
            return kTurnLineBroken;
        }
    }
    return kTurnTaken;
}

} // namespace

long long MonotonicNs() { return NowNs(CLOCK_MONOTONIC); }

long long DeadlineAfterMs(unsigned long ms) {
    constexpr unsigned long kLongestMs = 1000UL * 60 * 60 * 24 * 365; // a year stands for "never"
    return MonotonicNs() + static_cast<long long>(ms < kLongestMs ? ms : kLongestMs) * kMsNs;
}

void SleepUntil(long long deadlineNs) {
    const timespec t = ToTimespec(deadlineNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

bool InitLockLine(LockLine *s) {
    if (!InitSharedMutex(&s->guard)) return false;
    for (LineSlot &slot : s->slots) {
        if (!InitSharedMutex(&slot.alive)) return false;
        slot.state = kFree;
        slot.ahead = -1;
        slot.releasedAtNs = 0;
    }
    s->tail = -1;
    s->broken = 0;
    return true;
}

bool IsLineBroken(const LockLine *s) { return __atomic_load_n(&s->broken, __ATOMIC_ACQUIRE) != 0; }

int TakeTurn(LockLine *line, long long deadlineNs, std::int32_t *slot) {
    std::int32_t ahead = -1;
    const std::int32_t mine = JoinLine(line, deadlineNs, &ahead);
    if (mine == kJoinTimedOut) return kTurnTimedOut;
    if (mine == kJoinFull) return kTurnLineFull;
    if (mine == kJoinBroken) return kTurnLineBroken;
    if (mine < 0) return kTurnFailed;
    const int result = WaitInLine(line, mine, ahead, deadlineNs);
    if (result == kTurnTaken) *slot = mine;
    return result;
}

void GiveTurn(LockLine *line, std::int32_t slot) { GiveBack(line, slot); }
