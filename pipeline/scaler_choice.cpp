/*
 * Holds the process-wide scaler choice in one atomic and answers lookups by value or by name from
 * a single table.
 */
#include "pipeline/scaler_choice.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_scaler{ScalerFastBilinear};

struct ScalerName {
    const char *name;
    int scaler;
    int swsFlags;
};

const ScalerName kScalers[] = {
    {"fast-bilinear", ScalerFastBilinear, SWS_FAST_BILINEAR},
    {"bilinear", ScalerBilinear, SWS_BILINEAR},
    {"bicubic", ScalerBicubic, SWS_BICUBIC},
};

} // namespace

bool ChooseScaler(int scaler) {
    for (const ScalerName &s : kScalers) {
        if (s.scaler != scaler) continue;
        // Stored only once a table row has matched, so the value CurrentScaler() returns is one
        // SwsFlagsOfScaler() can find.
        g_scaler.store(scaler);
        return true;
    }
    return false;
}

int CurrentScaler() { return g_scaler.load(); }

int SwsFlagsOfScaler(int scaler) {
    for (const ScalerName &s : kScalers)
        if (s.scaler == scaler) return s.swsFlags;
    // A value outside the table gets the flag of the initial choice, with no sign of it to the
    // caller.
    return SWS_FAST_BILINEAR;
}

bool ParseScaler(const char *text, int *scaler) {
    if (!text) return false;
    for (const ScalerName &s : kScalers) {
        if (std::strcmp(text, s.name) != 0) continue;
        *scaler = s.scaler;
        return true;
    }
    return false;
}
