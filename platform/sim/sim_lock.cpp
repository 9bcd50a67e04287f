// The lock of the simulated platform: a plain mutex.
#include <mutex>
#include <new>

#include "platform/lock.h"

static_assert(sizeof(std::mutex) <= 64, "PlatformLock storage too small");

PlatformLock::PlatformLock()
{
    // Placement new takes no memory of its own, so the destructor ends the mutex by hand.
    new (storage) std::mutex;
}

PlatformLock::~PlatformLock()
{
    reinterpret_cast<std::mutex*>(storage)->~mutex();
}

// Not recursive: a thread holding the lock must not enter again.
void PlatformLock::Enter()
{
    reinterpret_cast<std::mutex*>(storage)->lock();
}

void PlatformLock::Leave()
{
    reinterpret_cast<std::mutex*>(storage)->unlock();
}
