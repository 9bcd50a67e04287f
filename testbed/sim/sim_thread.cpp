// Threads and pauses of the simulated platform, as Windows has them where the
// comm thread's life depends on it: CreateThread returns before the thread
// runs; a thread's first step and its exit each need the loader lock, which a
// host calling from DllMain holds, and so does asking for a module's file
// name; a thread ended from outside never runs
// another step, its end included; an identity passes to a new thread once its
// thread has ended and every handle to it is closed, lowest first.
#include <dlfcn.h>

#include <functional>
#include <list>
#include <set>
#include <thread>

#include "platform/thread.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_explore.h"
#include "testbed/sim/sim_internal.h"

namespace {

struct SimThread {
    std::thread thread;
    unsigned long id = 0;
    bool ended = false;    // returned, or ended from outside
    bool finished = false; // its code ran to the end: never once ended from outside
    bool handleOpen = true;
    // Ended from outside: held at its next pause, for ever.
    bool terminated = false;
    bool held = false;
    sim::ExploreThread* explore = nullptr; // a thread of an explorer run
    // Its reference to the module that holds its code, or null once given
    // back: by itself as it ends, or for it once it was ended from outside.
    void* module = nullptr;
};

std::set<SimThread*> liveThreads;
// Identities in use, by value; a table, so that taking one never allocates
// (the soak counts allocations).
const unsigned long kIds = 4096;
bool idInUse[kIds];
thread_local SimThread* currentThread = nullptr;
thread_local unsigned long ownId = 0;

int failThreadCreations = 0;
std::function<void()> afterNextThreadStart;
int runningThreads = 0;
int threadHandles = 0;

// Works sent to a thread, served in order by its waits that serve them.
struct Sent {
    unsigned long to;
    const std::function<void()>* work;
    bool taken = false;
    bool done = false;
};
std::list<Sent*> sent;

bool loaderLockHeld = false;
int loaderLockDepth = 0;
const void* loaderLockOwner = nullptr;
thread_local char loaderLockToken;

unsigned long TakeIdLocked()
{
    unsigned long id = 1;
    while (id + 1 < kIds && idInUse[id])
        ++id;
    idInUse[id] = true;
    return id;
}

void FreeIdIfUnusedLocked(SimThread* t)
{
    if (t->ended && !t->handleOpen && t->id) {
        idInUse[t->id] = false;
        t->id = 0;
    }
}

void EndedLocked(SimThread* t)
{
    t->ended = true;
    liveThreads.erase(t);
    --runningThreads;
    FreeIdIfUnusedLocked(t);
}

// A thread ended from outside does nothing more.
void HoldIfTerminatedLocked(std::unique_lock<std::mutex>& lock, SimThread* self)
{
    if (!self || !self->terminated)
        return;
    self->held = true;
    sim::WorldChangedLocked();
    sim::WaitLocked(
        lock, [] { return false; }, [] { return sim::kForever; });
}

} // namespace

namespace sim {

// Not while another thread holds the loader lock.
void NeedLoaderLockLocked(std::unique_lock<std::mutex>& lock)
{
    SimThread* self = currentThread;
    const void* mine = &loaderLockToken; // ready() may be asked on another thread
    WaitLocked(
        lock, [self, mine] { return !loaderLockHeld || loaderLockOwner == mine || (self && self->terminated); },
        [] { return kForever; });
}

void LoaderCall(const char* what)
{
    std::unique_lock<std::mutex> lock(WorldMutex());
    if (ExploringLocked())
        ExploreSwitchLocked(lock, what);
    NeedLoaderLockLocked(lock);
    HoldIfTerminatedLocked(lock, currentThread);
}

void FailThreadCreations(int count)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    failThreadCreations = count;
}

void AfterNextThreadStart(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    afterNextThreadStart = std::move(work);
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

void EnterLoaderLock()
{
    std::unique_lock<std::mutex> lock(WorldMutex());
    if (ExploringLocked())
        ExploreSwitchLocked(lock, "loader lock");
    NeedLoaderLockLocked(lock);
    loaderLockHeld = true;
    loaderLockOwner = &loaderLockToken;
    ++loaderLockDepth;
}

void LeaveLoaderLock()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    if (--loaderLockDepth == 0) {
        loaderLockHeld = false;
        loaderLockOwner = nullptr;
        WorldChangedLocked();
    }
}

void TerminateThreads()
{
    std::unique_lock<std::mutex> lock(WorldMutex());
    std::set<SimThread*> ending;
    for (SimThread* t : liveThreads)
        if (t != currentThread)
            ending.insert(t);
    for (SimThread* t : ending) {
        t->terminated = true;
        if (t->explore)
            ExploreThreadTerminatedLocked(t->explore); // it never gets another turn
    }
    WorldChangedLocked();
    if (!ExploringLocked())
        WaitLocked(
            lock,
            [&ending] {
                for (SimThread* t : ending)
                    if (!t->held)
                        return false;
                return true;
            },
            [] { return kForever; });
    for (SimThread* t : ending)
        EndedLocked(t);
}

} // namespace sim

PlatformThread PlatformThreadStart(PlatformThreadFunction fn, void* parameter)
{
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    if (failThreadCreations > 0) {
        --failThreadCreations;
        sim::ExploreNoteLocked("thread start fails");
        return nullptr;
    }
    bool exploring = sim::ExploreActiveLocked();
    // As on Win32, the thread keeps the module that holds fn loaded. This
    // code lives in the simulation's own library, so it may close it last.
    void* module = nullptr;
    Dl_info info;
    if (!exploring && dladdr(reinterpret_cast<void*>(fn), &info) && info.dli_fname)
        module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    SimThread* t = new SimThread;
    t->id = TakeIdLocked();
    if (exploring)
        t->explore = sim::ExploreAddThreadLocked();
    bool participant = sim::VirtualModeLocked();
    // Counted as running before it starts, so the virtual clock waits for it.
    sim::ThreadStartingLocked();
    ++runningThreads;
    ++threadHandles;
    t->module = module;
    t->thread = std::thread([t, fn, parameter, participant] {
        {
            std::unique_lock<std::mutex> world(sim::WorldMutex());
            sim::MarkThreadParticipantLocked(participant);
            currentThread = t;
            ownId = t->id;
            if (t->explore)
                sim::ExploreFirstTurnLocked(world, t->explore);
            sim::NeedLoaderLockLocked(world);
            HoldIfTerminatedLocked(world, t); // ended before its first step
        }
        fn(parameter);
        bool handleOpen;
        void* ownModule;
        {
            std::unique_lock<std::mutex> world(sim::WorldMutex());
            sim::NeedLoaderLockLocked(world);
            HoldIfTerminatedLocked(world, t);
            ownModule = t->module;
            t->module = nullptr;
            EndedLocked(t);
            t->finished = true;
            handleOpen = t->handleOpen;
            if (t->explore)
                sim::ExploreThreadEndedLocked();
            else
                sim::ThreadEndedLocked();
        }
        if (!handleOpen)
            delete t; // detached already
        if (ownModule)
            dlclose(ownModule);
    });
    liveThreads.insert(t);
    // CreateThread returns before the thread runs; it may run first.
    if (sim::ExploringLocked())
        sim::ExploreSwitchLocked(lock, "thread start");
    std::function<void()> after;
    after.swap(afterNextThreadStart);
    lock.unlock();
    if (after)
        after();
    return t;
}

namespace {

// A thread ended from outside never gives its module reference back: the
// call that finds it ended does. Closed after the world's lock is let go.
void* ModuleOfEndedLocked(SimThread* t)
{
    if (!t->ended || t->finished)
        return nullptr;
    void* module = t->module;
    t->module = nullptr;
    return module;
}

void GiveBack(void* module)
{
    if (module)
        dlclose(module);
}

} // namespace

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
        t->handleOpen = false;
        FreeIdIfUnusedLocked(t);
        if (!t->finished) { // ended from outside: its code never returns
            void* module = ModuleOfEndedLocked(t);
            t->thread.detach();
            lock.unlock();
            GiveBack(module);
            return;
        }
    }
    t->thread.join();
    delete t;
}

void PlatformThreadRelease(PlatformThread thread)
{
    SimThread* t = static_cast<SimThread*>(thread);
    if (!t)
        return;
    void* module = nullptr;
    bool finished;
    {
        std::lock_guard<std::mutex> guard(sim::WorldMutex());
        --threadHandles;
        t->handleOpen = false;
        FreeIdIfUnusedLocked(t);
        finished = t->finished;
        if (!finished) {
            module = ModuleOfEndedLocked(t);
            t->thread.detach();
        }
    }
    if (!finished) {
        GiveBack(module);
        return;
    }
    t->thread.join();
    delete t;
}

bool PlatformThreadEnded(PlatformThread thread)
{
    void* module;
    bool ended;
    {
        std::lock_guard<std::mutex> guard(sim::WorldMutex());
        SimThread* t = static_cast<SimThread*>(thread);
        ended = t->ended;
        module = ModuleOfEndedLocked(t);
    }
    GiveBack(module);
    return ended;
}

unsigned long PlatformThreadCurrentId()
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (ownId == 0)
        ownId = TakeIdLocked(); // a thread not started here: its identity for good
    return ownId;
}

namespace sim {

bool SendToThread(unsigned long threadId, const std::function<void()>& work, uint64_t limitMs)
{
    if (threadId == PlatformThreadCurrentId()) { // as SendMessage to the thread's own window
        work();
        return true;
    }
    std::unique_lock<std::mutex> lock(WorldMutex());
    uint64_t until = limitMs == kForever ? kForever : NowLocked() + limitMs;
    Sent message{threadId, &work};
    sent.push_back(&message);
    WorldChangedLocked();
    WaitLocked(
        lock, [&message] { return message.done; }, [&message, until] { return message.taken ? kForever : until; });
    if (message.done)
        return true;
    sent.remove(&message);
    return false;
}

int UnservedSends()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return int(sent.size());
}

} // namespace sim

namespace {

Sent* SentToLocked(unsigned long id)
{
    for (Sent* message : sent)
        if (message->to == id && !message->taken)
            return message;
    return nullptr;
}

} // namespace

namespace {

// The sent works this thread is running now, one inside another.
thread_local int servingSent = 0;

} // namespace

bool PlatformThreadInSentMessage()
{
    return servingSent > 0;
}

void PlatformSleepServingSentMessagesMs(unsigned ms)
{
    unsigned long id = PlatformThreadCurrentId();
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    uint64_t until = sim::NowLocked() + ms;
    SimThread* self = currentThread;
    for (;;) {
        sim::WaitLocked(
            lock, [self, id] { return (self && self->terminated) || SentToLocked(id); }, [until] { return until; });
        HoldIfTerminatedLocked(lock, self);
        Sent* message = SentToLocked(id);
        if (!message)
            return;
        message->taken = true;
        lock.unlock();
        ++servingSent;
        (*message->work)();
        --servingSent;
        lock.lock();
        message->done = true;
        sent.remove(message);
        sim::WorldChangedLocked();
    }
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
