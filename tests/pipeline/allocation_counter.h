// Counts the heap allocations the test process makes between Start and Stop:
// every malloc, calloc, realloc and aligned allocation (av_malloc and
// operator new among them), from any library.
#pragma once

namespace vtest {

void StartCountingAllocations();
// Allocations since the last StartCountingAllocations.
long StopCountingAllocations();

} // namespace vtest
