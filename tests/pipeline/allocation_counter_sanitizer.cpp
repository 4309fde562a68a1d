// The allocation counter under the sanitizers, which own the allocation
// functions: their allocator calls a hook for every allocation.
#include "tests/pipeline/allocation_counter.h"

#include <atomic>
#include <cstddef>

// From the sanitizers' runtime (declared in <sanitizer/allocator_interface.h>,
// which not every compiler ships).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void *, size_t),
                                                         void (*onFree)(const volatile void *));

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void OnAllocation(const volatile void *, size_t) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void OnFree(const volatile void *) {}

const int g_installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree);

} // namespace

namespace vtest {

void StartCountingAllocations() {
    (void)g_installed;
    g_allocations = 0;
    g_counting = true;
}

long StopCountingAllocations() {
    g_counting = false;
    return g_allocations.load();
}

} // namespace vtest
