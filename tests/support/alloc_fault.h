// Allocation failures on demand: the unit test program replaces operator new,
// so that a chosen allocation throws std::bad_alloc as when memory runs out.
// One failure is armed at a time; it is spent by the allocation it hits.
#pragma once
#include <stddef.h>

#include "platform/lock.h"

// The next allocation of at least minBytes made by the calling thread.
void FailNextAllocationOnThisThread(size_t minBytes = 0);
// The next allocation of at least minBytes made by any thread.
void FailNextAllocationOnAnyThread(size_t minBytes);
// The next allocation made by any thread while it holds `lock`.
void FailNextAllocationUnder(const PlatformLock& lock);
// Whether an armed failure is still waiting for its allocation.
bool AllocationFailureArmed();
void DisarmAllocationFailure();

// Allocations made through operator new and not yet given back through
// operator delete, by every thread.
long LiveAllocations();
