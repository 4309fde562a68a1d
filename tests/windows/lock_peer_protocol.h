// What the Windows lock tests and their second process (lock_peer.exe) agree
// on: the session's lock by name, and the record a peer leaves in memory the
// test shares with it.
#pragma once

#include <windows.h>

// The call lock's kernel object: a named mutex of the session.
constexpr char kSessionMutexName[] = "Event_Global_Lock_Mutex";

// One peer's call, filled in by the peer. Times are QueryPerformanceCounter
// ticks, the same clock in every process.
struct PeerRecord {
    LONG done;         // 1 once the rest is written
    LONG result;       // what the member returned
    LONGLONG start;    // just before the call
    LONGLONG end;      // just after it returned
    LONG calls;        // for the loop: calls made
    LONG failedCalls;  // for the loop: calls that did not return 1
    LONGLONG longestCall;
};

constexpr int kMaxPeers = 16;
struct PeerTable {
    PeerRecord peers[kMaxPeers];
};
