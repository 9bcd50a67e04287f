/*
 * Gives the simulation its time and its waits. A thread calls WaitLocked with a condition and a
 * deadline; while blocked it stands as a Waiter in a shared list, which SettleLocked goes through
 * whenever the world changes or a thread waits or ends. In virtual mode the count of running
 * participants decides when time may jump. The clock's shared state is guarded by WorldMutex, and
 * waits of threads in an explorer run are handed to the explorer instead.
 */
#include "testbed/sim/sim_clock.h"

#include "platform/clock.h"

#include <chrono>
#include <condition_variable>
#include <list>

#include "testbed/sim/sim_internal.h"

namespace sim {
namespace {

// Lives on the waiting thread's stack in WaitLocked; the listed pointer stays good because that
// thread takes it off the list before going on.
struct Waiter {
    const std::function<bool()>* ready;
    const std::function<uint64_t()>* deadline;
    bool participant;
    bool woken;
};

std::condition_variable& WorldCondition()
{
    static std::condition_variable condition;
    return condition;
}

const std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();

bool virtualMode = false;
uint64_t virtualNow = 0;
int running = 0; // threads taking part that are not waiting
std::list<Waiter*> waiters;
thread_local bool isParticipant = false;

uint64_t RealNow()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart).count());
}

void Wake(Waiter* w)
{
    w->woken = true;
    if (w->participant)
        ++running;
}

// Wakes whoever can go on. In virtual mode, once nobody runs, time jumps to
// the earliest deadline. Waking counts a thread as running at once, so that
// time cannot move on again before it has had its turn.
void SettleLocked()
{
    bool any = false;
    for (Waiter* w : waiters)
        if (!w->woken && (*w->ready)()) {
            Wake(w);
            any = true;
        }
    // With virtualNow at 1000 and deadlines 1050 and 1200, next becomes 1050 and only the first
    // waiter times out; the second stays until nobody runs again.
    if (virtualMode && running == 0 && !any) {
        uint64_t next = kForever;
        for (Waiter* w : waiters)
            if (!w->woken) {
                uint64_t d = (*w->deadline)();
                if (d < next)
                    next = d;
            }
        if (next != kForever) {
            if (next > virtualNow)
                virtualNow = next;
            // Conditions are asked again because they may depend on the time that has just moved.
            for (Waiter* w : waiters)
                if (!w->woken && ((*w->deadline)() <= virtualNow || (*w->ready)()))
                    Wake(w);
        }
    }
    WorldCondition().notify_all();
}

} // namespace

std::mutex& WorldMutex()
{
    static std::mutex mutex;
    return mutex;
}

// For callers that hold WorldMutex. The mutex is not recursive, so conditions and deadlines, which
// run under it, must use this and not NowMs.
uint64_t NowLocked()
{
    if (ExploreActiveLocked())
        return ExploreNowLocked();
    return virtualMode ? virtualNow : RealNow();
}

uint64_t NowMs()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return NowLocked();
}

void WorldChangedLocked()
{
    SettleLocked();
}

bool WaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                const std::function<uint64_t()>& deadline)
{
    if (ExploringLocked())
        return ExploreWaitLocked(lock, ready, deadline);
    for (;;) {
        // Asked before the deadline, so a condition that holds at the very deadline counts as met.
        // It is asked again after a wake-up, since another thread may have had the lock first and
        // undone it.
        if (ready())
            return true;
        uint64_t until = deadline();
        if (until <= NowLocked())
            return false;
        Waiter self{&ready, &deadline, isParticipant && virtualMode, false};
        waiters.push_back(&self);
        if (self.participant)
            --running;
        // If this was the last running participant, the call itself moves time on and may wake
        // this very waiter, which then skips the loop below.
        SettleLocked();
        while (!self.woken) {
            if (virtualMode) {
                WorldCondition().wait(lock);
            } else if (until == kForever) {
                WorldCondition().wait(lock);
                self.woken = self.woken || ready();
            } else {
                uint64_t now = RealNow();
                if (now >= until)
                    break;
                WorldCondition().wait_for(lock, std::chrono::milliseconds(until - now));
                // The deadline may have moved during the wait, so it is read afresh.
                until = deadline();
                self.woken = self.woken || ready() || RealNow() >= until;
            }
        }
        waiters.remove(&self);
        // A participant woken by SettleLocked was counted running again there.
        if (self.participant && !self.woken)
            ++running;
    }
}

void ThreadStartingLocked()
{
    if (virtualMode)
        ++running;
}

void ThreadEndedLocked()
{
    if (virtualMode && isParticipant)
        --running;
    isParticipant = false;
    SettleLocked();
}

// Called on the new thread before it runs anything.
void MarkThreadParticipantLocked(bool participant)
{
    isParticipant = participant;
}

bool VirtualModeLocked()
{
    return virtualMode;
}

bool ParticipantLocked()
{
    return virtualMode && isParticipant;
}

// Starts from the real time, so that the clock does not jump back, with the creating thread as the
// one running participant.
VirtualClock::VirtualClock()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    virtualMode = true;
    virtualNow = RealNow();
    running = 1;
    isParticipant = true;
}

VirtualClock::~VirtualClock()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    virtualMode = false;
    running = 0;
    isParticipant = false;
    SettleLocked();
}

} // namespace sim

double PlatformClockMs()
{
    return double(sim::NowMs());
}
