// Connect and Disconnect, over and over, with another HID device listed
// before the handset: every cycle opens and closes the interfaces it used
// and leaves no handle behind. Then Disconnect in the middle of a long
// display update: the update ends after the record in flight, Disconnect
// within a tick, and nothing follows it. Keys pressed during a long update
// reach the host after it.
#include "tests/support/win32/e2e_rig.h"
#include "tests/support/win32/handles.h"

namespace {

const int kCycles = 100;
// One tick (100 ms read, 50 ms pause) and Disconnect's own 50 ms poll.
const double kTickAndPollMs = 100 + 50 + 50;
const double kSlackMs = 60;

// Opens not yet closed, by any process.
int OpenNow(const VirtualNodeStats& s)
{
    return s.opens - s.closes;
}

void Cycles(Rig& rig)
{
    printf("%d Connect/Disconnect cycles; listed before the handset: a HID device with other IDs\n", kCycles);
    int otherIds = VirtualHandsetAddDecoy(0x046D, 0xC52B);
    if (!EXPECT(otherIds >= 0, "the other device is plugged in") || !PlugHandset())
        return;

    // Opens by others (Wine's input handling holds one of each HID device)
    // come as the interfaces appear; what is open then stays open.
    Sleep(200);
    int handsetIdle = OpenNow(VirtualHandsetStats());
    int otherIdle = OpenNow(VirtualNodeStatsOf(otherIds));
    printf("  opens by others: %d of the handset, %d of the other device\n", handsetIdle, otherIdle);
    // A first cycle, so that whatever the system sets up once is there before counting.
    if (!rig.StartConnected())
        return;
    rig.Stop();
    auto settled = [&] {
        return OpenNow(VirtualHandsetStats()) == handsetIdle && OpenNow(VirtualNodeStatsOf(otherIds)) == otherIdle;
    };
    if (!EXPECT(WaitFor(settled, 1000), "the first cycle's handles are closed"))
        return;
    int handlesBefore = CountHandles();

    int notConnected = 0, unevenHandset = 0, unevenOther = 0, leftOpen = 0;
    double slowest = 0, total = 0;
    for (int n = 0; n < kCycles; ++n) {
        VirtualNodeStats h0 = VirtualHandsetStats();
        VirtualNodeStats o0 = VirtualNodeStatsOf(otherIds);
        size_t from = rig.LineCount();
        rig.Connect();
        if (rig.WaitLine("Philips VOIP1511 connected", from, 1000) < 0)
            ++notConnected;
        double took = rig.Stop();
        slowest = took > slowest ? took : slowest;
        total += took;
        auto handsetEven = [&] {
            VirtualNodeStats h1 = VirtualHandsetStats();
            return h1.opens - h0.opens == 3 && h1.closes - h0.closes == 3;
        };
        auto otherEven = [&] {
            VirtualNodeStats o1 = VirtualNodeStatsOf(otherIds);
            return o1.opens - o0.opens == 1 && o1.closes - o0.closes == 1;
        };
        WaitFor([&] { return handsetEven() && otherEven() && settled(); }, 1000);
        leftOpen += !settled();
        unevenHandset += !handsetEven();
        unevenOther += !otherEven();
    }
    int handlesAfter = CountHandles();
    EXPECT(notConnected == 0, "every cycle opened the handset (%d did not)", notConnected);
    EXPECT(unevenHandset == 0, "every cycle opened the handset's interface 3 times and closed all 3 (%d did not)",
           unevenHandset);
    EXPECT(unevenOther == 0, "and opened and closed the other device's interface once (%d did not)", unevenOther);
    EXPECT(leftOpen == 0, "no interface stayed open after Disconnect (%d cycles left one)", leftOpen);
    EXPECT(VirtualNodeStatsOf(otherIds).writes == 0, "nothing was written to the other device");
    EXPECT(handlesAfter <= handlesBefore, "open handles in the process: %d before, %d after %d cycles", handlesBefore,
           handlesAfter, kCycles);
    EXPECT(slowest <= kTickAndPollMs + kSlackMs, "Disconnect returned within a tick each time (slowest %.1f ms)",
           slowest);
    printf("  measured: Disconnect while idle took %.1f ms on average, %.1f ms at most\n", total / kCycles, slowest);
}

std::string Letters(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text.push_back(char('a' + i % 26));
    return text;
}

void DisconnectDuringOutput(Rig& rig)
{
    printf("Disconnect in the middle of a 2,000-letter display update (1,005 records)\n");
    rig.SetCallState(1, Letters(2000).c_str());
    int from = RecordCount();
    if (!rig.StartConnected())
        return;
    int lead = WaitRecord(from, IsLeadIn, 2000);
    // Let the update get going.
    if (!EXPECT(lead >= 0 && WaitFor([&] { return RecordCount() >= lead + 50; }, 2000), "the long update started"))
        return;
    VirtualNodeStats open = VirtualHandsetStats();
    double calledAt = RigNowMs();
    double took = rig.Stop();
    int records = RecordCount();
    int afterCall = 0;
    for (int i = lead; i < records; ++i)
        afterCall += GetRecord(i).timeMs > calledAt;
    EXPECT(took < 400, "Disconnect returned in %.1f ms (bound 400)", took);
    EXPECT(WaitClosing(lead, 0) < 0 && records - lead < 1005,
           "the update ended early: %d of its 1,005 records went out, no closing record", records - lead);
    EXPECT(afterCall <= 1, "records sent after Disconnect was called: %d (the one in flight)", afterCall);
    printf("  measured: Disconnect during a 2,000-letter update took %.1f ms\n", took);
    EXPECT(WaitFor([&] { return VirtualHandsetStats().closes - open.closes == 3; }, 200),
           "the three handles are closed");
    Sleep(300);
    EXPECT(RecordCount() == records, "nothing was sent after Disconnect returned (%d more)", RecordCount() - records);
}

void KeysDuringALongUpdate(Rig& rig)
{
    printf("Keys pressed during a 2,000-letter display update\n");
    int from = RecordCount();
    size_t keys = rig.KeyCount();
    size_t lines = rig.LineCount();
    rig.SetCallState(1, Letters(2000).c_str());
    if (!rig.StartConnected())
        return;
    int lead = WaitRecord(from, IsLeadIn, 2000);
    if (!EXPECT(lead >= 0 && WaitFor([&] { return RecordCount() >= lead + 20; }, 2000), "the long update started"))
        return;
    VirtualHandsetSendKeys(0x0100, 0);
    VirtualHandsetSendKeys(0x0000, 200);
    VirtualHandsetSendKeys(0x0200, 1000);
    VirtualHandsetSendKeys(0x0000, 1200);
    int closing = WaitClosing(lead, 30000);
    // One report is read per tick, and the periodic update of the same text
    // comes four ticks after the last: the second key may wait for it.
    bool all = rig.WaitKeys(keys + 4, 25000);
    if (!EXPECT(closing >= 0 && all, "the update ended and four key events came (%d)", int(rig.KeyCount() - keys))) {
        for (size_t i = keys; i < rig.KeyCount(); ++i)
            printf("        key %d %s at %.1f ms\n", rig.Key(i).key, rig.Key(i).state ? "down" : "up",
                   rig.Key(i).timeMs);
        rig.DumpLines(lines);
        return;
    }
    KeyEvent e[4] = {rig.Key(keys), rig.Key(keys + 1), rig.Key(keys + 2), rig.Key(keys + 3)};
    EXPECT(e[0].key == 1 && e[0].state == 1 && e[1].key == 1 && e[1].state == 0 && e[2].key == 4 && e[2].state == 1 &&
               e[3].key == 4 && e[3].state == 0,
           "in order: key 1 down, up, key 4 down, up");
    EXPECT(e[0].timeMs > GetRecord(closing).timeMs,
           "all after the update's closing record (the first %.1f ms after it)",
           e[0].timeMs - GetRecord(closing).timeMs);
    rig.Stop();
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        Cycles(rig);
        DisconnectDuringOutput(rig);
        KeysDuringALongUpdate(rig);
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_lifecycle", "PLUGIN.dll", false, RunChecks};
