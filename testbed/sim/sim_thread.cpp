// Threads and pauses of the simulated platform.
#include <dlfcn.h>

#include <functional>
#include <thread>

#include "platform/thread.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_internal.h"

namespace {

struct SimThread {
    std::thread thread;
    bool ended = false;
    bool released = false; // given up by PlatformThreadRelease: the thread deletes this
};

int failThreadCreations = 0;
int runningThreads = 0;
int threadHandles = 0;
uint64_t exitDelayMs = 0;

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
            std::lock_guard<std::mutex> guard(sim::WorldMutex());
            sim::MarkThreadParticipantLocked(participant);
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
            released = t->released;
            --runningThreads;
            sim::ThreadEndedLocked();
        }
        if (released)
            delete t; // detached already
        if (module)
            dlclose(module);
    });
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

unsigned long PlatformThreadCurrentId()
{
    return static_cast<unsigned long>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

void PlatformSleepMs(unsigned ms)
{
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    uint64_t until = sim::NowLocked() + ms;
    sim::WaitLocked(
        lock, [] { return false; }, [until] { return until; });
}
