// The shared object's counterpart of DLL_PROCESS_ATTACH: reads the host's
// choices from the environment and attaches the call lock when the library is
// loaded.
#include "decoder/call_lock.h"
#include "decoder/host_choices.h"

__attribute__((constructor)) static void AttachOnLoad() {
    ReadHostChoices();
    AttachGlobalLock();
}
