// How widely the members' calls exclude each other. The global scope is the
// user's one named call lock (call_lock.h) for every object, thread and
// process. The object scope gives each decoder state a lock of its own in this
// process, so only calls on the same state (objects that share it through
// operator=) wait for each other, with the same bounded wait.
#pragma once

#include "decoder/call_lock.h"

enum LockScope {
    LockScopeGlobal = 0,
    LockScopeObject = 1,
};

// Changes the scope while no object lives; false (nothing changed) for an
// unknown scope or while an object lives.
bool ChooseLockScope(int scope);
int CurrentLockScope();

// Reads "global" or "object". False, with *scope untouched, for anything else.
bool ParseLockScope(const char *text, int *scope);

// Every object counts itself in from before its constructor takes the lock to
// after its destructor gave it back, so the scope its calls lock under stays
// the same for its whole life.
void CountObjectIn();
void CountObjectOut();

// Counts the object out when it goes out of scope; declared before the
// destructor's CallLockScope, it runs after the lock was given back.
struct ObjectCountedOut {
    ObjectCountedOut() = default;
    ObjectCountedOut(const ObjectCountedOut &) = delete;
    ObjectCountedOut &operator=(const ObjectCountedOut &) = delete;
    ~ObjectCountedOut() { CountObjectOut(); }
};

// Takes the lock of the scope for the state that stateKey names (the decoder
// context, or the object itself while it has none) and gives it back exactly
// once on every path.
class CallLockScope {
public:
    explicit CallLockScope(const void *stateKey);
    ~CallLockScope();
    CallLockScope(const CallLockScope &) = delete;
    CallLockScope &operator=(const CallLockScope &) = delete;
    bool Held() const { return m_bHeld; }

private:
    const void *m_pStateKey; // null when the global lock is used
    bool m_bHeld;
};
