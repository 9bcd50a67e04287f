// The handset lost in the middle of things: unplugged during a display
// update and during a read, and a write that the handset holds back. Each
// time: the matching log lines, the handset opened again on the 100-tick
// schedule, and the display and ringing indicator back as they were.
#include "tests/win32/e2e/e2e_bench.h"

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

bool Shows(const char* text, bool ringing)
{
    HandsetEmuState s = EmuState();
    return std::string(s.display) == text && !s.clockMode && (s.ringingIndicator != 0) == ringing;
}

// Brings the fault on just after a display update; the index of the line
// from which its effects are looked for, -1 if it could not.
long Inject(const Bench& bench, Fault fault, int* firstRecord)
{
    int closing = WaitClosing(RecordCount(), 2000);
    if (closing < 0)
        return -1;
    *firstRecord = closing + 1;
    long lines = long(bench.LineCount());
    switch (fault) {
    case kUnplugInUpdate:
        HandsetEmuFaultAfterRecords(3, HANDSET_EMU_FAULT_UNPLUG);
        break;
    case kStallInUpdate:
        HandsetEmuFaultAfterRecords(1, HANDSET_EMU_FAULT_STALL);
        break;
    case kUnplugInRead:
        // The read runs from 10 ms to 110 ms after the closing record.
        SleepUntil(GetRecord(closing).timeMs + 50);
        HandsetEmuUnplug();
        break;
    }
    return lines;
}

void RunCase(Bench& bench, const Case& c)
{
    printf("The handset %s\n", c.name);
    int firstRecord = 0;
    long from = Inject(bench, c.fault, &firstRecord);
    if (!CHECK(from >= 0, "a display update to start from"))
        return;
    // Each line in turn, and no failure line of another kind in between.
    long at = from;
    for (const std::string& line : c.lines) {
        long found = bench.WaitLine(line, size_t(at), 3000);
        if (!CHECK(found >= 0, "logged \"%s\"", line.c_str())) {
            bench.DumpLines(size_t(from));
            return;
        }
        at = found + 1;
    }
    double failedAt = bench.Line(size_t(at - 1)).timeMs;
    size_t failureEnd = size_t(at);
    int others = 0;
    for (const char* line : {kWriteFailed, kUpdateFailed, kReadFailed})
        for (long i = bench.FindLine(line, size_t(from), failureEnd); i >= 0;
             i = bench.FindLine(line, size_t(i + 1), failureEnd))
            others += std::find(c.lines.begin(), c.lines.end(), line) == c.lines.end();
    CHECK(others == 0, "no failure line of another kind (%d)", others);

    if (c.fault == kUnplugInUpdate) {
        int taken = RecordCount() - firstRecord;
        CHECK(taken == 3, "the update stopped after the three records the handset took (%d)", taken);
    }
    if (c.fault == kStallInUpdate) {
        // The held write began 10 ms after the one record that went through.
        double held = failedAt - (GetRecord(firstRecord).timeMs + 10);
        CHECK(held >= 950 && held < 1500, "the held write gave up after %.0f ms (bound 1000 ms)", held);
        printf("  measured: held write failed after %.1f ms\n", held);
        int records = RecordCount();
        HandsetEmuStall(0);
        Sleep(200);
        CHECK(RecordCount() == records, "the cancelled write never reaches the handset");
    }

    double reopenedAt = 0;
    if (c.fault == kStallInUpdate) {
        // Still plugged in: the next attempt, at most 100 ticks on, succeeds.
        long connected = bench.WaitLine(kConnected, failureEnd, kAttemptEveryMs + 1000);
        if (!CHECK(connected >= 0, "opened again"))
            return;
        reopenedAt = bench.Line(size_t(connected)).timeMs;
        CHECK(reopenedAt - failedAt <= kAttemptEveryMs + 600, "within 100 ticks: %.0f ms after the failure",
              reopenedAt - failedAt);
        CHECK(bench.FindLine(kNotFound, failureEnd, size_t(connected)) < 0, "with no failed attempt before");
    } else {
        // Away until the first failed attempt, then back: the next attempt,
        // 100 ticks later, opens it; none comes in between.
        long notFound = bench.WaitLine(kNotFound, failureEnd, kAttemptEveryMs + 1000);
        if (!CHECK(notFound >= 0, "an attempt fails while the handset is away"))
            return;
        double attemptAt = bench.Line(size_t(notFound)).timeMs;
        CHECK(attemptAt - failedAt <= kAttemptEveryMs + 600, "the first attempt within 100 ticks: %.0f ms",
              attemptAt - failedAt);
        HandsetEmuPlug();
        long connected = bench.WaitLine(kConnected, size_t(notFound), kAttemptEveryMs + 1500);
        if (!CHECK(connected >= 0, "opened again once plugged back in"))
            return;
        reopenedAt = bench.Line(size_t(connected)).timeMs;
        double gap = reopenedAt - attemptAt;
        CHECK(gap >= kAttemptEveryMs - 100 && gap <= kAttemptEveryMs + 1000,
              "at the next attempt, 100 ticks on: %.0f ms after the failed one", gap);
        CHECK(bench.FindLine(kNotFound, size_t(notFound + 1), size_t(connected)) < 0, "no attempt in between");
        printf("  measured: open attempts %.0f ms apart (100 ticks, nominal %.0f)\n", gap, kAttemptEveryMs);
    }
    bool three = WaitFor([] { return PipeStats(HANDSET_EMU_HANDSET).connectedNow == 3; }, 500);
    CHECK(three, "three handles on the handset again (%d)", PipeStats(HANDSET_EMU_HANDSET).connectedNow);
    bool restored = WaitFor([] { return Shows("BOB", true); }, 1500);
    HandsetEmuState state = EmuState();
    CHECK(restored, "display and ringing indicator restored: \"%s\", %s", state.display,
          state.ringingIndicator ? "ringing" : "not ringing");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: e2e_unplug PLUGIN.dll\n");
        return 2;
    }
    Bench bench;
    if (bench.Start(argv[1])) {
        HandsetEmuPlug();
        if (bench.StartConnected()) {
            bench.SetCallState(1, "Bob");
            bench.Ring(1);
            if (CHECK(WaitFor([] { return Shows("BOB", true); }, 1500), "the handset shows BOB, ringing")) {
                for (const Case& c : kCases)
                    RunCase(bench, c);
            }
            CHECK(EmuState().decoyRecords == 0 && EmuState().unknownRecords == 0, "every record had a known form");
        }
    }
    bench.Finish();
    return CheckSummary("e2e_unplug");
}
