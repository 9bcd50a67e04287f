// What the comm thread takes from the system and gives back, seen from the
// host and the handset on the strict simulated platform: the HID class it
// searches, interface sets, handles over many connections, and a timed-out
// write that must have ended before the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testbed/sim/sim_faults.h"
#include "tests/support/plugin_fixture.h"

namespace {

const char kConnected[] = "Philips VOIP1511 connected";
// Expected where the search yields no usable interface, which includes a handset whose path cannot
// be read. kNoOpen is for an interface that was found but did not open for writing or reading.
const char kNotFound[] = "Error opening Philips VOIP1511: Device not found";
const char kNoOpen[] = "Error opening Philips VOIP1511: Error calling I/O function";
const char kWriteStatus[] = "Philips: UpdateDisplay status/error = 3";
const char kWriteFailed[] = "Philips VOIP1511: error updating, Error calling I/O function";

// 100 ticks of 50 ms, so 5000 ms between attempts.
const unsigned kAttemptMs = 100 * 50; // an open attempt every 100 ticks while away

// GUID_DEVINTERFACE_USB_DEVICE: the same handset as a USB device, not as HID.
const HidInterfaceClass kUsbDeviceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// A description that matches the real handset; each caller then changes the one thing its case is
// about, such as the class or whether a handle opens.
sim::InterfaceSpec HandsetIds(const std::string& path)
{
    sim::InterfaceSpec spec;
    spec.path = path;
    spec.vendorId = SimHandset::kVendorId;
    spec.productId = SimHandset::kProductId;
    spec.manufacturer = u"Philips";
    spec.product = u"VOIP 1511B/10";
    return spec;
}

using HandsetResourcesTest = PluginTest;

// Each row runs a full connection and compares both what the host was told and which interface was
// opened. The bus and the host's lines are cleared after each row, so a count of 1 is that row's
// own.
TEST_F(HandsetResourcesTest, OnlyTheHidClassIsSearched)
{
    struct Row {
        const char* name;
        bool usbInterface; // the handset's IDs under the USB device class, listed first
        bool hidHandset;
        const char* line;
    };
    const Row rows[] = {
        {"the handset as HID", false, true, kConnected},
        {"the handset's IDs under another class only", true, false, kNotFound},
        {"another class listed before the HID one", true, true, kConnected},
    };
    for (const Row& row : rows) {
        sim::InterfaceId usb = -1;
        // Added before the handset is plugged in, so a search that ignored the class would meet
        // this interface first.
        if (row.usbInterface) {
            sim::InterfaceSpec spec = HandsetIds("\\\\?\\usb#vid_0471&pid_2013#5&1a2b3c&0&1");
            spec.interfaceClass = kUsbDeviceClass;
            usb = sim::AddInterface(spec);
        }
        if (row.hidHandset)
            handset.Plug();
        Connect();
        RunFor(300);
        EXPECT_EQ(host.Count(row.line), 1) << row.name;
        // The connected line alone does not show where the writes went; records at the simulated
        // handset do.
        if (row.hidHandset) {
            EXPECT_FALSE(handset.Records().empty()) << row.name << ": the display went elsewhere";
        }
        if (row.usbInterface) {
            EXPECT_EQ(sim::OpenCalls(usb), 0) << row.name;
        }
        Disconnect();
        handset.Unplug();
        sim::ResetBus();
        host.Clear();
    }
}

// Lays out a bus on which opening cannot succeed, lets 12 attempts go by and checks after each
// that interface sets, file handles and events are back where they were.
TEST_F(HandsetResourcesTest, EveryOpenAttemptWhileAwayGivesBackWhatItTook)
{
    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and work on the simulated bus
        // alone.
        void (*lay)(); // the bus while the handset is away
        const char* line;
    };
    const Row rows[] = {
        {"nothing plugged in", [] {}, kNotFound},
        {"other devices only",
         [] {
             sim::InterfaceSpec keyboard = HandsetIds("\\\\?\\hid#vid_046d&pid_c31c#kbd");
             keyboard.vendorId = 0x046D;
             keyboard.productId = 0xC31C;
             sim::AddInterface(keyboard);
         },
         kNotFound},
        {"a handset whose path cannot be had",
         [] {
             sim::InterfaceSpec spec = HandsetIds("\\\\?\\hid#vid_0471&pid_2013#nopath");
             spec.pathReadable = false;
             sim::AddInterface(spec);
         },
         kNotFound},
        {"a handset held by another program",
         [] {
             sim::InterfaceSpec spec = HandsetIds("\\\\?\\hid#vid_0471&pid_2013#held");
             spec.opensWrite = false;
             sim::AddInterface(spec);
         },
         kNoOpen},
        {"a handset whose read handle does not open",
         [] {
             sim::InterfaceSpec spec = HandsetIds("\\\\?\\hid#vid_0471&pid_2013#noread");
             spec.opensRead = false;
             sim::AddInterface(spec);
         },
         kNoOpen},
    };
    const int kAttempts = 12;
    for (const Row& row : rows) {
        row.lay();
        // Half an interval keeps the checks clear of the attempts. Check n falls at 2500 + (n - 1)
        // * 5000 ms after Connect, so the twelfth is at 57500 ms, and exactly n error lines are
        // due by then.
        Connect();
        // Between attempts, halfway to the next one.
        RunFor(kAttemptMs / 2);
        // The running plug-in may hold events of its own, so the count after the first attempt is
        // the base, not zero. One event lost per attempt would show at the second check.
        int events = sim::LiveEventCount();
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            ASSERT_EQ(host.Count(row.line), attempt) << row.name;
            EXPECT_EQ(sim::LiveInterfaceSets(), 0) << row.name << ", attempt " << attempt;
            EXPECT_EQ(sim::OpenHandleCountAll(), 0) << row.name << ", attempt " << attempt;
            EXPECT_EQ(sim::LiveEventCount(), events) << row.name << ", attempt " << attempt;
            RunFor(kAttemptMs);
        }
        Disconnect();
        sim::ResetBus();
        host.Clear();
    }
}

// Takes one plug-in through losing and regaining the handset, by unplugging and by failed writes,
// three rounds over. Handles closed twice would show up in sim::Faults, handles not closed in the
// open count.
TEST_F(HandsetResourcesTest, EachHandleClosedOnceOverManyConnections)
{
    struct Step {
        const char* name;
        void (*act)(SimHandset& handset);
        bool opens; // awaited: the next "connected" line, or the connection dropped
    };
    // The order matters: each step starts from the state the one before left. The last one
    // reconnects, so Disconnect has an open connection to close.
    const Step cycle[] = {
        {"plugged in", [](SimHandset& h) { h.Plug(); }, true},
        {"unplugged", [](SimHandset& h) { h.Unplug(); }, false},
        {"plugged in again", [](SimHandset& h) { h.Plug(); }, true},
        {"a write fails", [](SimHandset& h) { sim::FailWritesAfter(h.Interface(), 0); }, false},
        {"writes work again", [](SimHandset& h) { sim::FailWritesAfter(h.Interface(), -1); }, true},
    };
    for (int round = 0; round < 3; ++round) {
        Connect();
        for (const Step& step : cycle) {
            // Taken before the step acts, so that a connected line from an earlier step cannot
            // satisfy the wait.
            int opened = host.Count(kConnected);
            step.act(handset);
            // A reconnection may have to wait almost a whole 5000 ms interval for the next
            // attempt; two intervals leave room for that.
            ASSERT_TRUE(
                RunUntil([&] { return step.opens ? host.Count(kConnected) > opened : sim::OpenHandleCountAll() == 0; },
                         2 * kAttemptMs))
                << step.name << ", round " << round;
            // An open connection holds three handles, a dropped one none.
            EXPECT_EQ(sim::OpenHandleCountAll(), step.opens ? 3 : 0) << step.name << ", round " << round;
            EXPECT_EQ(sim::Faults(), std::vector<std::string>()) << step.name << ", round " << round;
        }
        Disconnect();
        EXPECT_EQ(sim::OpenHandleCountAll(), 0) << "round " << round;
        EXPECT_EQ(sim::LiveEventCount(), 0) << "round " << round;
        EXPECT_EQ(sim::Faults(), std::vector<std::string>()) << "Disconnect, round " << round;
        // Unplugged only after the checks, so that it cannot cover up a handle Disconnect left
        // open.
        handset.Unplug();
        host.Clear();
    }
}

TEST_F(HandsetResourcesTest, TimedOutWriteHasEndedWhenTheCommThreadMovesOn)
{
    handset.Plug();
    Connect();
    RunFor(100);
    ASSERT_EQ(host.Count(kConnected), 1);
    // What the platform still had in flight when the display update gave up.
    std::atomic<int> inFlightAtStatus{-1};
    std::atomic<uint64_t> statusAt{0};
    host.OnEvent([&](const std::string& line) {
        if (line == kWriteStatus) {
            inFlightAtStatus = sim::UncollectedRequests();
            statusAt = sim::NowMs();
        }
    });
    // With no end to the stall, the write can finish only by being given up.
    sim::StallWrites(handset.Interface(), sim::kForever);
    // Simulated time, read just before the call state changes, so the status line can be held to
    // an exact 1110 ms instead of a range.
    uint64_t reportedAt = sim::NowMs();
    SetCallState(1, "Alice");
    ASSERT_TRUE(RunUntil([&] { return host.Count(kWriteFailed) == 1; }, 3000));
    // The callback refers to locals of this test, so it is taken away before they go out of scope.
    host.OnEvent(nullptr);
    EXPECT_EQ(inFlightAtStatus, 0);
    // The next tick's first record, held for the write's bound of one second.
    EXPECT_EQ(statusAt - reportedAt, 110u + 1000u);

    // The handset takes writes again: the reopened connection shows the text.
    sim::StallWrites(handset.Interface(), 0);
    ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 2; }, 2 * kAttemptMs));
    // The call state was set once, during the stall. Seeing the text now shows that the failed
    // write did not lose it.
    ASSERT_TRUE(RunUntil([&] { return handset.Display() == "ALICE"; }, 1000));
    EXPECT_EQ(sim::Faults(), std::vector<std::string>());
}

} // namespace
