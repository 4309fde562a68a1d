// Attaches the call lock when the DLL is loaded into a process. Opening or
// creating a named mutex is a kernel32 call, safe under the loader lock.
#include "decoder/call_lock.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) AttachGlobalLock();
    return TRUE;
}
