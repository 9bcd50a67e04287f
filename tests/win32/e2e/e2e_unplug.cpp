// The handset lost in the middle of things: unplugged (its device node
// removed) during a display update and during a read, and a write that the
// handset holds back. Each time: the matching log lines, the handset opened
// again on the 100-tick schedule, and the display and ringing indicator back
// as they were.
#include "tests/support/win32/e2e_rig.h"

#include <algorithm>

namespace {

const char kWriteFailed[] = "Philips: UpdateDisplay status/error = 3";
const char kUpdateFailed[] = "Philips VOIP1511: error updating, Error calling I/O function";
const char kReadFailed[] = "Philips VOIP1511: error reading report";
const char kNotFound[] = "Error opening Philips VOIP1511: Device not found";
const char kConnected[] = "Philips VOIP1511 connected";

// Open attempts while no handset is open: one every 100 ticks of 50 ms.
const double kAttemptEveryMs = 100 * 50;

enum Fault { kUnplugInUpdate, kUnplugInRead, kStallInUpdate };

struct Case {
    const char* name;
    Fault fault;
    std::vector<std::string> lines; // logged in this order
};

const Case kCases[] = {
    {"unplugged after the third record of a display update", kUnplugInUpdate, {kWriteFailed, kUpdateFailed}},
    {"unplugged while a read waits", kUnplugInRead, {kReadFailed}},
    {"the second record of a display update held back", kStallInUpdate, {kWriteFailed, kUpdateFailed}},
};

// The held write is let through this long after it began: well past the
// plug-in's bound of 1000 ms. Wine's class driver cannot cancel a write that
// the minidriver holds, so the plug-in's cancel waits for it.
const double kReleaseHeldMs = 1500;

bool Shows(const char* text, bool ringing)
{
    VirtualHandsetState s = HandsetState();
    return s.display == text && !s.clockMode && s.ringingIndicator == ringing;
}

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
    // Each line in turn, and no failure line of another kind in between.
    long at = from;
    for (const std::string& line : c.lines) {
        long found = rig.WaitLine(line, size_t(at), 3000);
        if (!EXPECT(found >= 0, "logged \"%s\"", line.c_str())) {
            rig.DumpLines(size_t(from));
            return;
        }
        at = found + 1;
    }
    double failedAt = rig.Line(size_t(at - 1)).timeMs;
    size_t failureEnd = size_t(at);
    int others = 0;
    for (const char* line : {kWriteFailed, kUpdateFailed, kReadFailed})
        for (long i = rig.FindLine(line, size_t(from), failureEnd); i >= 0;
             i = rig.FindLine(line, size_t(i + 1), failureEnd))
            others += std::find(c.lines.begin(), c.lines.end(), line) == c.lines.end();
    EXPECT(others == 0, "no failure line of another kind (%d)", others);

    if (c.fault == kUnplugInUpdate) {
        int taken = RecordCount() - firstRecord;
        EXPECT(taken == 3, "the update stopped after the three records the handset took (%d)", taken);
    }
    if (c.fault == kStallInUpdate) {
        // The write went through when it was let go, yet the plug-in counts
        // it failed: its bounded wait had run out. A write without a bound
        // would have succeeded here.
        double held = failedAt - (GetRecord(firstRecord).timeMs + 10);
        EXPECT(failedAt >= releasedAt && failedAt - releasedAt < 100,
               "the failure is logged as the held write ends, %.1f ms after its release", failedAt - releasedAt);
        printf("  measured: held write counted failed after %.1f ms (let through after %.0f ms; bound 1000 ms)\n", held,
               kReleaseHeldMs);
        EXPECT(RecordCount() == recordsHeld + 1,
               "the write the plug-in gave up on still reached the handset: Wine cannot cancel it (%d)",
               RecordCount() - recordsHeld);
    }

    double reopenedAt = 0;
    if (c.fault == kStallInUpdate) {
        // Still plugged in: the next attempt, at most 100 ticks on, succeeds.
        long connected = rig.WaitLine(kConnected, failureEnd, kAttemptEveryMs + 1000);
        if (!EXPECT(connected >= 0, "opened again"))
            return;
        reopenedAt = rig.Line(size_t(connected)).timeMs;
        EXPECT(reopenedAt - failedAt <= kAttemptEveryMs + 600, "within 100 ticks: %.0f ms after the failure",
               reopenedAt - failedAt);
        EXPECT(rig.FindLine(kNotFound, failureEnd, size_t(connected)) < 0, "with no failed attempt before");
    } else {
        // Away until the first failed attempt, then back: the next attempt,
        // 100 ticks later, opens it; none comes in between.
        long notFound = rig.WaitLine(kNotFound, failureEnd, kAttemptEveryMs + 1000);
        if (!EXPECT(notFound >= 0, "an attempt fails while the handset is away"))
            return;
        double attemptAt = rig.Line(size_t(notFound)).timeMs;
        EXPECT(attemptAt - failedAt <= kAttemptEveryMs + 600, "the first attempt within 100 ticks: %.0f ms",
               attemptAt - failedAt);
        PlugHandset();
        long connected = rig.WaitLine(kConnected, size_t(notFound), kAttemptEveryMs + 1500);
        if (!EXPECT(connected >= 0, "opened again once plugged back in"))
            return;
        reopenedAt = rig.Line(size_t(connected)).timeMs;
        double gap = reopenedAt - attemptAt;
        EXPECT(gap >= kAttemptEveryMs - 100 && gap <= kAttemptEveryMs + 1000,
               "at the next attempt, 100 ticks on: %.0f ms after the failed one", gap);
        EXPECT(rig.FindLine(kNotFound, size_t(notFound + 1), size_t(connected)) < 0, "no attempt in between");
        printf("  measured: open attempts %.0f ms apart (100 ticks, nominal %.0f)\n", gap, kAttemptEveryMs);
    }
    // Wine's own input handling may hold one more open of the interface.
    bool three = WaitFor([] { return HandsetOpenNow() >= 3; }, 500);
    EXPECT(three, "the handset is open again (%d opens not closed)", HandsetOpenNow());
    bool restored = WaitFor([] { return Shows("BOB", true); }, 1500);
    VirtualHandsetState state = HandsetState();
    EXPECT(restored, "display and ringing indicator restored: \"%s\", %s", state.display.c_str(),
           state.ringingIndicator ? "ringing" : "not ringing");
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        if (PlugHandset() && rig.StartConnected()) {
            rig.SetCallState(1, "Bob");
            rig.Ring(1);
            if (EXPECT(WaitFor([] { return Shows("BOB", true); }, 1500), "the handset shows BOB, ringing")) {
                for (const Case& c : kCases)
                    RunCase(rig, c);
            }
            EXPECT(HandsetState().unknownRecords == 0, "every record had a known form");
        }
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_unplug", "PLUGIN.dll", false, RunChecks};
