// Reads the host's choices from the environment and attaches the call lock
// when the DLL is loaded into a process. Opening or creating a named mutex is
// a kernel32 call, safe under the loader lock; so is reading the environment
// (and the one line written for a value the library does not know goes through
// the C runtime the DLL already has).
#include "library/call_lock.h"
#include "library/host_choices.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ReadHostChoices();
        AttachGlobalLock();
    }
    return TRUE;
}
