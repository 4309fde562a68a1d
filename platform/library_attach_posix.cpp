// The shared object's counterpart of DLL_PROCESS_ATTACH: attaches the call
// lock when the library is loaded.
#include "decoder/call_lock.h"

__attribute__((constructor)) static void AttachOnLoad() { AttachGlobalLock(); }
