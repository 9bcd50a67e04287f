// Display and ringer output, end to end: host reports through the exports, the
// comm thread's records as the simulated handset received them.
#include <gtest/gtest.h>

#include <ctype.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "plugin/call_state.h"
#include "plugin/settings.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Rec = std::array<uint8_t, 4>;
using Recs = std::vector<Rec>;

const char kConnected[] = "Philips VOIP1511 connected";
const char kIoError[] = "Philips VOIP1511: error updating, Error calling I/O function";

const Rec kLeadIn1 = {0x10, 0x00, 0x00, 0x30};
const Rec kNotRinging = {0x50, 0x9A, 0x00, 0x01};
const Rec kRinging = {0x50, 0x9A, 0x04, 0x01};
const Rec kLeadIn2 = {0x50, 0x89, 0x00, 0x00};
const Rec kClockStart = {0x50, 0x8B, 0x01, 0x00};
const Rec kClosing = {0x50, 0x9E, 0x00, 0x04};
const Rec kRingOff = {0x50, 0x9C, 0x00, 0x00};

Rec RingOn(uint8_t typeByte)
{
    return Rec{0x50, 0x9C, typeByte, 0x8D};
}

Rec Text(uint8_t first, uint8_t second)
{
    return Rec{0x50, 0x97, first, second};
}

Rec Digits(uint8_t tens, uint8_t units)
{
    return Rec{0x50, 0x8C, tens, units};
}

Rec Of(const HandsetRecord& r)
{
    return Rec{r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3]};
}

Recs Bytes(const std::vector<HandsetRecord>& records)
{
    Recs out;
    for (const HandsetRecord& r : records)
        out.push_back(Of(r));
    return out;
}

// A whole display update around the records between lead-in 2 and closing.
Recs Update(const Recs& body, bool ringing = false)
{
    Recs out = {kLeadIn1, ringing ? kRinging : kNotRinging, kLeadIn2};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(kClosing);
    return out;
}

bool IsRing(const HandsetRecord& r)
{
    return r.bytes[0] == 0x50 && r.bytes[1] == 0x9C;
}

std::string RingLine(int state, unsigned type)
{
    char line[80];
    snprintf(line, sizeof line, "Philips 1511: UpdateRing: state = %d, type = %u", state, type);
    return line;
}

class DisplayTest : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        ResetCallState();
        customConf.ringType = 0;
        sim::SetLocalTime(9, 5, 7);
    }
    void TearDown() override
    {
        PluginTest::TearDown();
        // The state is the module's: leave it as a fresh module has it.
        ResetCallState();
        customConf.ringType = 0;
        sim::UseRealLocalTime();
    }

    // Opened in tick 0; returns inside tick 1's read, after the ring record
    // that follows the open, so the next connected tick (tick 2, 210 ms after
    // Connect) is one without a periodic update.
    void ConnectHandset()
    {
        handset.Plug();
        Connect();
        RunFor(100);
        ASSERT_EQ(host.Count(kConnected), 1);
        handset.ClearRecords();
        host.Clear();
    }

    uint64_t LastTimeOf(const std::string& line) const
    {
        uint64_t at = 0;
        for (const HostEvent& e : host.Events())
            if (e.line == line)
                at = e.timeMs;
        return at;
    }

    // Lets time pass until a display update that began after `since` is
    // complete, and gives its records from lead-in 1 to closing. An update
    // that began at `since` itself may have copied the text before the report.
    std::vector<HandsetRecord> UpdateAfter(uint64_t since, unsigned limitMs = 3000)
    {
        std::vector<HandsetRecord> found;
        RunUntil(
            [&] {
                std::vector<HandsetRecord> all = handset.Records();
                for (size_t i = 0; i < all.size(); ++i) {
                    if (all[i].timeMs <= since || Of(all[i]) != kLeadIn1)
                        continue;
                    for (size_t j = i + 1; j < all.size(); ++j)
                        if (Of(all[j]) == kClosing) {
                            found.assign(all.begin() + long(i), all.begin() + long(j) + 1);
                            return true;
                        }
                    return false;
                }
                return false;
            },
            limitMs);
        return found;
    }

    std::vector<HandsetRecord> RingRecords() const
    {
        std::vector<HandsetRecord> out;
        for (const HandsetRecord& r : handset.Records())
            if (IsRing(r))
                out.push_back(r);
        return out;
    }
};

TEST_F(DisplayTest, AliceInTheFirstTickAfterTheOpen)
{
    handset.Plug();
    SetCallState(1, "Alice");
    Connect();
    RunFor(300);
    EXPECT_EQ(LastTimeOf(kConnected), start); // tick 0
    std::vector<HandsetRecord> records = handset.Records();
    // The ringer is put in the host's state after every open, here silent.
    EXPECT_EQ(Bytes(records), (Recs{kLeadIn1, kNotRinging, kLeadIn2, Text(0x41, 0x4C), Text(0x49, 0x43),
                                    Text(0x45, 0x00), kClosing, kRingOff}));
    // Tick 1 starts 50 ms after the open; a record every 10 ms.
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].timeMs - start, 50 + 10 * i) << "record " << i;
    EXPECT_EQ(handset.Display(), "ALICE");
}

TEST_F(DisplayTest, AliceInTheNextConnectedTick)
{
    ConnectHandset();
    SetCallState(1, "Alice");
    RunFor(300);
    std::vector<HandsetRecord> records = handset.Records();
    EXPECT_EQ(Bytes(records),
              (Recs{kLeadIn1, kNotRinging, kLeadIn2, Text(0x41, 0x4C), Text(0x49, 0x43), Text(0x45, 0x00), kClosing}));
    ASSERT_FALSE(records.empty());
    // Tick 2, not the periodic tick 4; tick 1 carried the ring record of the open.
    EXPECT_EQ(records[0].timeMs - start, 210u);
}

TEST_F(DisplayTest, TextRecords)
{
    struct Row {
        const char* name;
        std::string text;
        Recs body;
        std::string shown;
    };
    const Row rows[] = {
        {"one letter", "a", {Text(0x41, 0x00)}, "A"},
        {"two letters", "ab", {Text(0x41, 0x42), Text(0x00, 0x00)}, "AB"},
        {"three letters", "Bob", {Text(0x42, 0x4F), Text(0x42, 0x00)}, "BOB"},
        {"digits, space, punctuation",
         "12:30 #*+!?",
         {Text(0x31, 0x32), Text(0x3A, 0x33), Text(0x30, 0x20), Text(0x23, 0x2A), Text(0x2B, 0x21), Text(0x3F, 0x00)},
         "12:30 #*+!?"},
        {"neighbours of a to z",
         "`az{@AZ[",
         {Text(0x60, 0x41), Text(0x5A, 0x7B), Text(0x40, 0x41), Text(0x5A, 0x5B), Text(0x00, 0x00)},
         "`AZ{@AZ["},
        {"bytes 0x80 to 0xFF",
         "\x80\xe4\xf6\xfc\xff\xe0\xe9",
         {Text(0x80, 0xE4), Text(0xF6, 0xFC), Text(0xFF, 0xE0), Text(0xE9, 0x00)},
         "\x80\xe4\xf6\xfc\xff\xe0\xe9"},
    };
    ConnectHandset();
    for (const Row& row : rows) {
        uint64_t since = sim::NowMs();
        SetCallState(1, row.text.c_str());
        EXPECT_EQ(Bytes(UpdateAfter(since)), Update(row.body)) << row.name;
        EXPECT_EQ(handset.Display(), row.shown) << row.name;
    }
    EXPECT_EQ(handset.Model().UnknownRecords(), 0);
}

TEST_F(DisplayTest, LongTextIsSentWhole)
{
    std::string text;
    while (text.size() < 200)
        text += "call from extension 4711, ";
    text.resize(200);
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');

    ConnectHandset();
    uint64_t since = sim::NowMs();
    SetCallState(1, text.c_str());
    std::vector<HandsetRecord> update = UpdateAfter(since);
    ASSERT_EQ(update.size(), 105u);
    Recs body;
    for (size_t i = 0; i < upper.size(); i += 2)
        body.push_back(Text(uint8_t(upper[i]), uint8_t(upper[i + 1])));
    body.push_back(Text(0x00, 0x00));
    EXPECT_EQ(Bytes(update), Update(body));
    EXPECT_EQ(update.back().timeMs - update.front().timeMs, 104u * 10);
    EXPECT_EQ(handset.Display(), upper);
}

std::string LongText(size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "call from extension 4711, ";
    text.resize(size);
    return text;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// A stop asked in the middle of an update ends it after the record in
// flight, however long the text: one tick plus one record.
TEST_F(DisplayTest, StopTakesEffectWithinOneTickDuringALongText)
{
    for (size_t size : {16u, 200u, 4000u}) {
        const std::string text = LongText(size);
        ConnectHandset();
        SetCallState(1, text.c_str());
        // Lead-ins and three text records are out: the update is under way.
        ASSERT_TRUE(RunUntil([&] { return handset.Records().size() >= 6; }, 1000)) << size;
        uint64_t before = sim::NowMs();
        EXPECT_EQ(Disconnect(), 0);
        uint64_t tookMs = sim::NowMs() - before;
        EXPECT_LE(tookMs, 250u) << size << " bytes";
        std::vector<HandsetRecord> records = handset.Records();
        ASSERT_FALSE(records.empty());
        EXPECT_LE(records.back().timeMs, before + 10) << size << " bytes: a record sent after the stop";
        RunFor(500);
        EXPECT_EQ(handset.Records().size(), records.size()) << size << " bytes";
        printf("[ display  ] Disconnect during a %zu-byte text: %llu ms\n", size, (unsigned long long)tookMs);

        // The next Connect sends the whole text.
        handset.ClearRecords();
        Connect();
        ASSERT_TRUE(RunUntil([&] { return handset.Display() == Upper(text); }, unsigned(size * 5 + 1000)))
            << size << " bytes";
        Disconnect();
        handset.Unplug();
        host.Clear();
        ResetCallState();
    }
}

// While a long text goes out the keys wait in the handset's reports; they
// reach the host after the update, in order, none lost.
TEST_F(DisplayTest, KeysPressedDuringALongTextReachTheHostAfterIt)
{
    const std::string text = LongText(2000);
    ConnectHandset();
    SetCallState(1, text.c_str());
    ASSERT_TRUE(RunUntil([&] { return handset.Records().size() >= 4; }, 1000));
    uint64_t now = sim::NowMs();
    handset.SendKeys(0x0100, now + 500);
    handset.SendKeys(0, now + 700);
    handset.SendKeys(0x0200, now + 3000);
    handset.SendKeys(0, now + 3200);
    ASSERT_TRUE(RunUntil([&] { return host.Keys().size() == 4; }, 40000)) << testing::PrintToString(host.Lines());
    EXPECT_EQ(host.Keys(), (std::vector<KeyEvent>{{1, 1}, {1, 0}, {4, 1}, {4, 0}}));
    EXPECT_EQ(handset.Display(), Upper(text));
    // The end of the update they were pressed in.
    uint64_t closingAt = 0;
    for (const HandsetRecord& r : handset.Records())
        if (Of(r) == kClosing && closingAt == 0)
            closingAt = r.timeMs;
    ASSERT_GT(closingAt, now + 3200);
    for (const HostEvent& e : host.Events()) {
        if (e.line.compare(0, 4, "key ") == 0) {
            EXPECT_GT(e.timeMs, closingAt) << e.line;
        }
    }
}

TEST_F(DisplayTest, ClockModeDigits)
{
    struct Row {
        const char* name;
        int hour, minute, second; // hour -1: no local time
        Recs digits;
    };
    const Row rows[] = {
        {"09:05:07", 9, 5, 7, {Digits(0x30, 0x39), Digits(0x30, 0x35), Digits(0x30, 0x37)}},
        {"23:59:58", 23, 59, 58, {Digits(0x32, 0x33), Digits(0x35, 0x39), Digits(0x35, 0x38)}},
        {"10:20:30", 10, 20, 30, {Digits(0x31, 0x30), Digits(0x32, 0x30), Digits(0x33, 0x30)}},
        {"no local time", -1, 0, 0, {Digits(0x30, 0x30), Digits(0x30, 0x30), Digits(0x30, 0x30)}},
    };
    ConnectHandset();
    for (const Row& row : rows) {
        if (row.hour < 0)
            sim::SetLocalTimeMissing();
        else
            sim::SetLocalTime(row.hour, row.minute, row.second);
        uint64_t since = sim::NowMs();
        SetCallState(1, "");
        Recs body = {kClockStart};
        body.insert(body.end(), row.digits.begin(), row.digits.end());
        EXPECT_EQ(Bytes(UpdateAfter(since)), Update(body)) << row.name;
    }
    EXPECT_EQ(handset.Display(), "00:00:00");
}

TEST_F(DisplayTest, RingingIndicatorFollowsRingState)
{
    struct Row {
        int ringState;
        Rec indicator;
    };
    const Row rows[] = {{1, kRinging}, {2, kRinging}, {-1, kRinging}, {0, kNotRinging}};
    ConnectHandset();
    for (const Row& row : rows) {
        Ring(row.ringState);
        uint64_t since = sim::NowMs();
        SetCallState(1, "x");
        std::vector<HandsetRecord> update = UpdateAfter(since);
        ASSERT_GE(update.size(), 2u) << row.ringState;
        EXPECT_EQ(Of(update[1]), row.indicator) << row.ringState;
    }
}

TEST_F(DisplayTest, PeriodicRefreshEveryFourthTickInClockMode)
{
    handset.Plug();
    Connect();
    RunFor(1000);
    sim::SetLocalTime(23, 59, 58);
    RunFor(2000);
    std::vector<HandsetRecord> records = handset.Records();
    // Tick 1 puts the ringer in the host's state, then only clock updates.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(Of(records[0]), kRingOff);
    records.erase(records.begin());
    ASSERT_EQ(records.size() % 8, 0u) << "only whole clock updates";
    ASSERT_EQ(records.size() / 8, 4u);
    // Ticks 2 and 3 without output last 150 ms each (read and pause), tick 1
    // 10 ms more for its ring record, a tick with a clock update 80 ms more:
    // updates in ticks 4, 8, 12 and 16.
    const uint64_t quietTick = 150, clockTick = 230, ringRecord = 10;
    const Recs at0907 = Update({kClockStart, Digits(0x30, 0x39), Digits(0x30, 0x35), Digits(0x30, 0x37)});
    const Recs at2359 = Update({kClockStart, Digits(0x32, 0x33), Digits(0x35, 0x39), Digits(0x35, 0x38)});
    for (size_t u = 0; u < 4; ++u) {
        std::vector<HandsetRecord> update(records.begin() + long(8 * u), records.begin() + long(8 * u + 8));
        EXPECT_EQ(update[0].timeMs - start, 50 + ringRecord + 3 * quietTick + u * (3 * quietTick + clockTick)) << u;
        EXPECT_EQ(Bytes(update), u == 0 ? at0907 : at2359) << u;
    }
}

TEST_F(DisplayTest, HostReportRedrawsAtTheNextTick)
{
    struct Row {
        const char* name;
        void (*report)();
    };
    const Row rows[] = {
        {"same empty text again", [] { SetCallState(0, ""); }},
        {"registration state", [] { SetRegistrationState(3); }},
    };
    handset.Plug();
    for (const Row& row : rows) {
        uint64_t connectedAt = sim::NowMs();
        Connect();
        RunFor(100);
        row.report();
        RunFor(300);
        std::vector<HandsetRecord> records = handset.Records();
        ASSERT_EQ(records.size(), 9u) << row.name;
        EXPECT_EQ(Of(records[0]), kRingOff) << row.name; // tick 1: the ringer after the open
        // Tick 2; the periodic update would be tick 4.
        EXPECT_EQ(records[1].timeMs - connectedAt, 210u) << row.name;
        Disconnect();
        handset.ClearRecords();
    }
}

using RingTest = DisplayTest;

TEST_F(RingTest, Transitions)
{
    struct Step {
        int ring;
        bool threadLooks; // time for the comm thread to take it before the next step
    };
    struct Row {
        const char* name;
        unsigned ringType;
        std::vector<Step> steps;
        Recs records;
        std::vector<int> loggedStates;
    };
    const Row rows[] = {
        {"first Ring(0) on a fresh state", 0, {{0, true}}, {}, {}},
        {"1 then 1", 0, {{1, true}, {1, true}}, {RingOn(0x07)}, {1}},
        {"1 then 2", 0, {{1, true}, {2, true}}, {RingOn(0x07), RingOn(0x07)}, {1, 2}},
        {"1 then 0", 0, {{1, true}, {0, true}}, {RingOn(0x07), kRingOff}, {1, 0}},
        {"1 then 2 before the thread looks", 0, {{1, false}, {2, true}}, {RingOn(0x07)}, {2}},
        {"1 then 0 before the thread looks", 0, {{1, false}, {0, true}}, {kRingOff}, {0}},
        {"-1 rings", 0, {{-1, true}}, {RingOn(0x07)}, {-1}},
        {"ring type 3", 3, {{1, true}}, {RingOn(0x0A)}, {1}},
        {"ring type 4", 4, {{1, true}}, {RingOn(0x0B)}, {1}},
        {"off whatever the type", 4, {{1, true}, {0, true}}, {RingOn(0x0B), kRingOff}, {1, 0}},
    };
    ConnectHandset();
    for (const Row& row : rows) {
        ResetCallState();
        customConf.ringType = row.ringType;
        handset.ClearRecords();
        host.Clear();
        for (const Step& step : row.steps) {
            Ring(step.ring);
            if (step.threadLooks)
                RunFor(400); // longer than any tick here
        }
        std::vector<HandsetRecord> rings = RingRecords();
        EXPECT_EQ(Bytes(rings), row.records) << row.name;

        std::vector<std::string> expected;
        for (int state : row.loggedStates)
            expected.push_back(RingLine(state, row.ringType));
        std::vector<HostEvent> logged;
        for (const HostEvent& e : host.Events())
            if (e.line.compare(0, 26, "Philips 1511: UpdateRing: ") == 0)
                logged.push_back(e);
        std::vector<std::string> lines;
        for (const HostEvent& e : logged)
            lines.push_back(e.line);
        EXPECT_EQ(lines, expected) << row.name;
        // Each line comes with its write, before the pause that follows it.
        for (size_t i = 0; i < logged.size() && i < rings.size(); ++i)
            EXPECT_EQ(logged[i].timeMs, rings[i].timeMs) << row.name << " record " << i;
    }
}

std::atomic<int> ringLinesLogged{0};

int PHONE_CALL CountRingLines(void*, const char* line)
{
    if (strncmp(line, "Philips 1511: UpdateRing: ", 26) == 0)
        ++ringLinesLogged;
    return 0;
}

TEST_F(RingTest, LogLineComesBeforeEachRingWrite)
{
    ConnectHandset();
    // A log callback and an output listener that take no lock, so that the
    // bus's lock held around the listener meets no other: how many ring
    // lines had been logged when each ring record went out.
    ringLinesLogged = 0;
    SetCallbacks(nullptr, CountRingLines, nullptr, nullptr);
    std::vector<int> linesAtWrite; // read only once the comm thread has ended
    sim::SetOutputListener(handset.Interface(), [&](const sim::TransferRecord& t) {
        if (t.bytes.size() == 5 && t.bytes[1] == 0x50 && t.bytes[2] == 0x9C)
            linesAtWrite.push_back(ringLinesLogged);
    });
    for (int ring : {1, 0, 2, 0}) {
        Ring(ring);
        RunFor(400);
    }
    Disconnect(); // no more writes into this test's locals
    EXPECT_EQ(linesAtWrite, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ringLinesLogged, 4);
}

TEST_F(RingTest, FailedWriteIsMadeGoodAfterTheReopen)
{
    struct Row {
        const char* name;
        int ringBefore; // reached the handset before the failure
        int failedRing;
        Rec resent;
    };
    const Row rows[] = {
        {"ring on lost", 0, 1, RingOn(0x07)},
        // The case that matters most: a ringer that would ring on for good.
        {"ring off lost", 3, 0, kRingOff},
    };
    for (const Row& row : rows) {
        Ring(row.ringBefore);
        ConnectHandset();
        ASSERT_EQ(handset.RingerOn(), row.ringBefore != 0) << row.name;
        host.Clear();
        sim::InterfaceId id = handset.Interface();
        sim::FailWritesAfter(id, 0);
        Ring(row.failedRing);
        RunFor(300);
        std::vector<HostEvent> events = host.Events();
        ASSERT_EQ(events.size(), 2u) << row.name;
        EXPECT_EQ(events[0].line, RingLine(row.failedRing, 0)) << row.name;
        EXPECT_EQ(events[1].line, kIoError) << row.name;
        EXPECT_EQ(events[1].timeMs - events[0].timeMs, 10u) << row.name; // the pause after the write, failed or not
        EXPECT_EQ(sim::OpenHandleCount(id), 0) << row.name;
        EXPECT_EQ(handset.RingerOn(), row.ringBefore != 0) << row.name;

        // Reopened: the first connected tick sends the ring record the host
        // asked for last, before any display update.
        sim::FailWritesAfter(id, -1);
        handset.ClearRecords();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 1; }, 10000)) << row.name;
        uint64_t openedAt = LastTimeOf(kConnected);
        RunFor(500);
        std::vector<HandsetRecord> rings = RingRecords();
        ASSERT_EQ(rings.size(), 1u) << row.name;
        EXPECT_EQ(Of(rings[0]), row.resent) << row.name;
        EXPECT_EQ(rings[0].timeMs - openedAt, 50u) << row.name; // the next tick
        EXPECT_EQ(host.Count(RingLine(row.failedRing, 0)), 2) << row.name;
        EXPECT_EQ(handset.RingerOn(), row.failedRing != 0) << row.name;
        Disconnect();
        handset.Unplug();
        host.Clear();
    }
}

TEST_F(RingTest, ReplugWhileTheHostAsksForRinging)
{
    customConf.ringType = 2;
    ConnectHandset();
    Ring(1);
    RunFor(300);
    ASSERT_TRUE(handset.RingerOn());
    handset.Unplug();
    RunFor(300);
    handset.Plug(); // a new handset: silent until told
    ASSERT_FALSE(handset.RingerOn());
    handset.ClearRecords();
    ASSERT_TRUE(RunUntil([&] { return handset.RingerOn(); }, 6000));
    std::vector<HandsetRecord> rings = RingRecords();
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(Of(rings[0]), RingOn(0x09)); // with the configured ring type
    EXPECT_EQ(host.Count(RingLine(1, 2)), 2);
}

TEST_F(DisplayTest, FailedDisplayWrite)
{
    ConnectHandset();
    sim::InterfaceId id = handset.Interface();
    uint64_t since = sim::NowMs();
    SetCallState(1, "Alice");
    ASSERT_EQ(handset.Display(), "");
    ASSERT_EQ(Bytes(UpdateAfter(since)).size(), 7u);
    ASSERT_EQ(handset.Display(), "ALICE");
    RunFor(50); // past that tick's ring step, inside its read

    handset.ClearRecords();
    host.Clear();
    sim::ClearTransfers(id);
    sim::FailWritesAfter(id, 2);
    Ring(1);
    SetCallState(1, "Bob");
    RunFor(300);

    std::vector<HostEvent> events = host.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].line, "Philips: UpdateDisplay status/error = 3");
    EXPECT_EQ(events[1].line, kIoError);
    uint64_t failedAt = events[1].timeMs;
    std::vector<HandsetRecord> records = handset.Records();
    EXPECT_EQ(Bytes(records), (Recs{kLeadIn1, kRinging}));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(failedAt - records[0].timeMs, 20u);
    for (const sim::TransferRecord& t : sim::Transfers(id))
        EXPECT_NE(t.kind, sim::Transfer::InputRead) << "a read at " << t.timeMs - start;
    EXPECT_EQ(sim::OpenHandleCount(id), 0);

    // That was tick 3; the next open attempt is tick 100.
    sim::FailWritesAfter(id, -1);
    ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 1; }, 10000));
    uint64_t reopenedAt = LastTimeOf(kConnected);
    EXPECT_EQ(reopenedAt - failedAt, 97u * 50);
    EXPECT_EQ(host.Lines().size(), 3u);

    // The display comes back with the periodic update of tick 104, after the
    // reads of ticks 101 to 103.
    std::vector<HandsetRecord> update = UpdateAfter(reopenedAt);
    EXPECT_EQ(Bytes(update), Update({Text(0x42, 0x4F), Text(0x42, 0x00)}, true));
    ASSERT_FALSE(update.empty());
    int reads = 0;
    for (const sim::TransferRecord& t : sim::Transfers(id))
        reads += t.kind == sim::Transfer::InputRead && t.timeMs >= reopenedAt && t.timeMs < update[0].timeMs;
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(handset.Display(), "BOB");
}

TEST_F(DisplayTest, ReportsWithoutAnOpenHandsetAreShownAfterTheOpen)
{
    enum class When { BeforeConnect, BeforePlug, WhileUnplugged };
    struct Row {
        const char* name;
        When when;
    };
    const Row rows[] = {
        {"before Connect", When::BeforeConnect},
        {"before the handset is plugged in", When::BeforePlug},
        {"while unplugged", When::WhileUnplugged},
    };
    for (const Row& row : rows) {
        ResetCallState();
        if (row.when == When::BeforePlug) {
            Connect();
            RunFor(100);
        } else if (row.when == When::WhileUnplugged) {
            handset.Plug();
            Connect();
            RunFor(300);
            ASSERT_EQ(host.Count(kConnected), 1) << row.name;
            handset.Unplug();
            RunFor(300);
        }
        int opensBefore = host.Count(kConnected);
        SetCallState(2, "Bob");
        Ring(1);
        handset.Plug();
        handset.ClearRecords();
        if (row.when == When::BeforeConnect)
            Connect();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == opensBefore + 1; }, 10000)) << row.name;
        uint64_t openedAt = LastTimeOf(kConnected);
        RunFor(400);

        std::vector<HandsetRecord> records = handset.Records();
        Recs expected = Update({Text(0x42, 0x4F), Text(0x42, 0x00)}, true);
        expected.push_back(RingOn(0x07));
        ASSERT_GE(records.size(), expected.size()) << row.name;
        records.resize(expected.size());
        EXPECT_EQ(Bytes(records), expected) << row.name;
        // The tick after the one that opened, the ring record right after the update.
        EXPECT_EQ(records[0].timeMs - openedAt, 50u) << row.name;
        EXPECT_EQ(records.back().timeMs - records[0].timeMs, 10 * (records.size() - 1)) << row.name;
        EXPECT_TRUE(handset.RingerOn()) << row.name;

        Disconnect();
        handset.Unplug();
        host.Clear();
    }
}

// A host in a Latin-1 locale: toupper there turns "\xe9" into "\xc9", and
// only a to z may change.
TEST_F(DisplayTest, BytesAbove0x7FStayAsGivenInALatin1Locale)
{
    struct Row {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Row rows[] = {
        {"lower-case Latin-1 letters",
         "caf\xe9 \xe0 \xe7"
         "a \xfc\xff",
         "CAF\xe9 \xe0 \xe7"
         "A \xfc\xff"},
        {"upper-case Latin-1 letters and signs", "\xc9t\xe9 \xa9\xb5\xdf\xd7\xf7", "\xc9T\xe9 \xa9\xb5\xdf\xd7\xf7"},
        {"every byte from 0x80", "\x80\x9f\xa0\xbf\xc0\xdf\xe0\xfe", "\x80\x9f\xa0\xbf\xc0\xdf\xe0\xfe"},
    };
    const char* previous = setlocale(LC_ALL, nullptr);
    const std::string restore = previous ? previous : "C";
    // ./run generates it with localedef; without it this test could not fail.
    ASSERT_NE(setlocale(LC_ALL, "fr_FR.ISO-8859-1"), nullptr)
        << "locale fr_FR.ISO-8859-1 missing: ./run setup makes it";
    struct Restore {
        std::string locale;
        ~Restore()
        {
            Disconnect(); // no comm thread may call toupper while the locale changes
            setlocale(LC_ALL, locale.c_str());
        }
    } restorer{restore};
    ASSERT_EQ(toupper(0xE9), 0xC9) << "not a Latin-1 locale";

    ConnectHandset(); // the comm thread starts in that locale
    for (const Row& row : rows) {
        uint64_t since = sim::NowMs();
        SetCallState(1, row.text.c_str());
        std::vector<HandsetRecord> update = UpdateAfter(since);
        ASSERT_GE(update.size(), 5u) << row.name;
        std::string sent;
        for (size_t i = 3; i + 1 < update.size(); ++i)
            for (int b = 2; b < 4; ++b)
                if (update[i].bytes[b])
                    sent += char(update[i].bytes[b]);
        EXPECT_EQ(sent, row.shown) << row.name;
        EXPECT_EQ(handset.Display(), row.shown) << row.name;
    }
}

TEST_F(DisplayTest, HostTextCopyOutOfMemoryShowsTheClock)
{
    ConnectHandset();
    uint64_t since = sim::NowMs();
    SetCallState(1, "Alice");
    ASSERT_EQ(Bytes(UpdateAfter(since)).size(), 7u);
    ASSERT_EQ(handset.Display(), "ALICE");

    // Longer than the string's own buffer, so that the copy allocates.
    const std::string text(40, 'b');
    FailNextAllocationOnThisThread();
    since = sim::NowMs();
    EXPECT_EQ(SetCallState(2, text.c_str()), 0);
    EXPECT_FALSE(AllocationFailureArmed());
    DisarmAllocationFailure();
    // The old text is not shown as if it were the host's current one.
    EXPECT_EQ(Bytes(UpdateAfter(since)),
              Update({kClockStart, Digits(0x30, 0x39), Digits(0x30, 0x35), Digits(0x30, 0x37)}));
    EXPECT_EQ(handset.Display(), "09:05:07");

    // The lock was left: the next text goes through.
    since = sim::NowMs();
    SetCallState(3, "Bob");
    EXPECT_EQ(Bytes(UpdateAfter(since)), Update({Text(0x42, 0x4F), Text(0x42, 0x00)}));
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(DisplayTest, CommThreadCopyOutOfMemoryIsSentInTheNextTick)
{
    ConnectHandset();
    const std::string text = "call from 4711"; // 14 bytes: 7 text records and one of zeros
    const std::string longer = text + ", line 2";
    SetCallState(1, longer.c_str());
    // The comm thread's copy of the text, made under the state lock.
    FailNextAllocationUnder(sharedCallState.stateLock);
    uint64_t since = sim::NowMs();
    std::vector<HandsetRecord> update = UpdateAfter(since);
    EXPECT_FALSE(AllocationFailureArmed());
    DisarmAllocationFailure();
    Recs body;
    for (size_t i = 0; i < longer.size(); i += 2)
        body.push_back(Text(uint8_t(toupper(longer[i])), uint8_t(toupper(longer[i + 1]))));
    body.push_back(Text(0x00, 0x00));
    EXPECT_EQ(Bytes(update), Update(body));
    ASSERT_FALSE(update.empty());
    // Tick 2 had nothing to send; tick 3 (a read and a pause later), not the
    // periodic tick 4, sends it.
    EXPECT_EQ(update[0].timeMs - start, 210u + 150u);
    EXPECT_EQ(handset.Records().front().timeMs, update[0].timeMs);
    EXPECT_TRUE(host.Lines().empty()); // the handset was kept
}

} // namespace
