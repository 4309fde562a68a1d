#include "decoder/call_lock.h"

#include "decoder/host_choices.h"

#include <chrono>
#include <mutex>

HANDLE g_hGlobalLock = nullptr;
const char kCallLockName[] = "Event_Global_Lock";

namespace {

// Used only when the named lock does not exist in this process, so members
// still never run at the same time within it.
std::timed_mutex g_processLock;

} // namespace

void AttachGlobalLock() {
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, 0, kCallLockName);
    if (!h) h = CreateEventA(nullptr, 0, 1, kCallLockName);
    g_hGlobalLock = h;
}

bool TakeCallLock() {
    if (!g_hGlobalLock)
        return g_processLock.try_lock_for(std::chrono::milliseconds(kCallLockTimeoutMs));
    return WaitForSingleObject(g_hGlobalLock, kCallLockTimeoutMs) == WAIT_OBJECT_0;
}

void GiveCallLock() {
    if (!g_hGlobalLock) {
        g_processLock.unlock();
        return;
    }
    SetEvent(g_hGlobalLock);
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ReadHostChoices();
        AttachGlobalLock();
    }
    return TRUE;
}
#else
// The shared object's counterpart of DLL_PROCESS_ATTACH.
__attribute__((constructor)) static void AttachOnLoad() {
    ReadHostChoices();
    AttachGlobalLock();
}
#endif
