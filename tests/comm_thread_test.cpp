// The comm thread's life and schedule, on the virtual clock.
#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace {

const char kRunning[] = "Running Philips VOIP1511 comm thread";
const char kNotFound[] = "Error opening Philips VOIP1511: Device not found";
const char kConnected[] = "Philips VOIP1511 connected";

using CommThreadTest = PluginTest;

std::vector<uint64_t> TimesOf(const std::vector<HostEvent>& events, const std::string& line, uint64_t since)
{
    std::vector<uint64_t> times;
    for (const HostEvent& e : events)
        if (e.line == line)
            times.push_back(e.timeMs - since);
    return times;
}

TEST_F(CommThreadTest, DisconnectWithoutConnectReturnsAtOnce)
{
    uint64_t before = sim::NowMs();
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(sim::NowMs(), before);
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(CommThreadTest, OpenAttemptEveryHundredTicksWhileAbsent)
{
    EXPECT_EQ(Connect(), 0);
    RunFor(19990);
    std::vector<std::string> lines = host.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kRunning);
    EXPECT_EQ(lines[1], kNotFound);
    EXPECT_EQ(host.Count(kRunning), 1);
    // Ticks of 50 ms with nothing to do: attempts at ticks 0, 100, 200, 300.
    EXPECT_EQ(TimesOf(host.Events(), kNotFound, start), (std::vector<uint64_t>{0, 5000, 10000, 15000}));
    EXPECT_EQ(lines.size(), 5u);
}

TEST_F(CommThreadTest, PluggedInHandsetOpensAtTheNextAttempt)
{
    Connect();
    RunFor(1200);
    handset.Plug();
    RunFor(5000);
    EXPECT_EQ(host.Count(kNotFound), 1);
    EXPECT_EQ(TimesOf(host.Events(), kConnected, start), (std::vector<uint64_t>{5000}));
    EXPECT_EQ(sim::OpenHandleCount(handset.Interface()), 3);
}

TEST_F(CommThreadTest, HandsetPresentAtConnectOpensAtTickZero)
{
    handset.Plug();
    Connect();
    RunFor(1);
    EXPECT_EQ(host.Lines(), (std::vector<std::string>{kRunning, kConnected}));
}

TEST_F(CommThreadTest, DisconnectEndsWithinOneTickAndClosesTheHandset)
{
    struct Case {
        const char* name;
        bool plugged;
        uint64_t limitMs; // one tick, plus the 50 ms poll of Disconnect
    } cases[] = {
        {"no handset", false, 50 + 50},
        // A connected tick: the clock display update (8 records, 10 ms each),
        // the read wait of 100 ms and the pause.
        {"connected", true, 80 + 100 + 50 + 50},
    };
    for (const Case& c : cases) {
        if (c.plugged)
            handset.Plug();
        for (unsigned at : {1u, 37u, 120u, 333u}) {
            Connect();
            RunFor(at);
            uint64_t before = sim::NowMs();
            Disconnect();
            uint64_t took = sim::NowMs() - before;
            EXPECT_LE(took, c.limitMs) << c.name << " after " << at << " ms";
            EXPECT_EQ(sim::RunningThreads(), 0) << c.name;
            EXPECT_EQ(sim::OpenHandleCountAll(), 0) << c.name;
        }
        handset.Unplug();
    }
}

TEST_F(CommThreadTest, NothingIsSentWhenTheThreadStops)
{
    handset.Plug();
    Connect();
    RunFor(2000);
    size_t before = handset.Records().size();
    ASSERT_GT(before, 0u);
    Disconnect();
    RunFor(1000);
    EXPECT_EQ(handset.Records().size(), before);
}

TEST_F(CommThreadTest, NewConnectStartsAFreshThread)
{
    Connect();
    RunFor(300);
    Disconnect();
    host.Clear();
    handset.Plug();
    uint64_t again = sim::NowMs();
    Connect();
    RunFor(1);
    // Tick 0 again: the attempt is immediate, not at the old thread's schedule.
    EXPECT_EQ(host.Lines(), (std::vector<std::string>{kRunning, kConnected}));
    EXPECT_EQ(TimesOf(host.Events(), kConnected, again), (std::vector<uint64_t>{0}));
}

TEST_F(CommThreadTest, SecondConnectWhileRunningIsIgnored)
{
    Connect();
    RunFor(10);
    Connect();
    RunFor(10);
    EXPECT_EQ(sim::RunningThreads(), 1);
    EXPECT_EQ(host.Count(kRunning), 1);
}

TEST_F(CommThreadTest, ThreadThatCannotBeCreated)
{
    sim::FailThreadCreations(1);
    EXPECT_EQ(Connect(), 0);
    RunFor(200);
    EXPECT_TRUE(host.Lines().empty());
    uint64_t before = sim::NowMs();
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(sim::NowMs(), before);
    // The next Connect works.
    Connect();
    RunFor(1);
    EXPECT_EQ(host.Count(kRunning), 1);
}

TEST_F(CommThreadTest, RetriesForLongLeakNothing)
{
    Connect();
    RunFor(100 * 5000 - 10); // 100 attempts, at ticks 0 to 9900
    EXPECT_EQ(host.Count(kNotFound), 100);
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
}

} // namespace
