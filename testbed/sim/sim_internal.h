// Shared by the simulated platform's files: one lock for the whole simulated
// world, and the wait that every blocking call goes through.
#pragma once
#include <stdint.h>

#include <functional>
#include <mutex>

namespace sim {

std::mutex& WorldMutex();

// Blocks until ready() holds or the clock reaches deadline(), both evaluated
// under the world lock (held by the caller through `lock`). deadline() may
// change as the world changes (a queued report that becomes due). Returns
// ready() at the end.
bool WaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                const std::function<uint64_t()>& deadline);

// Call after changing the world under the lock, so that waiters see it.
void WorldChangedLocked();

uint64_t NowLocked();

// Thread bookkeeping of the virtual clock.
void ThreadStartingLocked();
void ThreadEndedLocked();

} // namespace sim

namespace sim {
// On a new thread, before it runs anything: whether it takes part in the virtual clock.
void MarkThreadParticipantLocked(bool participant);
bool VirtualModeLocked();
// The calling thread keeps the virtual clock (a thread started through
// PlatformThreadStart, or the one that made the clock virtual).
bool ParticipantLocked();
} // namespace sim
