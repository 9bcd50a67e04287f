// The rows of the host orders and the invariants checked over each run's
// trace (host_orders.h).
#include <stdio.h>
#include <stdlib.h>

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

void DisconnectInDllMain()
{
    sim::LoaderLockHeld held;
    Call("Disconnect", Disconnect);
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

// The handler of the reviews: on the first open, it hands the reconnect to
// the UI thread and waits for it (10 s, or for ever as SendMessage does),
// after a Disconnect of its own or without one.
void HandlerWaitsForTheUiThread(bool stopFirst, uint64_t waitMs)
{
    shared->onLog = [stopFirst, waitMs](const std::string& line) {
        if (line != kConnected || shared->handled++ > 0)
            return;
        if (stopFirst)
            Call("Disconnect", Disconnect);
        Flag(shared->asked);
        WaitForFlag(shared->answered, waitMs);
    };
    ex::Spawn("ui", [] {
        WaitForFlag(shared->asked, sim::kForever);
        Call("Connect", Connect);
        Flag(shared->answered);
    });
}

const std::vector<Row> kRows = {
    // Issue's first row, and the earlier loader lock fix: a host DLL calls
    // Connect and is freed, its static destructor calls Disconnect in DllMain.
    {"DllMainDisconnectAtOnce",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             DisconnectInDllMain();
         });
     }},
    {"DllMainDisconnectAfter10ms",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(10);
             DisconnectInDllMain();
         });
     }},
    // The same once the thread has begun: about to make its first HidDevice,
    // inside its first open attempt (both may need the loader lock the host
    // holds), and once it serves the handset.
    {"DllMainDisconnectAtTheFirstClassQuery",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             ex::WaitFor([] { return sim::ClassQueriesBegun() > 0; }, sim::kForever);
             DisconnectInDllMain();
         });
     }},
    {"DllMainDisconnectInTheFirstOpenAttempt",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             ex::WaitFor([] { return sim::EnumerationsBegun() > 0; }, sim::kForever);
             DisconnectInDllMain();
         });
     }},
    {"DllMainDisconnectOnceConnected",
     [](SimHandset&) {
         shared->onLog = [](const std::string& line) {
             if (line == kConnected)
                 Flag(shared->asked);
         };
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             WaitForFlag(shared->asked, sim::kForever);
             DisconnectInDllMain();
         });
     }},
    {"DllMainDisconnectWhileConnected",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(300);
             DisconnectInDllMain();
         });
     }},
    // Second row: the handler's own Disconnect, then the UI thread's Connect.
    {"UiReconnectAfterCallbackDisconnect",
     [](SimHandset&) {
         ex::Spawn("host", [] { Call("Connect", Connect); });
         HandlerWaitsForTheUiThread(true, kHandlerGivesUpMs);
     }},
    {"UiReconnectAfterCallbackDisconnectSendMessage",
     [](SimHandset&) {
         ex::Spawn("host", [] { Call("Connect", Connect); });
         HandlerWaitsForTheUiThread(true, sim::kForever);
     }},
    // Third row: no stop from the callback; a worker is in Disconnect meanwhile.
    {"UiConnectWhileAWorkerDisconnects",
     [](SimHandset&) {
         ex::Spawn("host", [] { Call("Connect", Connect); });
         ex::Spawn("worker", [] {
             WaitForFlag(shared->asked, sim::kForever);
             Flag(shared->workerIn);
             Call("Disconnect", Disconnect);
         });
         shared->onLog = [](const std::string& line) {
             if (line != kConnected || shared->handled++ > 0)
                 return;
             Flag(shared->asked);
             WaitForFlag(shared->answered, kHandlerGivesUpMs);
         };
         ex::Spawn("ui", [] {
             WaitForFlag(shared->workerIn, sim::kForever);
             Call("Connect", Connect);
             Flag(shared->answered);
         });
     }},
    // Fourth row: a watchdog ends the comm thread from outside and starts a
    // thread of its own, which may get the dead thread's identity.
    {"DisconnectAfterTheThreadWasEndedAndItsIdentityReused",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             WaitForFlag(shared->killed, sim::kForever);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("watchdog", [] {
             PlatformSleepMs(200);
             sim::TerminateThreads();
             ex::NameNextThread("unrelated");
             PlatformThreadRelease(PlatformThreadStart(LivesLong, nullptr));
             Flag(shared->killed);
         });
     }},
    // Process exit ends the comm thread before any DllMain runs; a host DLL's
    // static destructor then disconnects.
    {"ProcessExitThenDllMainDisconnect",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(300);
             sim::TerminateThreads();
             DisconnectInDllMain();
         });
     }},
    {"ProcessExitBeforeTheFirstStep",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             sim::TerminateThreads();
             DisconnectInDllMain();
         });
     }},
    // A reconnect from a callback keeps the thread; the host's Disconnect ends it.
    {"ReconnectFromACallbackThenHostDisconnect",
     [](SimHandset&) {
         shared->onLog = [](const std::string& line) {
             if (line != kConnected || shared->handled++ > 0)
                 return;
             Call("Disconnect", Disconnect);
             Call("Connect", Connect);
         };
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(300);
             Call("Disconnect", Disconnect);
         });
     }},
    // A callback's Connect while a host thread disconnects: the last call wins.
    {"CallbackConnectDuringAHostDisconnect",
     [](SimHandset& handset) {
         handset.SendKeys(0x0100, 200);
         handset.SendKeys(0, 260);
         shared->onKey = [](int, int state) {
             if (state == 1)
                 Call("Connect", Connect);
         };
         ex::Spawn("host", [] { Call("Connect", Connect); });
         ex::Spawn("worker", [] {
             PlatformSleepMs(260);
             Call("Disconnect", Disconnect);
         });
     }},
    {"TwoHostThreadsDisconnectAtOnce",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(100);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("other", [] {
             PlatformSleepMs(100);
             Call("Disconnect", Disconnect);
         });
     }},
    // A write the handset never takes: Disconnect waits out its bound.
    {"DisconnectDuringAStalledWrite",
     [](SimHandset& handset) {
         sim::StallWrites(handset.Interface(), sim::kForever);
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(100);
             Call("Disconnect", Disconnect);
         });
     }},
    // The host's reports while the thread starts and stops: never a wait.
    {"ReportsWhileTheThreadStartsAndStops",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("reporter", [] {
             Call("SetCallState", [] { return SetCallState(1, "Alice"); });
             Call("Ring", [] { return Ring(1); });
             Call("SetRegistrationState", [] { return SetRegistrationState(1); });
             Call("Ring", [] { return Ring(0); });
         });
     }},
    // A key's Connect while a host DLL's static destructor waits in
    // Disconnect with the loader lock held.
    {"KeyConnectWhileADllMainDisconnectWaits",
     [](SimHandset& handset) {
         handset.SendKeys(0x0100, 200);
         handset.SendKeys(0, 260);
         shared->onKey = [](int, int state) {
             if (state == 1)
                 Call("Connect", Connect);
         };
         ex::Spawn("host", [] { Call("Connect", Connect); });
         ex::Spawn("dll", [] {
             PlatformSleepMs(260);
             DisconnectInDllMain();
         });
     }},
    {"TwoHostDisconnectsWhileAKeyConnects",
     [](SimHandset& handset) {
         handset.SendKeys(0x0100, 200);
         handset.SendKeys(0, 260);
         shared->onKey = [](int, int state) {
             if (state == 1)
                 Call("Connect", Connect);
         };
         ex::Spawn("worker", [] {
             Call("Connect", Connect);
             PlatformSleepMs(260);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("other", [] {
             PlatformSleepMs(260);
             Call("Disconnect", Disconnect);
         });
     }},
    {"ConnectDisconnectConnectFromThreeThreads",
     [](SimHandset&) {
         ex::Spawn("first", [] { Call("Connect", Connect); });
         ex::Spawn("second", [] {
             PlatformSleepMs(1);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("third", [] {
             PlatformSleepMs(2);
             Call("Connect", Connect);
         });
     }},
    // A thread that cannot be made, while another thread connects: no
    // thread, then the next Connect starts one.
    {"ThreadStartFailsWhileAnotherConnects",
     [](SimHandset&) {
         sim::FailThreadCreations(1);
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(300);
             Call("Connect", Connect);
         });
         ex::Spawn("other", [] { Call("Connect", Connect); });
     }},
    {"CallbackDisconnectsConnectsAndDisconnects",
     [](SimHandset&) {
         shared->onLog = [](const std::string& line) {
             if (line != kConnected || shared->handled++ > 0)
                 return;
             Call("Disconnect", Disconnect);
             Call("Connect", Connect);
             Call("Disconnect", Disconnect);
         };
         ex::Spawn("host", [] { Call("Connect", Connect); });
     }},
    // A Connect while the thread closes leaves it the note to run afresh; a
    // host DLL's static destructor then disconnects with the loader lock
    // held, while that fresh run begins.
    {"ConnectWhileClosingThenDllMainDisconnect",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             PlatformSleepMs(300);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("ui", [] {
             PlatformSleepMs(360);
             Call("Connect", Connect);
         });
         ex::Spawn("dll", [] {
             PlatformSleepMs(360);
             DisconnectInDllMain();
         });
     }},
    {"HostThreadsConnectAndDisconnectAtOnce",
     [](SimHandset&) {
         ex::Spawn("host", [] {
             Call("Connect", Connect);
             Call("Disconnect", Disconnect);
         });
         ex::Spawn("other", [] {
             Call("Disconnect", Disconnect);
             Call("Connect", Connect);
         });
     }},
};

// ---- the invariants, over the trace of one run

struct HostCall {
    std::string what;
    int thread = -1;
    size_t begin = 0, end = ~size_t(0);
    uint64_t beginMs, endMs = 0;
    bool waited = false;
    bool markedInUse = false; // the module's in-use object, as the call returned
};

struct Checker {
    const ex::Outcome& run;
    explorer::RunReport& report;
    std::set<int> spawned;
    bool markedAtEnd = false; // the module's in-use object once the run has settled

    std::string Name(int t) const
    {
        return t >= 0 && size_t(t) < run.threadNames.size() ? run.threadNames[size_t(t)] : "the test";
    }
    void Broken(const std::string& what) { report.violations.push_back(what); }

    void Check()
    {
        if (!run.stop.empty())
            Broken("the run hung: " + run.stop);
        std::vector<HostCall> calls;
        std::map<int, size_t> open; // the call in progress on each thread
        std::map<int, int> handles; // handset handles each thread holds
        std::set<int> ended;        // ended from outside
        auto liveHandles = [&] {
            int n = 0;
            for (const auto& h : handles)
                if (!ended.count(h.first))
                    n += h.second;
            return n;
        };
        std::vector<int> liveAtEnd(run.trace.size(), 0);
        for (size_t i = 0; i < run.trace.size(); ++i) {
            const ex::Event& e = run.trace[i];
            const std::string& w = e.what;
            if (w.compare(0, 6, "begin ") == 0) {
                HostCall c;
                c.what = w.substr(6);
                c.thread = e.thread;
                c.begin = i;
                c.beginMs = e.timeMs;
                open[e.thread] = calls.size();
                calls.push_back(c);
            } else if (w.compare(0, 4, "end ") == 0 && open.count(e.thread)) {
                HostCall& c = calls[open[e.thread]];
                c.end = i;
                c.endMs = e.timeMs;
                open.erase(e.thread);
            } else if (w == "waits" && open.count(e.thread)) {
                calls[open[e.thread]].waited = true;
            } else if (w == "marked in use" && open.count(e.thread)) {
                calls[open[e.thread]].markedInUse = true;
            } else if (w.compare(0, 19, "ends from outside #") == 0) {
                ended.insert(atoi(w.c_str() + 19));
            } else if (w == "hid open") {
                for (const auto& h : handles)
                    if (h.first != e.thread && h.second > 0 && !ended.count(h.first))
                        Broken(Name(e.thread) + " opened the handset at " + std::to_string(e.timeMs) + " ms while " +
                               Name(h.first) + " had it open: two loops");
                ++handles[e.thread];
            } else if (w == "hid close") {
                --handles[e.thread];
            } else if (w.compare(0, 4, "log ") == 0 || w.compare(0, 4, "key ") == 0) {
                for (const auto& h : handles)
                    if (h.first != e.thread && h.second > 0 && !ended.count(h.first))
                        Broken("a callback on " + Name(e.thread) + " while " + Name(h.first) +
                               " had the handset open: two loops");
            }
            liveAtEnd[i] = liveHandles();
        }
        for (const auto& o : open)
            Broken(calls[o.second].what + " on " + Name(o.first) + " had not returned when the run stopped, " +
                   std::to_string(run.trace.empty() ? 0 : run.trace.back().timeMs - calls[o.second].beginMs) +
                   " ms after it began");

        for (const HostCall& c : calls) {
            if (c.end == ~size_t(0))
                continue;
            uint64_t took = c.endMs - c.beginMs;
            bool host = spawned.count(c.thread) > 0;
            std::string key = c.what + (host ? "" : " from a callback");
            report.longestMs[key] = std::max(report.longestMs[key], took);
            std::string where = c.what + " on " + Name(c.thread) + " at " + std::to_string(c.beginMs) + " ms";
            if (c.what != "Disconnect" && (took > 0 || c.waited))
                Broken(where + " waited (" + std::to_string(took) + " ms)");
            if (c.what != "Disconnect")
                continue;
            if (!host && took > 0)
                Broken(where + ", from a callback, waited " + std::to_string(took) + " ms");
            if (host && took > kDisconnectBoundMs)
                Broken(where + " took " + std::to_string(took) + " ms, past a tick and the write bound (" +
                       std::to_string(kDisconnectBoundMs) + " ms)");
            if (!host)
                continue;
            // Unless a Connect overlapped it, when it returns the handset is
            // closed, or being opened by a thread that closes it unused:
            // until the next Connect no callback runs, nothing is sent or
            // read, and no handle is left open.
            bool overlapped = false;
            size_t nextConnect = run.trace.size();
            for (const HostCall& o : calls) {
                if (o.what != "Connect")
                    continue;
                if (o.begin < c.end && o.end > c.begin)
                    overlapped = true;
                if (o.begin > c.end && o.begin < nextConnect)
                    nextConnect = o.begin;
            }
            if (overlapped)
                continue;
            if (nextConnect == run.trace.size() && !run.trace.empty() && liveAtEnd.back() != 0)
                Broken(where + " returned, and the handset was left open");
            if (nextConnect == run.trace.size() && markedAtEnd)
                Broken(where + " returned, and the module was left marked in use");
            for (size_t i = c.end + 1; i < nextConnect; ++i) {
                const ex::Event& e = run.trace[i];
                if (!spawned.count(e.thread) && e.thread >= 0 &&
                    (e.what.compare(0, 4, "log ") == 0 || e.what.compare(0, 4, "key ") == 0 || e.what == "hid write" ||
                     e.what == "hid read")) {
                    Broken(where + " returned, then " + Name(e.thread) + " at " + std::to_string(e.timeMs) +
                           " ms: " + e.what);
                    break;
                }
            }
        }

        // The last call wins, where one call came after all the others.
        auto startStop = [](const HostCall& c) { return c.what == "Connect" || c.what == "Disconnect"; };
        const HostCall* last = nullptr;
        for (const HostCall& c : calls)
            if (startStop(c) && (!last || c.begin > last->begin))
                last = &c;
        bool alone = last != nullptr;
        for (const HostCall& c : calls)
            if (last && startStop(c) && &c != last && c.end > last->begin)
                alone = false;
        if (alone && last->end != ~size_t(0)) {
            bool served = !run.trace.empty() && liveAtEnd.back() > 0;
            if (last->what == "Connect" && !served)
                Broken("the last call was Connect on " + Name(last->thread) + ", and the handset is not served");
            if (last->what == "Disconnect" && served)
                Broken("the last call was Disconnect on " + Name(last->thread) + ", and the handset is open");
        }
        for (const std::string& f : sim::Faults())
            Broken("platform fault: " + f);
    }
};

} // namespace

const std::vector<Row>& Rows()
{
    return kRows;
}

void RunRow(const Row& row, const std::vector<int>& schedule, explorer::RunReport& report, bool keepTrace)
{
    static Shared state;
    shared = &state;
    ex::Begin(schedule, kSettleMs, kHorizonMs);
    SimHandset handset;
    handset.Plug();
    SetCallbacks(nullptr, OnLog, nullptr, OnKey);
    row.setUp(handset);
    ex::Outcome run = ex::Go();
    report.decisions = run.decisions;
    report.threadNames = run.threadNames;
    report.followed = run.followed;
    Checker checker{run, report, {}};
    for (size_t t = 0; t < run.threadNames.size(); ++t) {
        const std::string& n = run.threadNames[t];
        if (n.compare(0, 4, "comm") != 0 && n.compare(0, 9, "unrelated") != 0)
            checker.spawned.insert(int(t));
    }
    checker.markedAtEnd = sim::NamedObjectHandleCount() > 0;
    checker.Check();
    if (keepTrace || !report.violations.empty())
        for (const ex::Event& e : run.trace)
            report.trace.push_back(std::to_string(e.timeMs) + " " + checker.Name(e.thread) + ": " + e.what);
}

} // namespace host_orders
