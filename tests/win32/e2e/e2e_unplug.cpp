// The handset lost in the middle of things: unplugged (its device node
// removed) during a display update and during a read, and a write that the
// handset holds back. Each time: the matching log lines, the handset opened
// again on the 100-tick schedule, and the display and ringing indicator back
// as they were (scenarios.h). Each case starts plugged in and connected,
// showing BOB and ringing, whatever the one before left.
#include "tests/support/win32/e2e_rig.h"
#include "tests/support/win32/scenarios.h"

namespace {

enum Fault { kUnplugInUpdate, kUnplugInRead, kStallInUpdate, kRefuseInUpdate };

struct Case {
    const char* name;
    Fault fault;
    bool unplugged;                 // the handset is gone and comes back by a replug
    std::vector<std::string> lines; // logged in this order
};

const Case kCases[] = {
    {"unplugged after the third record of a display update", kUnplugInUpdate, true, {kWriteFailed, kUpdateFailed}},
    {"unplugged while a read waits", kUnplugInRead, true, {kReadFailed}},
    {"the second record of a display update held back", kStallInUpdate, false, {kWriteFailed, kUpdateFailed}},
    // WriteFile fails without pending: the plug-in's other way out of a write.
    {"the second record of a display update refused at once", kRefuseInUpdate, false, {kWriteFailed, kUpdateFailed}},
};

// The held write is let through this long after it began: well past the
// plug-in's bound of 1000 ms. Wine's class driver cannot cancel a write that
// the minidriver holds, so the plug-in's cancel waits for it.
const double kReleaseHeldMs = 1500;

bool WaitHeldWrite()
{
    return WaitFor([] { return VirtualHandsetStats().heldWrites > 0; }, 2000);
}

// Brings the fault on just after a display update; the index of the line
// from which its effects are looked for, -1 if it could not.
long Inject(const Rig& rig, Fault fault, int* firstRecord)
{
    int closing = WaitClosing(RecordCount(), 2000);
    if (closing < 0)
        return -1;
    *firstRecord = closing + 1;
    long lines = long(rig.LineCount());
    switch (fault) {
    case kUnplugInUpdate:
        // The fourth write waits in the driver while the node goes.
        VirtualHandsetHoldWrites(3);
        if (!WaitHeldWrite())
            return -1;
        VirtualHandsetUnplug();
        VirtualHandsetClearWriteFault();
        break;
    case kStallInUpdate:
        VirtualHandsetHoldWrites(1);
        break;
    case kRefuseInUpdate:
        VirtualHandsetRefuseWrites(1);
        break;
    case kUnplugInRead:
        // The read runs from 10 ms to 110 ms after the closing record.
        SleepUntil(GetRecord(closing).timeMs + 50);
        VirtualHandsetUnplug();
        break;
    }
    return lines;
}

void RunCase(Rig& rig, const Case& c)
{
    printf("The handset %s\n", c.name);
    VirtualHandsetClearWriteFault();
    if (!FromConnected(rig, "BOB", true))
        return;
    int firstRecord = 0;
    long from = Inject(rig, c.fault, &firstRecord);
    if (!EXPECT(from >= 0, "a display update to start from"))
        return;
    double releasedAt = 0;
    int recordsHeld = 0;
    if (c.fault == kStallInUpdate) {
        if (!EXPECT(WaitHeldWrite(), "the second record is held"))
            return;
        recordsHeld = RecordCount();
        SleepUntil(GetRecord(firstRecord).timeMs + 10 + kReleaseHeldMs);
        releasedAt = RigNowMs();
        VirtualHandsetClearWriteFault();
    }
    FailureSeen failure;
    if (!ExpectFailure(rig, size_t(from), c.lines, 3000, &failure))
        return;
    if (c.fault == kRefuseInUpdate) {
        int taken = RecordCount() - firstRecord;
        EXPECT(taken == 1, "the update stopped at the refused second record (%d taken)", taken);
        VirtualHandsetClearWriteFault();
    }
    if (c.fault == kUnplugInUpdate) {
        int taken = RecordCount() - firstRecord;
        EXPECT(taken == 3, "the update stopped after the three records the handset took (%d)", taken);
    }
    if (c.fault == kStallInUpdate) {
        // The plug-in counts the write failed at its bound and the cancel's
        // grace, before the handset lets it go: Wine's class driver never
        // passes the cancel on, so the write is left to the system. A write
        // without a bound would have succeeded here.
        double held = failure.atMs - (GetRecord(firstRecord).timeMs + 10);
        EXPECT(held >= 1000 && failure.atMs < releasedAt,
               "the failure is logged %.1f ms after the write began, %.1f ms before the held write ends", held,
               releasedAt - failure.atMs);
        printf("  measured: held write counted failed after %.1f ms (let through after %.0f ms; bound 1000 ms)\n", held,
               kReleaseHeldMs);
        EXPECT(RecordCount() == recordsHeld + 1,
               "the write the plug-in gave up on still reached the handset: Wine cannot cancel it (%d)",
               RecordCount() - recordsHeld);
    }
    if (!ExpectReopened(rig, failure, c.unplugged))
        return;
    // Wine's own input handling may hold one more open of the interface.
    bool three = WaitFor([] { return HandsetOpenNow() >= 3; }, 500);
    EXPECT(three, "the handset is open again (%d opens not closed)", HandsetOpenNow());
    ExpectShows("BOB", true, 1500, "display and ringing indicator restored");
}

void RunChecks(const char* dll)
{
    Rig rig;
    StartMetronomes();
    if (rig.Start(dll)) {
        if (PlugHandset() && rig.StartConnected()) {
            rig.SetCallState(1, "Bob");
            rig.Ring(1);
            if (ExpectShows("BOB", true, 1500, "the handset shows BOB, ringing")) {
                for (const Case& c : kCases)
                    RunCase(rig, c);
            }
            EXPECT(GetHandsetState().unknownRecords == 0, "every record had a known form");
        }
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_unplug", "PLUGIN.dll", false, RunChecks};
