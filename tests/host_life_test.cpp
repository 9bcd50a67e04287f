// The comm thread's life as real hosts hold it, on the virtual clock: a host
// whose callbacks hand their work to the thread in Disconnect, a stop asked
// in the middle of a tick, callbacks swapped while they run, and a write the
// stack never lets go of.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>

#include "hid/hid_device.h"
#include "tests/support/plugin_fixture.h"

namespace {

const char kConnected[] = "Philips VOIP1511 connected";
const char kRingLine[] = "Philips 1511: UpdateRing: ";

using HostLifeTest = PluginTest;

// The host's UI thread calls Disconnect while the comm thread is inside lpLog,
// which hands the line to that same thread (SendMessage, with a limit far
// beyond any wait of ours) and waits for it.
TEST_F(HostLifeTest, ACallbackThatSendsToTheThreadInDisconnectIsServed)
{
    const uint64_t kSendLimitMs = 5000;
    handset.Plug();
    Connect();
    ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 1; }, 1000));
    unsigned long ui = PlatformThreadCurrentId();
    std::atomic<bool> inCallback{false};
    std::atomic<int> served{0}, timedOut{0};
    host.OnEvent([&](const std::string& line) {
        if (line.compare(0, strlen(kRingLine), kRingLine) != 0)
            return;
        inCallback = true;
        PlatformSleepMs(30); // the host formats its line meanwhile
        if (sim::SendToThread(
                ui, [&] { ++served; }, kSendLimitMs))
            return;
        ++timedOut;
    });
    Ring(1);
    ASSERT_TRUE(RunUntil([&] { return inCallback.load(); }, 1000));
    uint64_t before = sim::NowMs();
    Disconnect();
    uint64_t took = sim::NowMs() - before;
    host.OnEvent(nullptr);
    EXPECT_EQ(timedOut.load(), 0) << "the UI thread did not serve the callback's message while in Disconnect";
    EXPECT_EQ(served.load(), 1);
    // The callback's 30 ms, the ring record and its pause, the read, the
    // pause, the 50 ms poll.
    EXPECT_LE(took, 30u + 10u + 100u + 50u + 50u);
    EXPECT_EQ(sim::UnservedSends(), 0);
}

// The host's UI thread, serving what lpLog sends it, calls Disconnect inside
// that very work: from its own loop, or from inside a Disconnect already
// waiting. Waiting there would wait for the callback, which waits for the
// work: it returns at once, as from the callback, and the thread stops after
// its tick.
TEST_F(HostLifeTest, ADisconnectInsideTheWorkACallbackSentReturnsAtOnce)
{
    const uint64_t kSendLimitMs = 5000;
    struct Case {
        const char* name;
        bool fromDisconnect; // the UI thread serves from inside a Disconnect, not from its loop
    } cases[] = {
        {"served by the UI thread's loop", false},
        {"served inside a Disconnect", true},
    };
    handset.Plug();
    for (const Case& c : cases) {
        Connect();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) >= 1; }, 1000)) << c.name;
        unsigned long ui = PlatformThreadCurrentId();
        std::atomic<bool> inCallback{false};
        std::atomic<int> timedOut{0};
        std::atomic<uint64_t> innerTook{~0ull};
        size_t eventsAtInner = 0;
        host.OnEvent([&](const std::string& line) {
            if (line.compare(0, strlen(kRingLine), kRingLine) != 0)
                return;
            inCallback = true;
            bool done = sim::SendToThread(
                ui,
                [&] {
                    uint64_t before = sim::NowMs();
                    Disconnect();
                    innerTook = sim::NowMs() - before;
                    eventsAtInner = host.Events().size();
                },
                kSendLimitMs);
            if (!done)
                ++timedOut;
        });
        Ring(1);
        ASSERT_TRUE(RunUntil([&] { return inCallback.load(); }, 1000)) << c.name;
        if (c.fromDisconnect)
            Disconnect();
        else
            PlatformSleepServingSentMessagesMs(300);
        host.OnEvent(nullptr);
        EXPECT_EQ(timedOut.load(), 0) << c.name << ": the work's Disconnect waited for the callback that sent it";
        EXPECT_EQ(innerTook.load(), 0u) << c.name;
        EXPECT_TRUE(CommThreadEnded()) << c.name;
        EXPECT_EQ(sim::OpenHandleCountAll(), 0) << c.name;
        EXPECT_EQ(host.Events().size(), eventsAtInner) << c.name << ": a callback began after that Disconnect";
        EXPECT_EQ(sim::UnservedSends(), 0) << c.name;
        Ring(0);
        host.Clear();
    }
}

// A stop asked while a long text goes out ends it after the record in flight,
// and the ring update due after it, whose line is a callback, never begins.
TEST_F(HostLifeTest, NoCallbackBeginsOnceAStopIsAsked)
{
    struct Case {
        const char* name;
        unsigned stopAfterMs; // after the update began
    } cases[] = {
        {"in the first records", 15},
        {"deep in the text", 700},
    };
    handset.Plug();
    for (const Case& c : cases) {
        Connect();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) >= 1; }, 1000)) << c.name;
        RunFor(200);
        SetCallState(0, std::string(400, 'a').c_str()); // about 205 records, 10 ms apart
        Ring(1);
        RunFor(50 + c.stopAfterMs);
        uint64_t asked = sim::NowMs();
        Disconnect();
        for (const HostEvent& e : host.Events())
            EXPECT_LE(e.timeMs, asked) << c.name << ": a callback began after the stop was asked: " << e.line;
        host.Clear();
        Ring(0);
    }
}

// A write held by the handset: cancelled after its 1 s bound, and left to
// the system when the stack never ends it, so that Disconnect keeps its
// bound; what it left is freed once the system lets it go.
TEST_F(HostLifeTest, AHeldWriteKeepsDisconnectWithinItsBound)
{
    struct Case {
        const char* name;
        bool cancelLost;
    } cases[] = {
        {"the cancel reaches the device", false},
        {"the stack loses the cancel and the close", true},
    };
    for (const Case& c : cases) {
        handset.Plug();
        Connect();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) >= 1; }, 1000)) << c.name;
        RunFor(200);
        sim::StallWrites(handset.Interface(), sim::kForever);
        sim::LoseWriteCancels(handset.Interface(), c.cancelLost);
        SetCallState(0, "x"); // the next tick writes
        RunFor(150);
        uint64_t before = sim::NowMs();
        Disconnect();
        uint64_t took = sim::NowMs() - before;
        // The write's 1 s, the cancel's grace, the 50 ms poll.
        EXPECT_LE(took, uint64_t(HidDevice::kWriteTimeoutMs + HidDevice::kCancelGraceMs + 50)) << c.name;
        EXPECT_GE(took, uint64_t(HidDevice::kWriteTimeoutMs - 150 - 50)) << c.name;
        EXPECT_TRUE(CommThreadEnded()) << c.name;
        EXPECT_EQ(sim::OpenHandleCountAll(), 0) << c.name;
        EXPECT_EQ(HidDevice::WritesLeftInFlight(), c.cancelLost ? 1 : 0) << c.name;
        EXPECT_EQ(sim::WritesInFlightAfterCancel(), c.cancelLost ? 1 : 0) << c.name;
        // The handset goes: the write ends at last, and the next run's first
        // close frees what it kept.
        handset.Unplug();
        handset.Plug();
        Connect();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) >= 2; }, 6000)) << c.name;
        EXPECT_EQ(HidDevice::WritesLeftInFlight(), 0) << c.name;
        EXPECT_EQ(sim::WritesInFlightAfterCancel(), 0) << c.name;
        Disconnect();
        handset.Unplug();
        host.Clear();
    }
}

} // namespace
