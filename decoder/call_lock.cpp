#include "decoder/call_lock.h"

#include <chrono>
#include <mutex>

NamedLock *g_hGlobalLock = nullptr;
const char kCallLockName[] = "Event_Global_Lock";

namespace {

// Used only when the named lock does not exist in this process, so members
// still never run at the same time within it.
std::timed_mutex g_processLock;

} // namespace

void AttachGlobalLock() {
    g_hGlobalLock = OpenNamedLock(kCallLockName);
}

bool TakeCallLock() {
    if (!g_hGlobalLock)
        return g_processLock.try_lock_for(std::chrono::milliseconds(kCallLockTimeoutMs));
    return TakeNamedLock(g_hGlobalLock, kCallLockTimeoutMs) == kNamedLockTaken;
}

void GiveCallLock() {
    if (!g_hGlobalLock) {
        g_processLock.unlock();
        return;
    }
    GiveNamedLock(g_hGlobalLock);
}
