// The line of one named lock: threads of every process on the lock wait in it
// first come, first served, in memory all of them share (named_lock_posix.cpp
// finds and checks that memory; this file knows only the line inside it).
#pragma once

#include <cstdint>

#include <pthread.h>

constexpr int kLineSlots = 1024; // threads in line at once, over all processes
constexpr long long kMsNs = 1000000LL;
// Least wait for a mutex that is held only for a few steps: a zero timeout
// must not fail because another thread is inside.
constexpr long long kShortHoldWaitNs = 100000000LL;
// Longest wait for the line's guard, which is held for a few stores: a holder
// that has not let go by then is stopped (SIGSTOP, a debugger) or frozen.
constexpr long long kGuardPatienceNs = 250000000LL;

struct LineSlot {
    pthread_mutex_t alive;
    std::uint32_t state;
    std::int32_t ahead;     // the slot this one waits behind, -1 for none
    long long releasedAtNs; // when it was given back or left (monotonic)
};

struct LockLine {
    pthread_mutex_t guard; // over tail and every slot's state and ahead
    std::int32_t tail;     // the last slot in line, -1 when the line is empty
    // Set (never cleared) once a caller could not have the guard for
    // kGuardPatienceNs: its holder does not run. Everyone leaves the line and
    // the lock's directory gets a new one.
    std::uint32_t broken;
    LineSlot slots[kLineSlots];
};

// Makes an empty line in freshly shared memory; false if its process-shared
// mutexes cannot be made.
bool InitLockLine(LockLine *line);

enum { kTurnTaken = 1, kTurnTimedOut = 0, kTurnFailed = -1, kTurnLineFull = 2, kTurnLineBroken = 3 };

// Joins the line and waits until this thread's turn has come or the deadline
// (monotonic) has passed: kTurnTaken with *slot the slot to give back,
// kTurnTimedOut, kTurnFailed; kTurnLineFull when every slot is taken (at
// once, without waiting), kTurnLineBroken when the line was given up (this
// thread is out of it).
int TakeTurn(LockLine *line, long long deadlineNs, std::int32_t *slot);

// Gives back the turn held through slot: the next one in line has it now.
// Waits for the guard at most kGuardPatienceNs.
void GiveTurn(LockLine *line, std::int32_t slot);

bool IsLineBroken(const LockLine *line);

// Time on the monotonic clock, in nanoseconds, and the waits measured on it.
long long MonotonicNs();
long long DeadlineAfterMs(unsigned long ms);
void SleepUntil(long long deadlineNs);
