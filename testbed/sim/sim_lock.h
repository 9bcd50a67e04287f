// What the simulated lock tells tests beyond platform/lock.h.
#pragma once
#include "platform/lock.h"

namespace sim {

// Whether the calling thread has entered `lock` and not yet left it. Takes no
// lock and allocates nothing, so an allocator may call it.
bool HeldByCallingThread(const PlatformLock& lock);

} // namespace sim
