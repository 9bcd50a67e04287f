// The lock of the simulated platform. Virtual time must not move while a
// thread of the clock waits for a holder that runs on real time (a host
// thread of a test), but must move while the holder itself pauses on the
// clock (Disconnect holds a lock while it polls the comm thread).
#include <new>
#include <thread>

#include "platform/lock.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_internal.h"
#include "testbed/sim/sim_lock.h"

namespace {

// The locks the calling thread holds, innermost last; no lock of the plug-in
// nests deeper than this.
const int kMaxHeld = 8;
thread_local const PlatformLock* held[kMaxHeld];
thread_local int heldCount = 0;

struct SimLock { // guarded by the world mutex
    bool held = false;
    bool holderKeepsTheClock = false;
};

SimLock& Of(unsigned char* storage)
{
    return *reinterpret_cast<SimLock*>(storage);
}

} // namespace

static_assert(sizeof(SimLock) <= 64, "PlatformLock storage too small");

PlatformLock::PlatformLock()
{
    new (storage) SimLock;
}

PlatformLock::~PlatformLock()
{
    Of(storage).~SimLock();
}

void PlatformLock::Enter()
{
    SimLock& lock = Of(storage);
    std::unique_lock<std::mutex> world(sim::WorldMutex());
    if (sim::ExploringLocked())
        sim::ExploreSwitchLocked(world, "lock");
    while (lock.held) {
        if (!sim::VirtualModeLocked()) {
            sim::WaitLocked(
                world, [&lock] { return !lock.held; }, [] { return sim::kForever; });
        } else if (lock.holderKeepsTheClock) {
            sim::WaitLocked(
                world, [&lock] { return !lock.held || !lock.holderKeepsTheClock; }, [] { return sim::kForever; });
        } else {
            // Held for a moment by a thread outside the clock: wait as if running.
            world.unlock();
            std::this_thread::yield();
            world.lock();
        }
    }
    lock.held = true;
    lock.holderKeepsTheClock = sim::ParticipantLocked();
    if (heldCount < kMaxHeld)
        held[heldCount++] = this;
}

void PlatformLock::Leave()
{
    for (int i = heldCount - 1; i >= 0; --i) {
        if (held[i] == this) {
            for (int j = i; j + 1 < heldCount; ++j)
                held[j] = held[j + 1];
            --heldCount;
            break;
        }
    }
    std::lock_guard<std::mutex> world(sim::WorldMutex());
    Of(storage).held = false;
    sim::WorldChangedLocked();
}

namespace sim {

bool HeldByCallingThread(const PlatformLock& lock)
{
    for (int i = 0; i < heldCount; ++i)
        if (held[i] == &lock)
            return true;
    return false;
}

} // namespace sim
