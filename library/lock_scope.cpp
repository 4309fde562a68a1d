#include "library/lock_scope.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The scope in the lowest bit, the number of living objects above it: one
// word, so a change of scope and the first object's birth cannot interleave.
std::atomic<unsigned> g_lockScopeState{LockScopeGlobal};
constexpr unsigned kScopeBit = 1;
constexpr unsigned kOneObject = 2;

// The lock of one key (an object or a decoder state) in the object scope.
// Records live while a call holds or waits for their key; then they go to the
// spare list for the next key, so steady decoding allocates nothing.
//
// Waiters queue in the order they came and the lock is handed to the first of
// them when it is given back: a thread that gives it back and asks again at
// once goes behind those already waiting instead of taking it before they
// wake, which would starve them (a woken thread needs the guard first).
struct StateWaiter {
    bool granted = false;
    std::condition_variable wake;
    StateWaiter *next = nullptr;
};

struct StateLock {
    const void *key;
    int users; // the holder and the waiters
    bool held;
    StateWaiter *first; // the line, oldest first
    StateWaiter *last;
    StateLock *next;
};

// Guards both lists and every record's fields, for a few stores at a time;
// the wait itself is on the waiter's own condition variable, so a call holding
// one key's lock never blocks calls on another.
std::mutex g_stateLocksMutex;
StateLock *g_activeStateLocks = nullptr;
StateLock *g_spareStateLocks = nullptr;

StateLock *FindStateLock(const void *key) {
    for (StateLock *s = g_activeStateLocks; s; s = s->next)
        if (s->key == key) return s;
    return nullptr;
}

// Null only when no record could be allocated; the call then returns as if its
// wait had run out.
StateLock *JoinStateLock(const void *key) {
    StateLock *s = FindStateLock(key);
    if (!s) {
        s = g_spareStateLocks;
        if (s)
            g_spareStateLocks = s->next;
        else
            s = new (std::nothrow) StateLock{};
        if (!s) return nullptr;
        s->key = key;
        s->users = 0;
        s->held = false;
        s->first = s->last = nullptr;
        s->next = g_activeStateLocks;
        g_activeStateLocks = s;
    }
    ++s->users;
    return s;
}

void LeaveStateLock(StateLock *s) {
    if (--s->users > 0) return;
    StateLock **link = &g_activeStateLocks;
    while (*link != s) link = &(*link)->next;
    *link = s->next;
    s->next = g_spareStateLocks;
    g_spareStateLocks = s;
}

void Enqueue(StateLock *s, StateWaiter *w) {
    if (s->last)
        s->last->next = w;
    else
        s->first = w;
    s->last = w;
}

void Unlink(StateLock *s, StateWaiter *w) {
    StateWaiter *before = nullptr;
    for (StateWaiter *it = s->first; it && it != w; it = it->next) before = it;
    (before ? before->next : s->first) = w->next;
    if (s->last == w) s->last = before;
}

using Deadline = std::chrono::steady_clock::time_point;

bool TakeStateLock(const void *key, Deadline deadline) {
    std::unique_lock<std::mutex> guard(g_stateLocksMutex);
    StateLock *s = JoinStateLock(key);
    if (!s) return false;
    if (!s->held && !s->first) {
        s->held = true;
        return true;
    }
    StateWaiter me;
    Enqueue(s, &me);
    if (me.wake.wait_until(guard, deadline, [&me] { return me.granted; })) return true;
    // Timed out and not handed the lock: leave the line.
    Unlink(s, &me);
    LeaveStateLock(s);
    return false;
}

void GiveStateLock(const void *key) {
    std::lock_guard<std::mutex> guard(g_stateLocksMutex);
    StateLock *s = FindStateLock(key);
    if (!s) return;
    if (StateWaiter *w = s->first) {
        // Handed over: the lock stays held, now by the first in line.
        s->first = w->next;
        if (!s->first) s->last = nullptr;
        w->granted = true;
        w->wake.notify_one();
    } else {
        s->held = false;
    }
    LeaveStateLock(s);
}

} // namespace

bool ChooseLockScope(int scope) {
    if (scope != LockScopeGlobal && scope != LockScopeObject) return false;
    unsigned state = g_lockScopeState.load();
    do {
        if (state >= kOneObject) return false;
    } while (!g_lockScopeState.compare_exchange_weak(state, unsigned(scope)));
    return true;
}

int CurrentLockScope() {
    return int(g_lockScopeState.load() & kScopeBit);
}

bool ParseLockScope(const char *text, int *scope) {
    if (!text) return false;
    if (std::strcmp(text, "global") == 0)
        *scope = LockScopeGlobal;
    else if (std::strcmp(text, "object") == 0)
        *scope = LockScopeObject;
    else
        return false;
    return true;
}

void CountObjectIn() {
    g_lockScopeState.fetch_add(kOneObject);
}

void CountObjectOut() {
    g_lockScopeState.fetch_sub(kOneObject);
}

CallLockScope::CallLockScope(const void *self, DecodeContext *const *stateSlot)
    : m_bGlobal(CurrentLockScope() == LockScopeGlobal), m_pObjectKey(nullptr),
      m_pStateKey(nullptr), m_bHeld(false) {
    if (m_bGlobal) {
        m_bHeld = TakeCallLock();
        return;
    }
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallLockTimeoutMs);
    if (!TakeStateLock(self, deadline)) return;
    m_pObjectKey = self;
    const void *state = *stateSlot;
    if (state) {
        if (!TakeStateLock(state, deadline)) {
            GiveStateLock(self);
            m_pObjectKey = nullptr;
            return;
        }
        m_pStateKey = state;
    }
    m_bHeld = true;
}

CallLockScope::~CallLockScope() {
    if (!m_bHeld) return;
    if (m_bGlobal) {
        GiveCallLock();
        return;
    }
    if (m_pStateKey) GiveStateLock(m_pStateKey);
    GiveStateLock(m_pObjectKey);
}
