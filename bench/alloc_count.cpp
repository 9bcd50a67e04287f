/*
 * Replaces the global operator new and delete with forms built on malloc and free, and adds one to
 * a shared atomic counter for each request. HeapAllocations reads that counter, which is never
 * reset, so a caller reads it before and after a stretch of work and subtracts.
 */
#include "bench/alloc_count.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};

// A size of zero asks for one byte, because malloc(0) may return null, which would be taken here
// for exhausted memory.
void* Allocate(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* AllocateNoThrow(size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(size ? size : 1);
}

} // namespace

uint64_t HeapAllocations()
{
    return allocations.load(std::memory_order_relaxed);
}

void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete[](void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    free(p);
}
