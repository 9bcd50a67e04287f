// Key reports from the simulated handset to the host's key callback, through
// the exported functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/keys.h"
#include "plugin_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the host heard, in order: key events and the key lines of the log.
std::vector<std::string> KeyTrace(const HostRecorder& host, bool withReceived = false)
{
    std::vector<std::string> trace;
    for (const HostEvent& e : host.Events()) {
        bool key = e.line.compare(0, 4, "key ") == 0;
        // The first prefix takes in UpdateRing lines too, so tests let those pass and clear the
        // host before they compare. Lines starting "Philips VOIP1511" or "Philips: " are left out.
        bool keyLog = e.line.compare(0, 14, "Philips 1511: ") == 0 || e.line.compare(0, 9, "Unhandled") == 0;
        bool received = e.line.find("REPORT_IN received") != std::string::npos;
        if (key || (keyLog && (withReceived || !received)))
            trace.push_back(e.line);
    }
    return trace;
}

class KeysTest : public PluginTest {
protected:
    // Connected, the first clock update sent, nothing pending.
    void ConnectHandset()
    {
        // Plugged in before Connect so that the opening at tick 0 succeeds. The next would come at
        // tick 100, 5000 ms later, well past the 500 ms run here.
        handset.Plug();
        Connect();
        RunFor(500);
        ASSERT_EQ(host.Count("Philips VOIP1511 connected"), 1);
        host.Clear();
    }
    // Reports of one group follow each other with no read timing out between
    // them; between groups the reads time out.
    void Play(const std::vector<std::vector<Bytes>>& groups)
    {
        for (const std::vector<Bytes>& group : groups) {
            // The clock is not run while a group is queued. The 1000 ms afterwards are long enough
            // for a read to time out, which sends a press held back so far.
            for (const Bytes& report : group)
                handset.SendRaw(report);
            RunFor(1000);
        }
    }
};

Bytes Key(uint16_t code)
{
    return HandsetModel::KeyReport(code);
}

TEST_F(KeysTest, Sequences)
{
    struct Row {
        const char* name;
        std::vector<std::vector<Bytes>> groups;
        std::vector<std::string> trace;
    };
    const std::string down1 = "Philips 1511: Update buttons, code 0x0100, down";
    const std::string up1 = "Philips 1511: Update buttons, code 0x0100, up";
    // A new code is held back until code 0 or a read time-out follows. So 0x0200 then 0x2200 gives
    // key 17 alone, and the code with both bits also wins when it comes first. After a time-out
    // key 4 is already down, and 0x2200 follows with no key 4 up. With 0x8800 held, 0x8000 is
    // rejected but the press becomes pending again, so key 20 goes down twice. Code 0 as a first
    // report is no repeat, since the connection has no earlier code, and is sent as a down.
    const Row rows[] = {
        {"short press and release before a time-out", {{Key(0x0100), Key(0)}}, {down1, "key 1 down", up1, "key 1 up"}},
        {"held key reported at the time-out", {{Key(0x0100)}, {Key(0)}}, {down1, "key 1 down", up1, "key 1 up"}},
        {"repeated codes are ignored",
         {{Key(0x0100), Key(0x0100), Key(0), Key(0)}},
         {"Philips 1511: ignoring repeated code 0x0100", down1, "key 1 down", up1, "key 1 up",
          "Philips 1511: ignoring repeated code 0x0000"}},
        {"chord 0x0200 then 0x2200",
         {{Key(0x0200), Key(0x2200), Key(0)}},
         {"Philips 1511: rejecting/ignoring code 0x0200", "Philips 1511: Update buttons, code 0x2200, down",
          "key 17 down", "Philips 1511: Update buttons, code 0x2200, up", "key 17 up"}},
        {"chord 0x2200 then 0x2000 keeps the chord",
         {{Key(0x2200), Key(0x2000), Key(0)}},
         {"Philips 1511: rejecting/ignoring code 0x2000", "Philips 1511: Update buttons, code 0x2200, down",
          "key 17 down", "Philips 1511: Update buttons, code 0x2200, up", "key 17 up"}},
        {"held key replaced by a chord: no release of the first",
         {{Key(0x0200)}, {Key(0x2200), Key(0)}},
         {"Philips 1511: Update buttons, code 0x0200, down", "key 4 down",
          "Philips 1511: rejecting/ignoring code 0x0200", "Philips 1511: Update buttons, code 0x2200, down",
          "key 17 down", "Philips 1511: Update buttons, code 0x2200, up", "key 17 up"}},
        {"0x8800 held then 0x8000: the press is sent twice",
         {{Key(0x8800)}, {Key(0x8000), Key(0)}},
         {"Philips 1511: Update buttons, code 0x8800, down", "key 20 down",
          "Philips 1511: rejecting/ignoring code 0x8000", "Philips 1511: Update buttons, code 0x8800, down",
          "key 20 down", "Philips 1511: Update buttons, code 0x8800, up", "key 20 up"}},
        {"code 0 as the first report of a connection",
         {{Key(0)}},
         {"Philips 1511: Update buttons, code 0x0000, down", "Unhandled raw key code 0x0000"}},
        {"a code the table does not know",
         {{Key(0x0003), Key(0)}},
         {"Philips 1511: Update buttons, code 0x0003, down", "Unhandled raw key code 0x0003",
          "Philips 1511: Update buttons, code 0x0003, up", "Unhandled raw key code 0x0003"}},
        {"a short report changes nothing",
         {{Bytes{0x00, 0x01, 0x00}}, {Key(0x0100), Key(0)}},
         {"Philips 1511: REPORT_IN unexpected length (2 bytes)", down1, "key 1 down", up1, "key 1 up"}},
        {"every key of the table",
         {{Key(0x0001), Key(0)}, {Key(0x1000), Key(0)}, {Key(0x4000), Key(0)}, {Key(0x8000), Key(0)}},
         {"Philips 1511: Update buttons, code 0x0001, down", "key 3 down",
          "Philips 1511: Update buttons, code 0x0001, up", "key 3 up",
          "Philips 1511: Update buttons, code 0x1000, down", "key 2 down",
          "Philips 1511: Update buttons, code 0x1000, up", "key 2 up",
          "Philips 1511: Update buttons, code 0x4000, down", "key 8 down",
          "Philips 1511: Update buttons, code 0x4000, up", "key 8 up",
          "Philips 1511: Update buttons, code 0x8000, down", "key 0 down",
          "Philips 1511: Update buttons, code 0x8000, up", "key 0 up"}},
    };
    for (const Row& row : rows) {
        // Each row gets a new connection, so the code left by the row before does not count as the
        // previous one.
        ConnectHandset();
        Play(row.groups);
        EXPECT_EQ(KeyTrace(host), row.trace) << row.name;
        Disconnect();
        handset.Unplug();
        host.Clear();
    }
}

TEST(KeyTable, AgreesWithTheHandsetModel)
{
    // The model keeps its own copy of the handset's key numbering.
    int known = 0;
    // Unsigned rather than uint16_t, for which code <= 0xFFFF would hold forever.
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        int expected = HandsetModel::KeyForRawCode(uint16_t(code));
        EXPECT_EQ(KeyNumberForRawCode(uint16_t(code)), expected) << code;
        known += expected >= 0;
    }
    // The comparison alone would pass if both tables lacked the same key; the count pins how many
    // codes are known.
    EXPECT_EQ(known, 18);
}

TEST_F(KeysTest, ReceivedLineShowsTheBytesAndThePreviousCode)
{
    ConnectHandset();
    // The code is made of the two middle bytes, high byte first: 01 00 is 0x0100. AB and CD show
    // that the outer bytes do not count.
    Play({{Bytes{0x00, 0xAB, 0x01, 0x00, 0xCD}, Key(0)}});
    std::vector<std::string> trace = KeyTrace(host, true);
    ASSERT_GE(trace.size(), 1u);
    EXPECT_EQ(trace[0], "Philips 1511: REPORT_IN received: AB 01 00 CD, code 0x0100, prev code 0x0000 [not filled]");
    // Follows directly, with no "down" line between, because the press of 0x0100 was still held
    // back when code 0 came.
    EXPECT_EQ(trace[1], "Philips 1511: REPORT_IN received: 00 00 00 00, code 0x0000, prev code 0x0100 [filled]");
}

TEST_F(KeysTest, UnplugWhileAKeyIsHeld)
{
    ConnectHandset();
    Play({{Key(0x0100)}});
    ASSERT_EQ(host.Keys(), (std::vector<KeyEvent>{{1, 1}}));
    host.Clear();
    handset.Unplug();
    RunFor(200);
    EXPECT_EQ(host.Count("Philips VOIP1511: error reading report"), 1);
    // No key up is made up for a key held when the connection breaks; the host hears of the read
    // error alone.
    EXPECT_TRUE(host.Keys().empty());
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);

    // Back on the 100-tick schedule; the first report shows the old code as
    // not of this connection.
    handset.Plug();
    // Some 1700 ms have passed since Connect, so the handset is back before the opening at 5000
    // ms, and 6000 ms leaves room for it. That is also why no failed opening is logged.
    ASSERT_TRUE(RunUntil([&] { return host.Count("Philips VOIP1511 connected") == 1; }, 6000));
    EXPECT_EQ(host.Count("Error opening Philips VOIP1511: Device not found"), 0);
    // Past the ring record that follows every open.
    ASSERT_TRUE(RunUntil([&] { return host.Count("Philips 1511: UpdateRing: state = 0, type = 0") == 1; }, 200));
    host.Clear();
    Play({{Key(0x0200), Key(0)}});
    std::vector<std::string> trace = KeyTrace(host, true);
    ASSERT_FALSE(trace.empty());
    // The old code 0x0100 outlives the reconnect in the log, but it is marked as not filled:
    // 0x0200 counts as a first report, and key 1 still gets no release.
    EXPECT_EQ(trace[0], "Philips 1511: REPORT_IN received: 00 02 00 00, code 0x0200, prev code 0x0100 [not filled]");
    EXPECT_EQ(host.Keys(), (std::vector<KeyEvent>{{4, 1}, {4, 0}}));
}

TEST_F(KeysTest, ReadFailureDropsAPendingPress)
{
    ConnectHandset();
    handset.SendKeys(0x0100);
    // The press is held back; the read after it fails.
    RunUntil([&] { return !KeyTrace(host, true).empty(); }, 1000);
    // The run above stops at the first received line, before a time-out could send the press, so
    // the failure comes while the press is pending.
    sim::FailNextRead(handset.Interface());
    // Long enough for the reopening at 5000 ms; the dropped press must not come out after it
    // either.
    RunFor(6000);
    EXPECT_EQ(host.Count("Philips VOIP1511: error reading report"), 1);
    EXPECT_EQ(host.Count("Philips VOIP1511 connected"), 1); // reopened on schedule
    EXPECT_TRUE(host.Keys().empty());
}

TEST_F(KeysTest, StalledWriteDropsTheConnection)
{
    ConnectHandset();
    sim::StallWrites(handset.Interface(), sim::kForever);
    SetCallState(0, "x"); // makes the next tick write
    uint64_t t0 = sim::NowMs();
    ASSERT_TRUE(RunUntil(
        [&] { return host.Count("Philips VOIP1511: error updating, Error calling I/O function") == 1; }, 5000));
    // The first record's write gave up after its bounded wait.
    EXPECT_LE(sim::NowMs() - t0, 50u + 100u + 1000u + 1u);
    // The write must have used its full 1000 ms. The upper limit of 1151 ms leaves no room for a
    // second stalled write, so the first failure has to end the connection.
    EXPECT_GE(sim::NowMs() - t0, 1000u);
    EXPECT_EQ(host.Count("Philips: UpdateDisplay status/error = 3"), 1);
    // The line is logged just before the close, on the comm thread, which
    // lets the clock move on only once it pauses after the close.
    EXPECT_TRUE(RunUntil([&] { return sim::OpenHandleCount(handset.Interface()) == 0; }, 1));
    uint64_t before = sim::NowMs();
    // Writes would still stall here: Disconnect must not start another and wait 1000 ms for it.
    Disconnect();
    EXPECT_LE(sim::NowMs() - before, 100u);
}

} // namespace
