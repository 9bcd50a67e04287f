// Shared by the simulated platform's files: one lock for the whole simulated
// world, and the wait that every blocking call goes through.
#pragma once
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>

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

namespace sim {
// The schedule explorer (sim_explore.cpp). A run is on; the calling thread is
// one of its threads.
bool ExploreActiveLocked();
bool ExploringLocked();
uint64_t ExploreNowLocked();
// The explorer's form of WaitLocked, and a switch point.
bool ExploreWaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                       const std::function<uint64_t()>& deadline);
void ExploreSwitchLocked(std::unique_lock<std::mutex>& lock, const char* what);
// A switch point from a call that takes the world's lock itself afterwards.
void SwitchPoint(const char* what);
void ExploreNoteLocked(const std::string& what);
// A new thread of the run, made by PlatformThreadStart; the thread itself
// then waits for its first turn, and says when it has ended or was ended.
struct ExploreThread;
ExploreThread* ExploreAddThreadLocked();
void ExploreFirstTurnLocked(std::unique_lock<std::mutex>& lock, ExploreThread* thread);
void ExploreThreadEndedLocked();
void ExploreThreadTerminatedLocked(ExploreThread* thread);
} // namespace sim

namespace sim {
// Waits while another thread holds the loader lock (sim_thread.cpp). A
// thread's first step and exit need it, and so do the system's calls that
// may load a library: SetupAPI's enumeration, hid.dll's queries, naming a
// module. LoaderCall is that call's switch point and wait.
void NeedLoaderLockLocked(std::unique_lock<std::mutex>& lock);
void LoaderCall(const char* what);
} // namespace sim
