// Connect and Disconnect, over and over, with another HID device listed
// before the handset: every cycle opens and closes the interfaces it used
// and leaves no handle behind. Then Disconnect in the middle of a long
// display update: it waits for that output and one tick, and nothing follows
// it.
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
    if (!CHECK(otherIds >= 0, "the other device is plugged in") || !PlugHandset())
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
    if (!CHECK(WaitFor(settled, 1000), "the first cycle's handles are closed"))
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
    CHECK(notConnected == 0, "every cycle opened the handset (%d did not)", notConnected);
    CHECK(unevenHandset == 0, "every cycle opened the handset's interface 3 times and closed all 3 (%d did not)",
          unevenHandset);
    CHECK(unevenOther == 0, "and opened and closed the other device's interface once (%d did not)", unevenOther);
    CHECK(leftOpen == 0, "no interface stayed open after Disconnect (%d cycles left one)", leftOpen);
    CHECK(VirtualNodeStatsOf(otherIds).writes == 0, "nothing was written to the other device");
    CHECK(handlesAfter <= handlesBefore, "open handles in the process: %d before, %d after %d cycles", handlesBefore,
          handlesAfter, kCycles);
    CHECK(slowest <= kTickAndPollMs + kSlackMs, "Disconnect returned within a tick each time (slowest %.1f ms)",
          slowest);
    printf("  measured: Disconnect while idle took %.1f ms on average, %.1f ms at most\n", total / kCycles, slowest);
}

void DisconnectDuringOutput(Rig& rig)
{
    printf("Disconnect in the middle of a 200-letter display update (105 records)\n");
    std::string text;
    for (int i = 0; i < 200; ++i)
        text.push_back(char('a' + i % 26));
    rig.SetCallState(1, text.c_str());
    int from = RecordCount();
    if (!rig.StartConnected())
        return;
    int lead = WaitRecord(from, IsLeadIn, 2000);
    // Let the update get going.
    if (!CHECK(lead >= 0 && WaitFor([&] { return RecordCount() >= lead + 10; }, 1000), "the long update started"))
        return;
    VirtualNodeStats open = VirtualHandsetStats();
    double calledAt = NowMs();
    double took = rig.Stop();
    double returnedAt = NowMs();
    int records = RecordCount();
    int closing = WaitClosing(lead, 0);
    // The tick of the open's first output: the whole update, then the ring
    // record that puts the ringer in the host's state.
    CHECK(records - lead == 106 && closing == lead + 104, "the update in progress went out whole (%d records)",
          records - lead);
    if (closing < 0)
        return;
    CHECK(GetRecord(closing + 1).bytes == Bytes({0x50, 0x9C, 0x00, 0x00}), "followed by that tick's ring record, %s",
          Hex(GetRecord(closing + 1).bytes).c_str());
    int last = records - 1;
    double outputLeft = GetRecord(last).timeMs + 10 - calledAt;
    double after = returnedAt - (GetRecord(last).timeMs + 10);
    CHECK(after >= 0 && after <= kTickAndPollMs + kSlackMs,
          "Disconnect returned %.1f ms after the output (%.1f ms of it was left); bound one tick and its poll, %.0f ms",
          after, outputLeft, kTickAndPollMs + kSlackMs);
    printf("  measured: Disconnect during output took %.1f ms: %.1f ms of output left, then %.1f ms\n", took,
           outputLeft, after);
    CHECK(WaitFor([&] { return VirtualHandsetStats().closes - open.closes == 3; }, 200),
          "the three handles are closed");
    Sleep(300);
    CHECK(RecordCount() == records, "nothing was sent after Disconnect returned (%d more)", RecordCount() - records);
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        Cycles(rig);
        DisconnectDuringOutput(rig);
    }
    rig.Finish();
}

} // namespace

const CheckProgram checkProgram = {"e2e_lifecycle", "PLUGIN.dll", false, RunChecks};
