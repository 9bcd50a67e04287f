// Threads and pauses of the simulated platform.
#include <dlfcn.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/thread.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_internal.h"

namespace {

struct SimThread {
    std::thread thread;
    unsigned long id = 0;
    bool ended = false;
    bool released = false; // given up by PlatformThreadRelease: the thread deletes this
    // Ended from outside: gone for PlatformThreadGone, held at its next pause
    // until let go, so that it does nothing more meanwhile.
    bool terminated = false;
    bool held = false;
    bool startHeld = false; // waits before its first step until let go
};

// The threads started here that have not ended, by identity.
std::set<SimThread*> liveThreads;
thread_local SimThread* currentThread = nullptr;

unsigned long IdOf(const std::thread::id& id)
{
    return static_cast<unsigned long>(std::hash<std::thread::id>()(id));
}

// A thread ended from outside does nothing more until let go.
void HoldIfTerminatedLocked(std::unique_lock<std::mutex>& lock, SimThread* self)
{
    if (!self || !self->terminated)
        return;
    self->held = true;
    sim::WorldChangedLocked();
    sim::WaitLocked(
        lock, [self] { return !self->terminated; }, [] { return sim::kForever; });
    self->held = false;
}

int failThreadCreations = 0;
int runningThreads = 0;
int threadHandles = 0;
uint64_t exitDelayMs = 0;
bool holdStarts = false;

} // namespace

namespace sim {

void FailThreadCreations(int count)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    failThreadCreations = count;
}

int RunningThreads()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return runningThreads;
}

int ThreadHandles()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return threadHandles;
}

void DelayThreadExits(uint64_t ms)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    exitDelayMs = ms;
}

void HoldThreadStarts(bool hold)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    holdStarts = hold;
}

void LetHeldThreadsStart()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    for (SimThread* t : liveThreads)
        t->startHeld = false;
    WorldChangedLocked();
}

void TerminateThreads()
{
    std::unique_lock<std::mutex> lock(WorldMutex());
    for (SimThread* t : liveThreads)
        if (t != currentThread)
            t->terminated = true;
    WorldChangedLocked();
    WaitLocked(
        lock,
        [] {
            for (SimThread* t : liveThreads)
                if (t->terminated && !t->held)
                    return false;
            return true;
        },
        [] { return kForever; });
}

void ResumeTerminatedThreads()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    for (SimThread* t : liveThreads)
        t->terminated = false;
    WorldChangedLocked();
}

} // namespace sim

PlatformThread PlatformThreadStart(PlatformThreadFunction fn, void* parameter)
{
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    if (failThreadCreations > 0) {
        --failThreadCreations;
        return nullptr;
    }
    // As on Win32, the thread keeps the module that holds fn loaded. This
    // code lives in the simulation's own library, so it may close it last.
    void* module = nullptr;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(fn), &info) && info.dli_fname)
        module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    SimThread* t = new SimThread;
    bool participant = sim::VirtualModeLocked();
    // Counted as running before it starts, so the virtual clock waits for it.
    sim::ThreadStartingLocked();
    ++runningThreads;
    ++threadHandles;
    t->thread = std::thread([t, fn, parameter, participant, module] {
        {
            std::unique_lock<std::mutex> world(sim::WorldMutex());
            sim::MarkThreadParticipantLocked(participant);
            currentThread = t;
            sim::WaitLocked(
                world, [t] { return !t->startHeld || t->terminated; }, [] { return sim::kForever; });
            HoldIfTerminatedLocked(world, t); // ended before its first step
        }
        fn(parameter);
        bool released;
        {
            std::unique_lock<std::mutex> world(sim::WorldMutex());
            if (exitDelayMs > 0) {
                uint64_t until = sim::NowLocked() + exitDelayMs;
                sim::WaitLocked(
                    world, [] { return false; }, [until] { return until; });
            }
            t->ended = true;
            liveThreads.erase(t);
            released = t->released;
            --runningThreads;
            sim::ThreadEndedLocked();
        }
        if (released)
            delete t; // detached already
        if (module)
            dlclose(module);
    });
    t->id = IdOf(t->thread.get_id());
    t->startHeld = holdStarts;
    liveThreads.insert(t);
    return t;
}

void PlatformThreadJoin(PlatformThread thread)
{
    SimThread* t = static_cast<SimThread*>(thread);
    if (!t)
        return;
    {
        std::unique_lock<std::mutex> lock(sim::WorldMutex());
        --threadHandles;
        sim::WaitLocked(
            lock, [t] { return t->ended; }, [] { return sim::kForever; });
    }
    t->thread.join();
    delete t;
}

void PlatformThreadRelease(PlatformThread thread)
{
    SimThread* t = static_cast<SimThread*>(thread);
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> guard(sim::WorldMutex());
        --threadHandles;
        if (!t->ended) {
            t->released = true;
            t->thread.detach();
            return;
        }
    }
    t->thread.join();
    delete t;
}

unsigned long PlatformThreadId(PlatformThread thread)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    return static_cast<SimThread*>(thread)->id;
}

bool PlatformThreadGone(unsigned long id)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    for (SimThread* t : liveThreads)
        if (t->id == id)
            return t->terminated;
    return true;
}

unsigned long PlatformThreadCurrentId()
{
    return IdOf(std::this_thread::get_id());
}

void PlatformSleepMs(unsigned ms)
{
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    uint64_t until = sim::NowLocked() + ms;
    SimThread* self = currentThread;
    sim::WaitLocked(
        lock, [self] { return self && self->terminated; }, [until] { return until; });
    HoldIfTerminatedLocked(lock, self);
}
