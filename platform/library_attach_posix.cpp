// The shared object's counterpart of DLL_PROCESS_ATTACH: reads the host's
// choices from the environment and attaches the call lock when the library is
// loaded.
#include "library/call_lock.h"
#include "library/host_choices.h"

__attribute__((constructor)) static void AttachOnLoad() {
    ReadHostChoices();
    AttachGlobalLock();
}
