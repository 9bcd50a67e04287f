// The comm thread's handle as the plug-in module is unloaded, at the real
// boundary: the module loaded by dlopen, driven through its exports and
// unloaded, under every schedule up to a bound. A host's Disconnect that
// returns while the thread is away takes the kept handle, finds the run not
// yet over and puts it back; if the thread meanwhile ended and its own last
// look found none, the handle of a finished thread stays kept, and only the
// module's unload closes it. The simulation is a shared library, so its
// clock, its thread handles and the explorer are the module's too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/thread.h"
#include "testbed/phone-host/exports.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_explore.h"
#include "tests/explore/explorer.h"

namespace {

namespace ex = sim::explore;

// Every schedule that departs from the default order at most this often:
// one departure, in the host's last look at the kept handle, reaches the
// race; more make sure that no other order leaves a handle either.
// A few hundred runs of a few milliseconds: the sanitizer builds too take
// the whole bound.
const int kDeviations = 3;

const uint64_t kSettleMs = 400;
const uint64_t kHorizonMs = 15000;
const unsigned kAwayMs = 300;

const char kRaced[] = "a finished thread's handle kept until the unload";

bool Loaded()
{
    void* module = dlopen(PHONE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (module)
        dlclose(module); // the look took a reference
    return module != nullptr;
}

int PHONE_CALL OnLog(void*, const char* text)
{
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    ex::Note("log " + line);
    return 0;
}

void Call(const char* name, int(PHONE_CALL* call)())
{
    ex::Note(std::string("begin ") + name);
    call();
    ex::Note(std::string("end ") + name);
}

// One run, in its own process: load, a host that connects with no handset
// plugged (the thread stays away), pauses and disconnects; once the run has
// settled, unload, and no thread handle may be left.
void UnloadRun(const std::vector<int>& schedule, explorer::RunReport& report, bool keepTrace)
{
    if (Loaded()) {
        report.violations.push_back("the module was loaded before the run");
        return;
    }
    std::string error;
    ModuleHandle module = LoadModule(PHONE_MODULE_PATH, error);
    PhoneExports phone;
    std::string missing;
    if (!module || !ResolveExports(module, phone, missing)) {
        report.violations.push_back("the module did not load whole: " + error + missing);
        return;
    }
    ex::Begin(schedule, kSettleMs, kHorizonMs, explorer::kRunLimitMs);
    phone.SetCallbacks(nullptr, OnLog, nullptr, nullptr);
    ex::Spawn("host", [&phone] {
        Call("Connect", phone.Connect);
        PlatformSleepMs(kAwayMs);
        Call("Disconnect", phone.Disconnect);
    });
    ex::Outcome outcome = ex::Go();
    report.decisions = outcome.decisions;
    report.threadNames = outcome.threadNames;
    report.followed = outcome.followed;
    std::vector<std::string> after;
    // Unloading is sound only once no thread runs the module's code.
    if (!outcome.stop.empty()) {
        report.violations.push_back("the run did not settle: " + outcome.stop);
    } else if (sim::RunningThreads() > 0) {
        report.violations.push_back("the comm thread still ran when the run settled");
    } else {
        int kept = sim::ThreadHandles();
        if (kept > 0)
            report.reached.push_back(kRaced);
        after.push_back("the test: no thread runs, " + std::to_string(kept) + " thread handle(s) open; unloads");
        UnloadModule(module);
        if (Loaded())
            report.violations.push_back("the module was still loaded after the host's unload");
        else if (int left = sim::ThreadHandles())
            report.violations.push_back(std::to_string(left) +
                                        " thread handle(s) left open once the module was unloaded");
    }
    if (!keepTrace && report.violations.empty())
        return;
    for (const ex::Event& e : outcome.trace)
        report.trace.push_back(std::to_string(e.timeMs) + " " +
                               (e.thread >= 0 ? outcome.threadNames[size_t(e.thread)] : "the test") + ": " + e.what);
    report.trace.insert(report.trace.end(), after.begin(), after.end());
}

TEST(ExploreUnload, NoThreadHandleOutlivesTheModule)
{
    explorer::RunReport run;
    if (explorer::Replay([](const std::vector<int>& s, explorer::RunReport& r) { UnloadRun(s, r, true); }, &run)) {
        for (const std::string& v : run.violations)
            ADD_FAILURE() << v;
        return;
    }
    explorer::Result result = explorer::Explore(
        [](const std::vector<int>& s, explorer::RunReport& r) { UnloadRun(s, r, false); }, kDeviations);
    uint64_t raced = result.reached[kRaced];
    printf(
        "[ explore  ] unload after a Disconnect while away: %llu schedules (departures from the default order <= %d, "
        "up to %llu choice points a run); %llu with %s\n",
        (unsigned long long)result.schedules, kDeviations, (unsigned long long)result.decisionsMost,
        (unsigned long long)raced, kRaced);
    // The run is short: its whole trace.
    if (result.broken)
        ADD_FAILURE() << explorer::BrokenText(result, result.failed.trace.size());
    // Else the check above never met the handle it is about.
    EXPECT_GT(raced, 0u) << "no schedule left " << kRaced;
}

} // namespace
