/*
 * Replaces the program's global operator new and delete so that one chosen allocation can throw
 * std::bad_alloc, and counts the allocations still live. An arming call stores its condition first
 * and the mode last; later allocations read the mode, test the condition in Hits, and the one that
 * swaps the mode back to kNone throws. The others pass to the next definition of the operator,
 * found with dlsym.
 */
#include "tests/support/alloc_fault.h"

#include <dlfcn.h>

#include <atomic>
#include <new>
#include <thread>

#include "testbed/sim/sim_lock.h"

namespace {

enum Mode { kNone, kThisThread, kAnyThread, kUnderLock };

// Armed state, read by every allocation of every thread.
std::atomic<int> mode{kNone};
std::atomic<const PlatformLock*> armedLock{nullptr};
std::atomic<size_t> armedMinBytes{0};
std::atomic<std::thread::id> armedThread{};

std::atomic<long> liveAllocations{0};

typedef void* (*NewFunction)(size_t);
typedef void (*DeleteFunction)(void*);

// The operator new this program would have had, the sanitizers' included,
// so that their checks of new and delete stay whole.
NewFunction NextNew()
{
    static NewFunction next = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, sizeof(size_t) == 8 ? "_Znwm" : "_Znwj"));
    return next;
}

DeleteFunction NextDelete()
{
    static DeleteFunction next = reinterpret_cast<DeleteFunction>(dlsym(RTLD_NEXT, "_ZdlPv"));
    return next;
}

bool Hits(size_t size)
{
    switch (mode.load(std::memory_order_acquire)) {
    case kThisThread:
        return armedThread.load() == std::this_thread::get_id() && size >= armedMinBytes.load();
    case kAnyThread:
        return size >= armedMinBytes.load();
    case kUnderLock: {
        const PlatformLock* lock = armedLock.load();
        // The size is not looked at in this mode, so a minimum left from an earlier arming has no
        // effect.
        return lock && sim::HeldByCallingThread(*lock);
    }
    default:
        return false;
    }
}

} // namespace

void FailNextAllocationOnThisThread(size_t minBytes)
{
    armedThread = std::this_thread::get_id();
    armedMinBytes = minBytes;
    // The release store pairs with the acquire load in operator new: a thread that sees this mode
    // also sees the thread id and size stored before it.
    mode.store(kThisThread, std::memory_order_release);
}

void FailNextAllocationOnAnyThread(size_t minBytes)
{
    armedMinBytes = minBytes;
    mode.store(kAnyThread, std::memory_order_release);
}

void FailNextAllocationUnder(const PlatformLock& lock)
{
    armedLock = &lock;
    mode.store(kUnderLock, std::memory_order_release);
}

bool AllocationFailureArmed()
{
    return mode.load() != kNone;
}

void DisarmAllocationFailure()
{
    mode.store(kNone);
}

void* operator new(size_t size)
{
    int armed = mode.load(std::memory_order_acquire);
    // When several threads match at once, the exchange lets one of them take the failure and the
    // others allocate normally. The mode is already kNone at the throw, so a retry can succeed.
    if (armed != kNone && Hits(size) && mode.compare_exchange_strong(armed, kNone))
        throw std::bad_alloc();
    void* p = NextNew()(size);
    liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    NextDelete()(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

long LiveAllocations()
{
    return liveAllocations.load();
}
