// How widely the members' calls exclude each other. The global scope is the
// user's one named call lock (call_lock.h) for every object, thread and
// process. The object scope gives each object and each decoder state a lock
// of its own in this process, so only calls on the same object or the same
// state (objects that share it through operator=) wait for each other, with
// the same bounded wait.
#pragma once

#include "library/call_lock.h"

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

struct DecodeContext;

// Takes the lock of the scope for one call on the object self and gives it
// back exactly once on every path. In the global scope that is the user's
// named lock. In the object scope it is the object's own lock and then, if the
// object has a decoder state, the state's lock: the first keeps two calls on
// one object apart even while the state is being made, the second keeps apart
// the objects that share the state through operator=. *stateSlot is read only
// once the object's own lock is held; both waits end at one deadline 15000 ms
// after the call began, and no thread holding a state's lock ever waits for an
// object's, so the two cannot deadlock.
class CallLockScope {
public:
    CallLockScope(const void *self, DecodeContext *const *stateSlot);
    ~CallLockScope();
    CallLockScope(const CallLockScope &) = delete;
    CallLockScope &operator=(const CallLockScope &) = delete;
    bool Held() const { return m_bHeld; }

private:
    bool m_bGlobal;
    const void *m_pObjectKey; // object scope: the object's lock, when held
    const void *m_pStateKey;  // object scope: the state's lock, when held
    bool m_bHeld;
};
