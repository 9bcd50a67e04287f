// The schedule explorer: one thread of a run holds the turn at a time, and
// hands it on only at a switch point or a wait, to the thread the schedule
// names. Everything is guarded by the world's lock.
#include "testbed/sim/sim_explore.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/atomic.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_internal.h"

namespace sim {

// Turns real threads into a repeatable interleaving: each thread parks on its own condition
// variable, and Decide wakes the one whose index it writes to `turn`. A running thread gives way
// through Yield: it marks itself AtSwitch or Waiting, calls Decide, then blocks until `turn` names
// it again. Decide also moves virtual time on, records the choices in `outcome` and ends the run
// through Stop, which wakes Go. Begin must come before Spawn, because it replaces `outcome` and
// with it the names that Spawn adds.
struct ExploreThread {
    enum State { AtSwitch, Waiting, Running, Ended, Terminated };
    int index = 0;
    std::string name;
    bool spawned = false; // a host thread of the row, not one it started
    State state = AtSwitch;
    std::string at = "first step";
    // Both point at callables of a caller blocked in ExploreWaitLocked, so they may be followed
    // only while the state is Waiting.
    const std::function<bool()>* ready = nullptr;
    const std::function<uint64_t()>* deadline = nullptr;
    std::condition_variable turn;
};

namespace {

bool active = false;
bool stopped = false;
uint64_t now = 0;
uint64_t settleMs = 0;
uint64_t horizonMs = 0;
uint64_t wallLimitMs = 0;
uint64_t lastSpawnedEnd = 0;
int spawnedLeft = 0;
int turn = -1; // the thread that runs
std::vector<ExploreThread*> threads;
std::vector<int> schedule;
explore::Outcome outcome;
std::condition_variable runOver;
// Null on a thread that takes no part, such as the one that calls Go.
thread_local ExploreThread* self = nullptr;
thread_local std::string nextName;

// No thread has index -1, so one that reaches WaitForTurn after this stays there for good. A
// thread that is running is not interrupted; it goes on to its next switch point or wait.
void Stop(const std::string& why)
{
    stopped = true;
    outcome.stop = why;
    turn = -1;
    runOver.notify_all();
}

bool Enabled(const ExploreThread* t)
{
    if (t->state == ExploreThread::AtSwitch)
        return true;
    // ready() comes first because it may do work that moves the deadline: PlatformHidWait's
    // completes the requests now due, and its deadline is then the next one still to come.
    return t->state == ExploreThread::Waiting && ((*t->ready)() || (*t->deadline)() <= now);
}

std::string Stuck()
{
    std::string text;
    for (const ExploreThread* t : threads)
        if (t->state == ExploreThread::Waiting)
            text += (text.empty() ? "" : ", ") + t->name + " at " + t->at;
    return text;
}

// The thread that has the turn and its last switch point, and those that wait.
std::string Where(const ExploreThread* running)
{
    std::string text = running ? running->name + " at " + running->at : std::string("no thread running");
    std::string stuck = Stuck();
    return stuck.empty() ? text : text + "; waiting: " + stuck;
}

// Gives the turn to the next thread. `from` is the thread that ran, if it can
// go on, or null.
void Decide(ExploreThread* from)
{
    for (;;) {
        if (stopped)
            return;
        // Checked before a thread is picked, so one due exactly when the settle time ends does not
        // run: with the last end at 120 ms and 50 ms to settle, a deadline of 170 only moves the
        // time to 170, and the run stops here.
        if (spawnedLeft == 0 && now >= lastSpawnedEnd + settleMs) {
            Stop("");
            return;
        }
        std::vector<int> enabled;
        for (const ExploreThread* t : threads)
            if (Enabled(t))
                enabled.push_back(t->index);
        if (enabled.empty()) {
            uint64_t next = kForever;
            for (const ExploreThread* t : threads)
                if (t->state == ExploreThread::Waiting)
                    next = std::min(next, (*t->deadline)());
            // Once the spawned threads have ended, others that wait for ever are no deadlock; the
            // run ends normally.
            if (spawnedLeft == 0 && (next == kForever || next > lastSpawnedEnd + settleMs)) {
                now = std::max(now, lastSpawnedEnd + settleMs);
                Stop("");
                return;
            }
            if (next == kForever) {
                Stop("deadlock: " + Stuck());
                return;
            }
            if (next > horizonMs) {
                now = horizonMs;
                Stop("still running at " + std::to_string(horizonMs) + " ms: " + Stuck());
                return;
            }
            now = next;
            continue;
        }
        int previous = -1;
        // `from` may itself have just begun to wait; it is then not enabled, and `previous` stays
        // -1.
        if (from && std::find(enabled.begin(), enabled.end(), from->index) != enabled.end())
            previous = from->index;
        int chosen = previous >= 0 ? previous : enabled[0];
        // Only points with a real choice count here. A lone thread spinning through switch points
        // is stopped by the real-time limit in Go.
        if (enabled.size() > 1 && outcome.decisions.size() >= explore::kMostDecisions) {
            Stop("still running after " + std::to_string(explore::kMostDecisions) + " choice points: " + Where(from) +
                 " (a fault that spins?)");
            return;
        }
        if (enabled.size() > 1) {
            size_t k = outcome.decisions.size();
            if (k < schedule.size()) {
                // A choice that cannot run leaves the default in place, yet its entry is used up.
                // With schedule {2}, enabled {0, 1} and thread 0 able to go on, 0 runs and
                // `followed` turns false.
                if (std::find(enabled.begin(), enabled.end(), schedule[k]) != enabled.end())
                    chosen = schedule[k];
                else
                    outcome.followed = false;
            }
            outcome.decisions.push_back(
                explore::Decision{previous, chosen, enabled, from ? from->name + " at " + from->at : "the start"});
        }
        ExploreThread* next = threads[size_t(chosen)];
        next->state = ExploreThread::Running;
        turn = chosen;
        next->turn.notify_one();
        return;
    }
}

void WaitForTurn(std::unique_lock<std::mutex>& lock, ExploreThread* me)
{
    while (turn != me->index)
        me->turn.wait(lock);
}

void Yield(std::unique_lock<std::mutex>& lock, ExploreThread* me)
{
    Decide(me);
    WaitForTurn(lock, me);
}

ExploreThread* AddThread(const std::string& name, bool spawned)
{
    // Not deleted, since a thread left waiting still uses its condition variable. The index must
    // stay equal to the position in `threads`, by which Decide finds the thread.
    ExploreThread* t = new ExploreThread;
    t->index = int(threads.size());
    t->name = name;
    t->spawned = spawned;
    threads.push_back(t);
    outcome.threadNames.push_back(name);
    if (spawned)
        ++spawnedLeft;
    return t;
}

} // namespace

bool ExploreActiveLocked()
{
    return active;
}

bool ExploringLocked()
{
    return active && self;
}

uint64_t ExploreNowLocked()
{
    return now;
}

bool ExploreWaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                       const std::function<uint64_t()>& deadline)
{
    // A condition already met or a deadline already reached returns without giving up the turn, so
    // a zero time-out is no switch point.
    if (ready())
        return true;
    if (deadline() <= now)
        return false;
    ExploreThread* me = self;
    if (me->spawned)
        ExploreNoteLocked("waits");
    me->state = ExploreThread::Waiting;
    me->at = "a wait";
    me->ready = &ready;
    me->deadline = &deadline;
    Yield(lock, me);
    me->ready = nullptr;
    me->deadline = nullptr;
    // Asked again after the wake, so a condition met at the very deadline still counts as met.
    return ready();
}

void ExploreSwitchLocked(std::unique_lock<std::mutex>& lock, const char* what)
{
    ExploreThread* me = self;
    me->state = ExploreThread::AtSwitch;
    me->at = what;
    Yield(lock, me);
}

void SwitchPoint(const char* what)
{
    // The world's lock is a plain std::mutex, so the caller must not hold it here.
    std::unique_lock<std::mutex> lock(WorldMutex());
    if (ExploringLocked())
        ExploreSwitchLocked(lock, what);
}

void ExploreNoteLocked(const std::string& what)
{
    if (active)
        outcome.trace.push_back(explore::Event{now, self ? self->index : -1, what});
}

ExploreThread* ExploreAddThreadLocked()
{
    std::string name = nextName.empty() ? "comm" : nextName;
    nextName.clear();
    int same = 0;
    // Counts the names that begin with this one, so three unnamed threads become comm, comm2 and
    // comm3.
    for (const ExploreThread* t : threads)
        same += t->name.compare(0, name.size(), name) == 0;
    ExploreThread* t = AddThread(same ? name + std::to_string(same + 1) : name, false);
    ExploreNoteLocked("starts " + t->name);
    return t;
}

void ExploreFirstTurnLocked(std::unique_lock<std::mutex>& lock, ExploreThread* thread)
{
    // Must run on the new thread itself, because `self` is thread-local.
    self = thread;
    WaitForTurn(lock, thread);
}

void ExploreThreadEndedLocked()
{
    ExploreThread* me = self;
    // Noted before `self` is cleared, or the event would carry thread -1.
    ExploreNoteLocked("ends");
    me->state = ExploreThread::Ended;
    if (me->spawned) {
        --spawnedLeft;
        lastSpawnedEnd = now;
    }
    self = nullptr;
    Decide(nullptr);
}

void ExploreThreadTerminatedLocked(ExploreThread* thread)
{
    // Logged under the thread that does the ending, with the target's number in the text. No
    // Decide follows, so the turn stays where it is.
    ExploreNoteLocked("ends from outside #" + std::to_string(thread->index));
    thread->state = ExploreThread::Terminated;
    if (thread->spawned) {
        --spawnedLeft;
        lastSpawnedEnd = now;
    }
}

} // namespace sim

// The seam's switch point (platform/atomic.h): every operation of the
// protocol's atomics, so that the explorer may run another thread between
// any two of them.
void PlatformAtomicSwitch(const char* what)
{
    sim::SwitchPoint(what);
}

namespace sim {
namespace explore {

void Begin(const std::vector<int>& choices, uint64_t settle, uint64_t horizon, uint64_t wallLimit)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    active = true;
    stopped = false;
    now = 0;
    settleMs = settle;
    horizonMs = horizon;
    wallLimitMs = wallLimit;
    schedule = choices;
    outcome = Outcome();
}

void Spawn(const std::string& name, std::function<void()> body)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    ExploreThread* t = AddThread(name, true);
    // Detached, because a thread still waiting when the run stops never returns and could not be
    // joined. The body runs without the world's lock, which its switch points take themselves.
    std::thread([t, body] {
        {
            std::unique_lock<std::mutex> lock(WorldMutex());
            ExploreFirstTurnLocked(lock, t);
        }
        body();
        std::unique_lock<std::mutex> lock(WorldMutex());
        ExploreThreadEndedLocked();
    }).detach();
}

void NameNextThread(const std::string& name)
{
    nextName = name;
}

Outcome Go()
{
    std::unique_lock<std::mutex> lock(WorldMutex());
    Decide(nullptr);
    std::chrono::steady_clock::time_point until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wallLimitMs);
    while (!stopped)
        if (runOver.wait_until(lock, until) == std::cv_status::timeout && !stopped)
            Stop("still running after " + std::to_string(wallLimitMs) +
                 " ms of real time: " + Where(turn >= 0 ? threads[size_t(turn)] : nullptr) + " (a fault that spins?)");
    return outcome;
}

void Note(const std::string& what)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    ExploreNoteLocked(what);
}

void Switch(const char* what)
{
    SwitchPoint(what);
}

uint64_t Now()
{
    return NowMs();
}

int CurrentThread()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return self ? self->index : -1;
}

bool WaitFor(const std::function<bool()>& ready, uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(WorldMutex());
    uint64_t until = NowLocked() + timeoutMs;
    return WaitLocked(lock, ready, [until] { return until; });
}

void Changed()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    WorldChangedLocked();
}

} // namespace explore
} // namespace sim
