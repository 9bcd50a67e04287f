// Counts the heap allocations of the whole process through operator new,
// which the benchmark program replaces; the logic allocates only through it.
#pragma once
#include <stdint.h>

uint64_t HeapAllocations();
