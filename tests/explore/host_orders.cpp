// The rows of the host orders and the invariants checked over each run's
// trace (host_orders.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "plugin/exports/phone.h"
#include "testbed/handset/sim_handset.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_explore.h"
#include "testbed/sim/sim_faults.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_system.h"
#include "tests/explore/host_orders.h"

namespace host_orders {
namespace {

namespace ex = sim::explore;
// Disconnect on a host thread: the thread notices the stop at the top of its
// next tick or between two records, so at most a tick (the pause, a read, a
// ring update's records) and one record's write bound, and the poll.
const uint64_t kTickMs = 50 + 100 + 3 * 10;
const uint64_t kWriteBoundMs = 1000;
const uint64_t kDisconnectBoundMs = kTickMs + kWriteBoundMs + 50;
// A run goes on this long after its host threads have ended, so that a
// served handset is seen open; one still running at the horizon hangs.
const uint64_t kSettleMs = 400;
const uint64_t kHorizonMs = 15000;
// How long a handler waits for another thread before it gives up, as the
// review's did; kForever is SendMessage's wait.
const uint64_t kHandlerGivesUpMs = 10000;

const char kConnected[] = "Philips VOIP1511 connected";

// What the row's threads and the callbacks share, in the run's process.
struct Shared {
    std::function<void(const std::string& line)> onLog;
    std::function<void(int key, int state)> onKey;
    std::atomic<bool> asked{false}, answered{false}, workerIn{false}, killed{false};
    std::atomic<int> handled{0};
    SimHandset* handset = nullptr;
};
Shared* shared = nullptr;

int PHONE_CALL OnLog(void*, const char* text)
{
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    ex::Switch("lpLog");
    ex::Note("log " + line);
    if (shared->onLog)
        shared->onLog(line);
    return 0;
}

int PHONE_CALL OnKey(void*, int key, int state)
{
    ex::Switch("lpKey");
    ex::Note("key " + std::to_string(key) + " " + std::to_string(state));
    if (shared->onKey)
        shared->onKey(key, state);
    return 0;
}

// A host call, marked in the trace with the handset handles open after it.
int Call(const char* name, int (*call)())
{
    ex::Note(std::string("begin ") + name);
    int result = call();
    if (sim::NamedObjectHandleCount() > 0)
        ex::Note("marked in use");
    ex::Note(std::string("end ") + name);
    return result;
}

void Flag(std::atomic<bool>& flag)
{
    flag = true;
    ex::Changed();
}

bool WaitForFlag(std::atomic<bool>& flag, uint64_t timeoutMs)
{
    return ex::WaitFor([&flag] { return flag.load(); }, timeoutMs);
}

unsigned long PLATFORM_THREAD_CALL LivesLong(void*)
{
    PlatformSleepMs(8000);
    return 0;
}

// ---- the steps of a row's threads and handlers

typedef std::atomic<bool> Shared::*SharedFlag;

const Step kConnect = [] { Call("Connect", Connect); };
const Step kDisconnect = [] { Call("Disconnect", Disconnect); };
// As a host DLL's static destructor does on FreeLibrary: the loader lock held.
const Step kDllMainDisconnect = [] {
    sim::LoaderLockHeld held;
    Call("Disconnect", Disconnect);
};
// A watchdog's TerminateThread, or the system's at process exit.
const Step kEndTheCommThread = [] { sim::TerminateThreads(); };
// The handset plugged in, by a thread of the row.
const Step kPlugIn = [] { shared->handset->Plug(); };
// A thread of the host's own, which may get a dead thread's identity.
const Step kStartAnUnrelatedThread = [] {
    ex::NameNextThread("unrelated");
    PlatformThreadRelease(PlatformThreadStart(LivesLong, nullptr));
};

Step Pause(unsigned ms)
{
    return [ms] { PlatformSleepMs(ms); };
}

Step Raise(SharedFlag flag)
{
    return [flag] { Flag(shared->*flag); };
}

// Waits for another thread's flag; kForever is SendMessage's wait.
Step Await(SharedFlag flag, uint64_t timeoutMs = sim::kForever)
{
    return [flag, timeoutMs] { WaitForFlag(shared->*flag, timeoutMs); };
}

// Waits until the simulation has reached a point (read without its lock).
Step AwaitThat(int (*count)(), int atLeast = 1)
{
    return [count, atLeast] { ex::WaitFor([count, atLeast] { return count() >= atLeast; }, sim::kForever); };
}

// Waits until a handset handle is closed after this step has begun.
const Step kAwaitAClose = [] {
    int before = sim::ClosesBegun();
    ex::WaitFor([before] { return sim::ClosesBegun() > before; }, sim::kForever);
};

Step Report(const char* name, int (*call)())
{
    return [name, call] { Call(name, call); };
}

// The handset's extras, before the row's threads start.
void KeyPressConnects(SimHandset& handset)
{
    handset.SendKeys(0x0100, 200);
    handset.SendKeys(0, 260);
    shared->onKey = [](int, int state) {
        if (state == 1)
            Call("Connect", Connect);
    };
}

void WritesStall(SimHandset& handset)
{
    sim::StallWrites(handset.Interface(), sim::kForever);
}

void NoHandset(SimHandset& handset)
{
    handset.Unplug();
}

void FirstThreadStartFails(SimHandset&)
{
    sim::FailThreadCreations(1);
}

int SetCallStateAlice()
{
    return SetCallState(1, "Alice");
}
int RingOn()
{
    return Ring(1);
}
int RingOff()
{
    return Ring(0);
}
int Registered()
{
    return SetRegistrationState(1);
}

// Each row: its threads, what the callback does at the first "connected"
// line, and the cells of docs/architecture.md's state table it is for
// (tests/explore/cells.py holds the table's cells and the rows together).
const std::vector<Row> kRows = {
    // A host DLL calls Connect and is freed; its static destructor calls
    // Disconnect in DllMain.
    {"DllMainDisconnectAtOnce",
     {"idle × host Connect", "starting × host Disconnect", "idle × first step"},
     {{"host", {kConnect, kDllMainDisconnect}}}},
    {"DllMainDisconnectAfter10ms",
     {"starting × host Disconnect", "away × host Disconnect"},
     {{"host", {kConnect, Pause(10), kDllMainDisconnect}}}},
    // The same once the thread has begun: about to make its first HidDevice,
    // inside its first open attempt (both may need the loader lock the host
    // holds), and once it serves the handset.
    {"DllMainDisconnectAtTheFirstClassQuery",
     {"starting × first step", "away × host Disconnect", "stop while away × to log, opened"},
     {{"host", {kConnect, AwaitThat(sim::ClassQueriesBegun), kDllMainDisconnect}}}},
    {"DllMainDisconnectInTheFirstOpenAttempt",
     {"away × host Disconnect", "stop while away × to log, opened", "stop while away × top of a tick"},
     {{"host", {kConnect, AwaitThat(sim::EnumerationsBegun), kDllMainDisconnect}}}},
    {"DllMainDisconnectOnceConnected",
     {"running × host Disconnect", "stop asked × closed or logged", "stop asked × top of a tick"},
     {{"host", {kConnect, Await(&Shared::asked), kDllMainDisconnect}}},
     {Raise(&Shared::asked)}},
    {"DllMainDisconnectWhileConnected",
     {"away × to log, opened", "running × closed or logged", "running × top of a tick", "closing × closed"},
     {{"host", {kConnect, Pause(300), kDllMainDisconnect}}}},
    // The handler's own Disconnect, then the UI thread's Connect, the handler
    // waiting for it (10 s, or for ever as SendMessage does).
    {"UiReconnectAfterCallbackDisconnect",
     {"running × Disconnect from a callback", "stop asked × host Connect"},
     {{"host", {kConnect}}, {"ui", {Await(&Shared::asked), kConnect, Raise(&Shared::answered)}}},
     {kDisconnect, Raise(&Shared::asked), Await(&Shared::answered, kHandlerGivesUpMs)}},
    {"UiReconnectAfterCallbackDisconnectSendMessage",
     {"running × Disconnect from a callback", "stop asked × host Connect"},
     {{"host", {kConnect}}, {"ui", {Await(&Shared::asked), kConnect, Raise(&Shared::answered)}}},
     {kDisconnect, Raise(&Shared::asked), Await(&Shared::answered)}},
    // No stop from the callback; a worker is in Disconnect meanwhile.
    {"UiConnectWhileAWorkerDisconnects",
     {"running × host Disconnect", "stop asked × host Connect"},
     {{"host", {kConnect}},
      {"worker", {Await(&Shared::asked), Raise(&Shared::workerIn), kDisconnect}},
      {"ui", {Await(&Shared::workerIn), kConnect, Raise(&Shared::answered)}}},
     {Raise(&Shared::asked), Await(&Shared::answered, kHandlerGivesUpMs)}},
    // A callback's stop, and a host's Connect just as the thread reaches the
    // top of its next tick (50 ms on) and would close: the Connect wins.
    {"HostConnectAtTheTopOfTheTickAfterACallbacksStop",
     {"stop asked × host Connect", "stop asked × top of a tick"},
     {{"host", {kConnect, Pause(50), kConnect}}},
     {kDisconnect}},
    // A callback's stop is pending (the callback goes on) when a host thread
    // disconnects: that Disconnect waits too.
    {"HostDisconnectWhileACallbacksStopIsPending",
     {"stop asked × host Disconnect", "stop asked × closed or logged"},
     {{"host", {kConnect}}, {"worker", {Await(&Shared::asked), Raise(&Shared::workerIn), kDisconnect}}},
     {kDisconnect, Raise(&Shared::asked), Await(&Shared::workerIn, 20)}},
    // A watchdog ends the comm thread from outside and starts a thread of its
    // own, which may get the dead thread's identity.
    {"DisconnectAfterTheThreadWasEndedAndItsIdentityReused",
     {"away × ended from outside", "running × ended from outside"},
     {{"host", {kConnect, Await(&Shared::killed), kDisconnect}},
      {"watchdog", {Pause(200), kEndTheCommThread, kStartAnUnrelatedThread, Raise(&Shared::killed)}}}},
    // The comm thread ended from outside while a host's Disconnect waits for
    // it: held in a write, or closing the handset.
    {"EndedFromOutsideWhileADisconnectWaits",
     {"stop asked × ended from outside"},
     {{"host", {kConnect, Pause(100), kDisconnect}}, {"watchdog", {Pause(300), kEndTheCommThread}}},
     {},
     WritesStall},
    {"EndedFromOutsideWhileClosingForADisconnect",
     {"closing × ended from outside"},
     {{"host", {kConnect, Pause(100), kDisconnect}}, {"watchdog", {Pause(100), kAwaitAClose, kEndTheCommThread}}}},
    // No handset: the thread stays away, and is told so.
    {"DisconnectWhileNoHandsetIsThere",
     {"away × top of a tick", "away × host Disconnect", "stop while away × top of a tick"},
     {{"host", {kConnect, Pause(300), kDisconnect}}},
     {},
     NoHandset},
    {"EndedFromOutsideAfterADisconnectTheThreadWasToldWhileAway",
     {"stop while away × ended from outside"},
     {{"host", {kConnect, Pause(300), kDisconnect, kEndTheCommThread, kDisconnect}}},
     {},
     NoHandset},
    // A thread ended before its first step: while one host thread's Connect
    // finds it ended, another claims the start and connects, and the new
    // thread marks the module in use. The first must leave the new run's
    // object alone.
    {"AClaimAndAConnectWhileAnotherThreadFindsTheThreadEnded",
     {"starting × ended from outside", "starting × host Disconnect", "idle × host Connect"},
     {{"host", {kConnect, kEndTheCommThread, Raise(&Shared::killed)}},
      {"finder", {Await(&Shared::killed), kConnect}},
      {"other", {Await(&Shared::killed), kDisconnect, kConnect}}}},
    // Told to stop while away, then ended from outside: two host threads
    // connect at once, one finding it ended while the other notes "start
    // again". A fresh thread serves the handset.
    {"TwoConnectsAfterTheThreadWasToldAndEnded",
     {"stop while away × ended from outside", "stop while away × host Connect"},
     {{"host", {kConnect, Pause(300), kDisconnect, kEndTheCommThread, kPlugIn, Raise(&Shared::killed)}},
      {"first", {Await(&Shared::killed), kConnect}},
      {"second", {Await(&Shared::killed), kConnect}}},
     {},
     NoHandset},
    // A watchdog's TerminateThread, then the host connects again: a fresh
    // thread serves the handset.
    {"ConnectAfterTheThreadWasEndedFromOutside",
     {"away × ended from outside", "running × ended from outside", "idle × host Connect"},
     {{"host", {kConnect, Pause(300), kEndTheCommThread, kConnect}}}},
    // Process exit ends the comm thread before any DllMain runs; a host DLL's
    // static destructor then disconnects.
    {"ProcessExitThenDllMainDisconnect",
     {"away × ended from outside"},
     {{"host", {kConnect, Pause(300), kEndTheCommThread, kDllMainDisconnect}}}},
    {"ProcessExitBeforeTheFirstStep",
     {"starting × ended from outside"},
     {{"host", {kConnect, kEndTheCommThread, kDllMainDisconnect}}}},
    // A reconnect from a callback keeps the thread; the host's Disconnect ends it.
    {"ReconnectFromACallbackThenHostDisconnect",
     {"running × Disconnect from a callback", "stop asked × Connect from a callback", "running × host Disconnect"},
     {{"host", {kConnect, Pause(300), kDisconnect}}},
     {kDisconnect, kConnect}},
    // A callback's Connect while a host thread disconnects: the last call wins.
    {"CallbackConnectDuringAHostDisconnect",
     {"running × Connect from a callback", "stop asked × Connect from a callback"},
     {{"host", {kConnect}}, {"worker", {Pause(260), kDisconnect}}},
     {},
     KeyPressConnects},
    {"TwoHostThreadsDisconnectAtOnce",
     {"stop while away × host Disconnect", "stop asked × host Disconnect", "idle × host Disconnect"},
     {{"host", {kConnect, Pause(100), kDisconnect}}, {"other", {Pause(100), kDisconnect}}}},
    // A write the handset never takes: Disconnect waits out its bound.
    {"DisconnectDuringAStalledWrite",
     {"running × host Disconnect", "stop asked × top of a tick"},
     {{"host", {kConnect, Pause(100), kDisconnect}}},
     {},
     WritesStall},
    // The host's reports while the thread starts and stops: never a wait.
    {"ReportsWhileTheThreadStartsAndStops",
     {"starting × host Connect", "away × host Connect"},
     {{"host", {kConnect, kDisconnect}},
      {"reporter",
       {Report("SetCallState", SetCallStateAlice), Report("Ring", RingOn), Report("SetRegistrationState", Registered),
        Report("Ring", RingOff)}}}},
    // A key's Connect while a host DLL's static destructor waits in
    // Disconnect with the loader lock held.
    {"KeyConnectWhileADllMainDisconnectWaits",
     {"stop asked × Connect from a callback", "running × Connect from a callback"},
     {{"host", {kConnect}}, {"dll", {Pause(260), kDllMainDisconnect}}},
     {},
     KeyPressConnects},
    {"TwoHostDisconnectsWhileAKeyConnects",
     {"stop asked × host Disconnect", "stop asked × Connect from a callback"},
     {{"worker", {kConnect, Pause(260), kDisconnect}}, {"other", {Pause(260), kDisconnect}}},
     {},
     KeyPressConnects},
    {"ConnectDisconnectConnectFromThreeThreads",
     {"starting × host Connect", "stop while away × host Connect", "idle × host Connect"},
     {{"first", {kConnect}}, {"second", {Pause(1), kDisconnect}}, {"third", {Pause(2), kConnect}}}},
    // A thread that cannot be made, while another thread connects: no
    // thread, then the next Connect starts one.
    {"ThreadStartFailsWhileAnotherConnects",
     {"starting × host Connect"},
     {{"host", {kConnect, Pause(300), kConnect}}, {"other", {kConnect}}},
     {},
     FirstThreadStartFails},
    {"CallbackDisconnectsConnectsAndDisconnects",
     {"running × Disconnect from a callback", "stop asked × Connect from a callback",
      "stop asked × Disconnect from a callback"},
     {{"host", {kConnect}}},
     {kDisconnect, kConnect, kDisconnect, kDisconnect}},
    // A Connect while the thread closes leaves it the note to run afresh; a
    // host DLL's static destructor then disconnects with the loader lock
    // held, while that fresh run begins.
    {"ConnectWhileClosingThenDllMainDisconnect",
     {"closing × host Connect", "closing × closed", "closing × host Disconnect", "stop while away × host Disconnect"},
     {{"host", {kConnect, Pause(300), kDisconnect}},
      {"ui", {Pause(360), kConnect}},
      {"dll", {Pause(360), kDllMainDisconnect}}}},
    {"HostThreadsConnectAndDisconnectAtOnce",
     {"idle × host Connect", "starting × host Disconnect", "running × host Connect"},
     {{"host", {kConnect, kDisconnect}}, {"other", {kDisconnect, kConnect}}}},
};

// ---- the invariants, over the trace of one run

struct HostCall {
    std::string what;
    int thread = -1;
    size_t begin = 0, end = kNotReturned;
    uint64_t beginMs = 0, endMs = 0;
    bool waited = false;
    bool host = false; // on a host thread of the row, not in a callback
    static const size_t kNotReturned = ~size_t(0);
    bool Returned() const { return end != kNotReturned; }
    bool StartOrStop() const { return what == "Connect" || what == "Disconnect"; }
};

// What the checks read of a run, gathered in one pass over its trace.
struct Run {
    const ex::Outcome& outcome;
    std::set<int> spawned; // the row's host threads
    std::vector<HostCall> calls;
    std::set<int> endedFromOutside;
    std::vector<int> liveAfter; // handset handles held by threads not ended, after each step
    // Threads not ended holding a handset they said connected, after each step.
    std::vector<int> servedAfter;
    bool markedAtEnd = false; // the module's in-use object once the run has settled
    // A thread ended from outside just after it made the in-use object, before
    // it could say so: the object is left, as Windows leaves its handles.
    bool markLeftByAnEndedThread = false;

    explicit Run(const ex::Outcome& o) :
        outcome(o)
    {
    }
    const std::vector<ex::Event>& Trace() const { return outcome.trace; }
    std::string Name(int t) const
    {
        return t >= 0 && size_t(t) < outcome.threadNames.size() ? outcome.threadNames[size_t(t)] : "the test";
    }
    bool ServedAtEnd() const { return !liveAfter.empty() && liveAfter.back() > 0; }
    bool Plugin(int thread) const { return thread >= 0 && !spawned.count(thread); }
    std::string Where(const HostCall& c) const
    {
        return c.what + " on " + Name(c.thread) + " at " + std::to_string(c.beginMs) + " ms";
    }
};

bool Starts(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool Callback(const std::string& what)
{
    return Starts(what, "log ") || Starts(what, "key ");
}

void Gather(Run& run)
{
    std::map<int, size_t> open; // the call in progress on each thread
    std::map<int, int> handles; // handset handles each thread holds
    std::map<int, std::string> lastStep;
    std::map<int, bool> announced; // said connected since its last open
    const std::vector<ex::Event>& trace = run.Trace();
    for (size_t i = 0; i < trace.size(); ++i) {
        const ex::Event& e = trace[i];
        const std::string& w = e.what;
        if (Starts(w, "begin ")) {
            HostCall c;
            c.what = w.substr(6);
            c.thread = e.thread;
            c.begin = i;
            c.beginMs = e.timeMs;
            c.host = run.spawned.count(e.thread) > 0;
            open[e.thread] = run.calls.size();
            run.calls.push_back(c);
        } else if (Starts(w, "end ") && open.count(e.thread)) {
            run.calls[open[e.thread]].end = i;
            run.calls[open[e.thread]].endMs = e.timeMs;
            open.erase(e.thread);
        } else if (w == "waits" && open.count(e.thread)) {
            run.calls[open[e.thread]].waited = true;
        } else if (Starts(w, "ends from outside #")) {
            int t = atoi(w.c_str() + 19);
            run.endedFromOutside.insert(t);
            if (lastStep[t] == "named object made")
                run.markLeftByAnEndedThread = true;
        } else if (w == "hid open") {
            ++handles[e.thread];
            announced[e.thread] = false;
        } else if (w == "hid close") {
            --handles[e.thread];
        } else if (w == std::string("log ") + kConnected) {
            announced[e.thread] = true;
        }
        lastStep[e.thread] = w;
        int live = 0, served = 0;
        for (const auto& h : handles) {
            if (run.endedFromOutside.count(h.first) || h.second <= 0)
                continue;
            live += h.second;
            served += announced[h.first] ? 1 : 0;
        }
        run.liveAfter.push_back(live);
        run.servedAfter.push_back(served);
    }
}

// Each invariant adds what broke it to `broken`.
typedef void (*Check)(const Run& run, std::vector<std::string>& broken);

void NoRunHangs(const Run& run, std::vector<std::string>& broken)
{
    if (!run.outcome.stop.empty())
        broken.push_back("the run hung: " + run.outcome.stop);
}

void EveryCallReturns(const Run& run, std::vector<std::string>& broken)
{
    uint64_t last = run.Trace().empty() ? 0 : run.Trace().back().timeMs;
    for (const HostCall& c : run.calls)
        if (!c.Returned())
            broken.push_back(run.Where(c) + " had not returned when the run stopped, " +
                             std::to_string(last - c.beginMs) + " ms after it began");
}

// At most one thread holds the handset or calls back at a time.
void OneLoop(const Run& run, std::vector<std::string>& broken)
{
    std::map<int, int> handles;
    std::set<int> ended;
    for (const ex::Event& e : run.Trace()) {
        if (Starts(e.what, "ends from outside #"))
            ended.insert(atoi(e.what.c_str() + 19));
        if (e.what != "hid open" && !Callback(e.what)) {
            if (e.what == "hid close")
                --handles[e.thread];
            continue;
        }
        for (const auto& h : handles)
            if (h.first != e.thread && h.second > 0 && !ended.count(h.first))
                broken.push_back(run.Name(e.thread) + " at " + std::to_string(e.timeMs) + " ms: " + e.what +
                                 ", while " + run.Name(h.first) + " had the handset open: two loops");
        if (e.what == "hid open")
            ++handles[e.thread];
    }
}

// Connect, and every export but Disconnect, never waits, from any thread.
void OnlyDisconnectWaits(const Run& run, std::vector<std::string>& broken)
{
    for (const HostCall& c : run.calls)
        if (c.Returned() && c.what != "Disconnect" && (c.endMs > c.beginMs || c.waited))
            broken.push_back(run.Where(c) + " waited (" + std::to_string(c.endMs - c.beginMs) + " ms)");
}

// Disconnect from a callback takes no time; on a host thread, at most a tick
// and the write bound.
void DisconnectBounded(const Run& run, std::vector<std::string>& broken)
{
    for (const HostCall& c : run.calls) {
        if (!c.Returned() || c.what != "Disconnect")
            continue;
        uint64_t took = c.endMs - c.beginMs;
        if (!c.host && took > 0)
            broken.push_back(run.Where(c) + ", from a callback, waited " + std::to_string(took) + " ms");
        if (c.host && took > kDisconnectBoundMs)
            broken.push_back(run.Where(c) + " took " + std::to_string(took) + " ms, past a tick and the write bound (" +
                             std::to_string(kDisconnectBoundMs) + " ms)");
    }
}

// Unless a Connect overlapped it, when a host's Disconnect returns the
// handset is closed, or being opened by a thread that closes it unused:
// until the next Connect no callback runs, nothing is sent or read, and no
// handle nor the in-use object is left.
void QuietAfterDisconnect(const Run& run, std::vector<std::string>& broken)
{
    const std::vector<ex::Event>& trace = run.Trace();
    for (const HostCall& c : run.calls) {
        if (!c.Returned() || c.what != "Disconnect" || !c.host)
            continue;
        bool overlapped = false;
        size_t nextConnect = trace.size();
        for (const HostCall& o : run.calls) {
            if (o.what != "Connect")
                continue;
            if (o.begin < c.end && o.end > c.begin)
                overlapped = true;
            if (o.begin > c.end && o.begin < nextConnect)
                nextConnect = o.begin;
        }
        if (overlapped)
            continue;
        if (run.servedAfter[c.end] > 0)
            broken.push_back(run.Where(c) + " returned while the handset it said connected was still open");
        if (nextConnect == trace.size() && run.ServedAtEnd())
            broken.push_back(run.Where(c) + " returned, and the handset was left open");
        if (nextConnect == trace.size() && run.markedAtEnd && !run.markLeftByAnEndedThread)
            broken.push_back(run.Where(c) + " returned, and the module was left marked in use");
        for (size_t i = c.end + 1; i < nextConnect; ++i) {
            const ex::Event& e = trace[i];
            if (run.Plugin(e.thread) && (Callback(e.what) || e.what == "hid write" || e.what == "hid read")) {
                broken.push_back(run.Where(c) + " returned, then " + run.Name(e.thread) + " at " +
                                 std::to_string(e.timeMs) + " ms: " + e.what);
                break;
            }
        }
    }
}

// The last call wins, where one Connect or Disconnect came after all the
// others had returned, or after all but some of its own kind: after a
// Connect the handset is served (unless no thread could be made), after a
// Disconnect it is closed.
void LastCallWins(const Run& run, std::vector<std::string>& broken)
{
    const HostCall* last = nullptr;
    for (const HostCall& c : run.calls)
        if (c.StartOrStop() && (!last || c.begin > last->begin))
            last = &c;
    if (!last || !last->Returned())
        return;
    // Calls still in progress when it began count only if all of its kind.
    size_t from = last->begin;
    for (const HostCall& c : run.calls)
        if (c.StartOrStop() && &c != last && c.end > last->begin) {
            if (c.what != last->what)
                return;
            from = std::min(from, c.begin);
        }
    // A Connect whose thread cannot be made leaves none, and so does one that
    // found that start under way.
    if (last->what == "Connect")
        for (size_t i = from; i < run.Trace().size(); ++i)
            if (run.Trace()[i].what == "thread start fails")
                return;
    if (last->what == "Connect" && !run.ServedAtEnd())
        broken.push_back("the last call was Connect on " + run.Name(last->thread) + ", and the handset is not served");
    if (last->what == "Disconnect" && run.ServedAtEnd())
        broken.push_back("the last call was Disconnect on " + run.Name(last->thread) + ", and the handset is open");
}

// The module is marked in use whenever a thread serves the handset, so the
// check program never takes it for free.
void InUseWhileServed(const Run& run, std::vector<std::string>& broken)
{
    if (run.ServedAtEnd() && !run.markedAtEnd)
        broken.push_back("the handset is served, and the module is not marked in use");
}

void NoPlatformMisuse(const Run&, std::vector<std::string>& broken)
{
    for (const std::string& f : sim::Faults())
        broken.push_back("platform fault: " + f);
}

const struct {
    const char* name;
    Check check;
} kChecks[] = {
    {"no run hangs", NoRunHangs},
    {"every call returns", EveryCallReturns},
    {"one loop", OneLoop},
    {"only Disconnect waits", OnlyDisconnectWaits},
    {"Disconnect is bounded", DisconnectBounded},
    {"nothing after Disconnect", QuietAfterDisconnect},
    {"the last call wins", LastCallWins},
    {"in use while served", InUseWhileServed},
    {"no platform misuse", NoPlatformMisuse},
};

void CheckRun(const Run& run, explorer::RunReport& report)
{
    for (const HostCall& c : run.calls) {
        if (!c.Returned())
            continue;
        std::string key = c.what + (c.host ? "" : " from a callback");
        report.longestMs[key] = std::max(report.longestMs[key], c.endMs - c.beginMs);
    }
    for (const auto& named : kChecks) {
        std::vector<std::string> broken;
        named.check(run, broken);
        for (const std::string& b : broken)
            report.violations.push_back(std::string(named.name) + ": " + b);
    }
}

} // namespace

const std::vector<Row>& Rows()
{
    return kRows;
}

void RunRow(const Row& row, const std::vector<int>& schedule, explorer::RunReport& report, bool keepTrace)
{
    static Shared state;
    shared = &state;
    ex::Begin(schedule, kSettleMs, kHorizonMs, explorer::kRunLimitMs);
    SimHandset handset;
    handset.Plug();
    shared->handset = &handset;
    SetCallbacks(nullptr, OnLog, nullptr, OnKey);
    if (!row.onConnected.empty())
        shared->onLog = [&row](const std::string& line) {
            if (line != kConnected || shared->handled++ > 0)
                return;
            for (const Step& step : row.onConnected)
                step();
        };
    if (row.handset)
        row.handset(handset);
    for (const HostThread& thread : row.threads)
        ex::Spawn(thread.name, [&thread] {
            for (const Step& step : thread.steps)
                step();
        });
    ex::Outcome outcome = ex::Go();
    report.decisions = outcome.decisions;
    report.threadNames = outcome.threadNames;
    report.followed = outcome.followed;
    Run run(outcome);
    for (size_t t = 0; t < outcome.threadNames.size(); ++t) {
        const std::string& n = outcome.threadNames[t];
        if (n.compare(0, 4, "comm") != 0 && n.compare(0, 9, "unrelated") != 0)
            run.spawned.insert(int(t));
    }
    run.markedAtEnd = sim::NamedObjectHandleCount() > 0;
    Gather(run);
    CheckRun(run, report);
    if (keepTrace || !report.violations.empty())
        for (const ex::Event& e : outcome.trace)
            report.trace.push_back(std::to_string(e.timeMs) + " " + run.Name(e.thread) + ": " + e.what);
}

} // namespace host_orders
