// The handset opened again after one of its two events could not be made,
// as the host and the handset see it.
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

} // namespace
