// The writes left to the system, under every schedule of two threads up to
// the bound: each thread's device has a write the stack never lets go of,
// leaves it to the system and closes, so that one thread's push of its left
// write meets the other's push or the other's close taking the list. Once
// the system has let go of both and a device closes again, each was freed.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_explore.h"
#include "testbed/sim/sim_faults.h"
#include "testbed/sim/sim_hid.h"
#include "tests/explore/explorer.h"

namespace {

namespace ex = sim::explore;

// As the host orders' rows: 3 departures, 2 in a sanitizer's build.
#if defined(VOIP1511_EXPLORE_DEVIATIONS)
const int kDeviations = VOIP1511_EXPLORE_DEVIATIONS;
#else
const int kDeviations = 3;
#endif
// A run ends soon after both threads have; each thread's write and close
// are over by 1.1 s of virtual time.
const uint64_t kSettleMs = 0;
const uint64_t kHorizonMs = 5000;

const char* const kPaths[] = {"first", "second"};

void Expect(explorer::RunReport& report, const std::string& what, int found, int wanted)
{
    if (found != wanted)
        report.violations.push_back(what + ": " + std::to_string(found) + ", not " + std::to_string(wanted));
}

void RunLeftWrites(const std::vector<int>& schedule, explorer::RunReport& report, bool keepTrace)
{
    ex::Begin(schedule, kSettleMs, kHorizonMs, explorer::kRunLimitMs);
    sim::InterfaceId ids[2];
    for (int i = 0; i < 2; ++i) {
        sim::InterfaceSpec spec;
        spec.path = kPaths[i];
        spec.vendorId = 0x0471;
        spec.productId = 0x2013;
        ids[i] = sim::AddInterface(spec);
        sim::StallWrites(ids[i], sim::kForever);
        sim::LoseWriteCancels(ids[i], true);
    }
    ex::Outcome outcome;
    {
        HidDevice devices[2];
        int written[2] = {HID_OK, HID_OK};
        for (int i = 0; i < 2; ++i)
            ex::Spawn(kPaths[i], [&devices, &written, i] {
                const uint8_t data[4] = {0x50, 0x9C, 0x00, 0x00};
                if (devices[i].OpenPath(kPaths[i]) != HID_OK)
                    return;
                written[i] = devices[i].WriteReport(REPORT_OUT, 0, data, 4);
                ex::Note("the write gave " + std::to_string(written[i]));
                devices[i].Close();
                ex::Note("closed");
            });
        outcome = ex::Go();
        report.decisions = outcome.decisions;
        report.threadNames = outcome.threadNames;
        report.followed = outcome.followed;
        if (!outcome.stop.empty())
            report.violations.push_back("the run stopped: " + outcome.stop);
        for (int i = 0; i < 2; ++i)
            Expect(report, std::string("the ") + kPaths[i] + " thread's held write gave", written[i], HID_IO_ERROR);
        Expect(report, "writes left in flight after both closes", HidDevice::WritesLeftInFlight(), 2);

        // The handsets go, which ends both writes; the next close frees them.
        for (sim::InterfaceId id : ids)
            sim::RemoveInterface(id);
        devices[0].Close();
        Expect(report, "writes left in flight once the system let go and a device closed",
               HidDevice::WritesLeftInFlight(), 0);
        Expect(report, "writes the system holds", sim::WritesInFlightAfterCancel(), 0);
    }
    // With the devices gone, so is every request and event, theirs or left.
    Expect(report, "requests not freed", sim::LiveRequestCount(), 0);
    Expect(report, "events not closed", sim::LiveEventCount(), 0);
    for (const std::string& f : sim::Faults())
        report.violations.push_back("platform misuse: " + f);
    if (keepTrace || !report.violations.empty())
        for (const ex::Event& e : outcome.trace)
            report.trace.push_back(std::to_string(e.timeMs) + " " +
                                   (e.thread >= 0 ? outcome.threadNames[size_t(e.thread)] : std::string("-")) + ": " +
                                   e.what);
}

TEST(LeftWrites, EveryLeftWriteIsFreedUnderEverySchedule)
{
    explorer::RunReport run;
    if (explorer::Replay([](const std::vector<int>& s, explorer::RunReport& r) { RunLeftWrites(s, r, true); }, &run)) {
        for (const std::string& v : run.violations)
            ADD_FAILURE() << v;
        return;
    }
    explorer::Result result = explorer::Explore(
        [](const std::vector<int>& s, explorer::RunReport& r) { RunLeftWrites(s, r, false); }, kDeviations);
    printf("[ explore  ] two threads leave and free writes: %llu schedules (departures from the default order <= %d, "
           "up to %llu choice points a run)\n",
           (unsigned long long)result.schedules, kDeviations, (unsigned long long)result.decisionsMost);
    EXPECT_GT(result.decisionsMost, 0u) << "the two threads never ran at once";
    if (result.broken)
        ADD_FAILURE() << explorer::BrokenText(result, 40);
}

} // namespace
