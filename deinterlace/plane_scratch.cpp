#include <cstring>

#include <hwy/aligned_allocator.h>

#include "deinterlace/plane_ops.h"

namespace planeops {

int ReservePlaneScratch(PlaneScratch *scratch, size_t bytes) {
    if (!scratch) return kPlaneNullPtr;
    if (bytes <= scratch->capacity && scratch->data) return kPlaneOk;
    if (scratch->fixed) return kPlaneNoMemory;
    // Vector loads in the scratch rows want 64-byte alignment, and whole
    // multiples of it. Highway's allocator gives it on every platform (C11's
    // aligned_alloc is missing from the Windows C runtime).
    const size_t rounded = (bytes + 63) & ~size_t(63);
    if (rounded < bytes) return kPlaneNoMemory;
    hwy::FreeAlignedBytes(scratch->data, nullptr, nullptr);
    scratch->data = nullptr;
    scratch->capacity = 0;
    auto *data = static_cast<unsigned char *>(hwy::AllocateAlignedBytes(rounded, nullptr, nullptr));
    if (!data) return kPlaneNoMemory;
    // Margins of the rows are read by vector loops before they are ever written;
    // zeroing keeps those lanes defined.
    std::memset(data, 0, rounded);
    scratch->data = data;
    scratch->capacity = rounded;
    return kPlaneOk;
}

void ReleasePlaneScratch(PlaneScratch *scratch) {
    if (!scratch) return;
    if (!scratch->fixed) hwy::FreeAlignedBytes(scratch->data, nullptr, nullptr);
    scratch->data = nullptr;
    scratch->capacity = 0;
}

}  // namespace planeops
