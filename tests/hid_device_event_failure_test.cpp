// What HidDevice makes for its transfers (two events, two request records)
// could not be made: the host and the handset see the open fail, and the
// next one succeed once the event can be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace {

const char kOpenFailed[] = "Error opening Philips VOIP1511: ";
const char kConnected[] = "Philips VOIP1511 connected";
const char kIoError[] = "Philips VOIP1511: error updating, Error calling I/O function";

using HidDeviceEventFailureTest = PluginTest;

TEST_F(HidDeviceEventFailureTest, NextOpeningMakesTheMissingEvent)
{
    struct Row {
        const char* name;
        int okCreations; // before the one that fails
    };
    const Row rows[] = {
        {"read event", 0},
        // The read event stays for the next opening; the write event must
        // still be made then.
        {"write event", 1},
    };
    for (const Row& row : rows) {
        handset.Plug();
        // Each write takes a moment, as on Windows, where it goes pending and
        // its end is waited for on the write event.
        sim::StallWrites(handset.Interface(), 1);
        sim::FailEventCreationsAfter(row.okCreations, 1);
        Connect();
        RunFor(5000 + 500); // the failed opening at tick 0, the next at tick 100
        Disconnect();
        EXPECT_EQ(host.Count(kOpenFailed), 1) << row.name;
        EXPECT_EQ(host.Count(kConnected), 1) << row.name;
        EXPECT_EQ(host.Count(kIoError), 0) << row.name;
        EXPECT_FALSE(handset.Records().empty()) << row.name;
        handset.Unplug();
        sim::ResetBus();
        host.Clear();
    }
}

// A request record is made once per Connect: without either, every opening
// fails, and nothing half-made is used.
TEST_F(HidDeviceEventFailureTest, MissingRequestRecordFailsEveryOpening)
{
    for (int okAllocations : {0, 1}) { // the read's record missing, then the write's
        handset.Plug();
        sim::FailRequestAllocationsAfter(okAllocations, 1);
        Connect();
        RunFor(5000 + 500); // openings at ticks 0 and 100
        Disconnect();
        EXPECT_EQ(host.Count(kOpenFailed), 2) << okAllocations;
        EXPECT_EQ(host.Count(kConnected), 0) << okAllocations;
        EXPECT_TRUE(handset.Records().empty()) << okAllocations;
        EXPECT_EQ(sim::OpenHandleCount(handset.Interface()), 0) << okAllocations;
        ExpectNoPlatformFaults();
        handset.Unplug();
        sim::ResetBus();
        host.Clear();
    }
}

} // namespace
