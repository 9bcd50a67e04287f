// The handset lost on the USB wire: unplugged after the third record of a
// display update and while a read waits, an output stalled or answered with
// an error, an input transfer answered with an error. Each time: the log
// lines, and the handset opened again on the 100-tick schedule (after a
// replug when it was unplugged), showing what it showed. On both output
// variants, with the time from the fault on the wire to the plug-in's line.
#include "tests/support/win32/usb_rig.h"

#include <algorithm>

namespace {

const char kWriteFailed[] = "Philips: UpdateDisplay status/error = 3";
const char kUpdateFailed[] = "Philips VOIP1511: error updating, Error calling I/O function";
const char kReadFailed[] = "Philips VOIP1511: error reading report";
const char kNotFound[] = "Error opening Philips VOIP1511: Device not found";
const char kConnected[] = "Philips VOIP1511 connected";

// Open attempts while no handset is open: one every 100 ticks of 50 ms.
const double kAttemptEveryMs = 100 * 50;

enum Fault { kUnplugInUpdate, kUnplugInRead, kStallInUpdate, kErrorInUpdate, kErrorOnInput, kHoldInUpdate };

struct Case {
    const char* name;
    Fault fault;
    bool unplugged;                 // the handset is gone and comes back by a replug
    std::vector<std::string> lines; // logged in this order; none: the plug-in notices nothing
    unsigned holdMs = 0;            // kHoldInUpdate: how long the first record waits for its answer
};

bool Refusal(Fault fault)
{
    return fault == kStallInUpdate || fault == kErrorInUpdate;
}

const Case kCases[] = {
    {"unplugged after the third record of a display update", kUnplugInUpdate, true, {kWriteFailed, kUpdateFailed}},
    {"unplugged while a read waits", kUnplugInRead, true, {kReadFailed}},
    {"the second record of a display update stalled", kStallInUpdate, false, {kWriteFailed, kUpdateFailed}},
    {"the second record of a display update answered with an error",
     kErrorInUpdate,
     false,
     {kWriteFailed, kUpdateFailed}},
    {"an input transfer answered with an error", kErrorOnInput, false, {}},
    // On this stack the plug-in's write returns only when the transfer ends:
    // winebus writes to hidraw inside the request, so the overlapped
    // WriteFile never returns pending and the plug-in's 1 s bound never
    // starts. It ends when the handset answers, or when the kernel's 5 s
    // time-out of a control transfer cancels it.
    {"the first record of a display update answered after 1.5 s", kHoldInUpdate, false, {}, 1500},
    {"the first record of a display update answered after 7 s",
     kHoldInUpdate,
     false,
     {kWriteFailed, kUpdateFailed},
     7000},
};

// The emulator's last event that starts with text, or {0, ""}.
usb::Event LastEvent(const std::string& text)
{
    usb::Event last = {0, ""};
    for (const usb::Event& e : usb::Events(0))
        if (e.text.compare(0, text.size(), text) == 0)
            last = e;
    return last;
}

bool Shows(const char* text, bool ringing)
{
    usb::State s = HandsetState();
    return s.display == text && !s.clockMode && s.ringingIndicator == ringing;
}

// The emulator's time of its last event named text, or 0.
double EventTime(const std::string& text)
{
    double at = 0;
    for (const usb::Event& e : usb::Events(0))
        if (e.text == text)
            at = e.timeMs;
    return at;
}

// Brings the fault on just after a display update; the index of the first
// record of the update it hits, or -1.
int Inject(const Case& c)
{
    Fault fault = c.fault;
    int closing = WaitClosing(RecordCount(), 3000);
    if (closing < 0)
        return -1;
    switch (fault) {
    case kUnplugInUpdate:
        usb::UnplugAfterOutputs(3);
        break;
    case kStallInUpdate:
        usb::SetOutputFault("stall", 1, 1);
        break;
    case kErrorInUpdate:
        usb::SetOutputFault("error", 1, 1);
        break;
    case kUnplugInRead:
        // The read runs from 10 ms to 110 ms after the plug-in's write of the
        // closing record returned, which is later than its arrival here: at
        // 70 ms the removal once met the read's end and failed the next one.
        SleepUntil(GetRecord(closing).timeMs + 50);
        usb::Unplug();
        break;
    case kHoldInUpdate:
        usb::HoldNextOutput(c.holdMs);
        break;
    case kErrorOnInput:
        SleepUntil(GetRecord(closing).timeMs + 60);
        usb::FailNextInput();
        usb::PushKeys(0x0100);
        break;
    }
    return closing + 1;
}

// QEMU's usb-redir completes an interrupt OUT transfer as soon as it has
// passed it on, before the device answers (it only warns of a failure it
// hears of later): on that variant a refused output never reaches the guest.
// The plug-in's write succeeds and the update goes on without the record.
void RefusalUnheard(Rig& rig, int first, long from)
{
    if (!EXPECT(WaitFor([&] { return RecordCount() >= first + 7; }, 2000), "the update went on to its seven records"))
        return;
    Record refused = GetRecord(first + 1);
    EXPECT(refused.answer != 'o' && GetRecord(first + 2).answer == 'o',
           "the second was refused on the wire (%c), the third taken", refused.answer);
    long failure = rig.FindLine("Philips VOIP1511: error", size_t(from), rig.LineCount(), false);
    EXPECT(failure < 0, "and the plug-in heard nothing of it");
    if (failure >= 0)
        rig.DumpLines(size_t(from));
}

void RunCase(Rig& rig, const OutputVariant& variant, const Case& c, std::vector<double>* reactions)
{
    if (c.fault == kHoldInUpdate && variant.interruptOut) {
        // QEMU answers an interrupt OUT transfer itself, at once.
        printf("The handset %s: on the control pipe only\n", c.name);
        return;
    }
    printf("The handset %s\n", c.name);
    long from = long(rig.LineCount());
    size_t keys = rig.KeyCount();
    int first = Inject(c);
    if (!EXPECT(first >= 0, "a display update to start from"))
        return;
    if (variant.interruptOut && Refusal(c.fault)) {
        RefusalUnheard(rig, first, from);
        // The next update, four ticks on, puts the display right.
        EXPECT(WaitFor([] { return Shows("BOB", true); }, 2000), "the next update restores the display");
        return;
    }
    long at = from;
    for (const std::string& line : c.lines) {
        long found = rig.WaitLine(line, size_t(at), 3000 + c.holdMs);
        if (!EXPECT(found >= 0, "logged \"%s\"", line.c_str())) {
            rig.DumpLines(size_t(from));
            return;
        }
        at = found + 1;
    }
    if (c.fault == kHoldInUpdate && c.lines.empty()) {
        usb::Event answered = {0, ""};
        bool ended = WaitFor(
            [&] {
                answered = LastEvent("held output answered");
                return answered.timeMs > GetRecord(first).timeMs && RecordCount() > first + 1;
            },
            c.holdMs + 3000);
        if (!EXPECT(ended, "the emulator answered the held lead-in and a record followed"))
            return;
        double after = GetRecord(first + 1).timeMs - answered.timeMs;
        EXPECT(after >= 9 && after < 200,
               "the next record came %.1f ms after the answer: the write took %.0f ms and "
               "succeeded",
               after, answered.timeMs - GetRecord(first).timeMs);
        long failure = rig.FindLine("Philips VOIP1511: error", size_t(from), rig.LineCount(), false);
        EXPECT(failure < 0, "no failure: the 1 s bound of the write never applied");
        EXPECT(WaitClosing(first, 2000) > first && WaitFor([] { return Shows("BOB", true); }, 2000),
               "the update went on to its end");
        return;
    }
    if (c.lines.empty()) {
        // Two display updates on, nothing may have changed for the host.
        WaitClosing(WaitClosing(RecordCount(), 3000) + 1, 3000);
        long failure = rig.FindLine("Philips VOIP1511: error", size_t(from), rig.LineCount(), false);
        EXPECT(failure < 0 && rig.KeyCount() == keys, "the plug-in sees nothing of it: no failure, no key");
        if (failure >= 0)
            rig.DumpLines(size_t(from));
        int keysBefore = int(rig.KeyCount());
        WaitClosing(RecordCount(), 3000);
        SleepUntil(GetRecord(RecordCount() - 1).timeMs + 60);
        usb::PushKeys(0x0100);
        Sleep(30);
        usb::PushKeys(0x0000);
        EXPECT(rig.WaitKeys(size_t(keysBefore + 2), 1500), "the next key press still arrives");
        return;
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
        int taken = RecordCount() - first;
        EXPECT(taken == 3, "the update stopped after the three records the handset took (%d)", taken);
    }
    if (c.fault == kHoldInUpdate) {
        Record heldRecord = GetRecord(first);
        EXPECT(heldRecord.answer == 'h' && IsLeadIn(heldRecord), "the lead-in was held (%c)", heldRecord.answer);
        EXPECT(RecordCount() == first + 1 || GetRecord(first + 1).timeMs >= failedAt,
               "nothing followed it before the failure");
        bool answered = c.holdMs < 5000;
        usb::Event end = LastEvent(answered ? "held output answered" : "held output cancelled");
        if (EXPECT(end.timeMs > 0, "the emulator %s it: %s", answered ? "answered" : "saw the host cancel",
                   end.text.c_str())) {
            EXPECT(failedAt - end.timeMs > -5 && failedAt - end.timeMs < 200,
                   "the failure is logged as the write ends, %.1f ms after", failedAt - end.timeMs);
            double lasted = end.timeMs - heldRecord.timeMs;
            if (!answered)
                EXPECT(lasted > 4500 && lasted < 5600, "the kernel gave up on the transfer after %.0f ms", lasted);
            printf("  measured: held write counted failed %.0f ms after it reached the wire (bound 1000 ms)\n",
                   failedAt - heldRecord.timeMs);
        }
    }
    if (Refusal(c.fault)) {
        Record r = GetRecord(first + 1);
        EXPECT(r.answer == (c.fault == kStallInUpdate ? 's' : 'e') && RecordCount() == first + 2,
               "the second record was refused and nothing followed it (%d records)", RecordCount() - first);
    }
    double wireAt =
        c.unplugged ? EventTime("unplugged") : (RecordCount() > first + 1 ? GetRecord(first + 1).timeMs : 0);
    if (wireAt > 0) {
        printf("  measured: %s on the wire -> \"%s\": %.1f ms\n", c.unplugged ? "unplugged" : "refused",
               c.lines.back().c_str(), failedAt - wireAt);
        reactions->push_back(failedAt - wireAt);
    }

    if (!c.unplugged) {
        long connected = rig.WaitLine(kConnected, failureEnd, kAttemptEveryMs + 1500);
        if (!EXPECT(connected >= 0, "opened again, still plugged in"))
            return;
        double reopenedAt = rig.Line(size_t(connected)).timeMs;
        EXPECT(reopenedAt - failedAt <= kAttemptEveryMs + 600, "within 100 ticks: %.0f ms after the failure",
               reopenedAt - failedAt);
        EXPECT(rig.FindLine(kNotFound, failureEnd, size_t(connected)) < 0, "with no failed attempt before");
    } else {
        long notFound = rig.WaitLine(kNotFound, failureEnd, kAttemptEveryMs + 1500);
        if (!EXPECT(notFound >= 0, "an attempt fails while the handset is away"))
            return;
        double attemptAt = rig.Line(size_t(notFound)).timeMs;
        EXPECT(attemptAt - failedAt <= kAttemptEveryMs + 600, "the first attempt within 100 ticks: %.0f ms",
               attemptAt - failedAt);
        if (PlugHandset(variant.interruptOut) < 0)
            return;
        long connected = rig.WaitLine(kConnected, size_t(notFound), kAttemptEveryMs + 2000);
        if (!EXPECT(connected >= 0, "opened again once plugged back in"))
            return;
        double gap = rig.Line(size_t(connected)).timeMs - attemptAt;
        EXPECT(gap >= kAttemptEveryMs - 100 && gap <= kAttemptEveryMs + 1000,
               "at the next attempt, 100 ticks on: %.0f ms after the failed one", gap);
        EXPECT(rig.FindLine(kNotFound, size_t(notFound + 1), size_t(connected)) < 0, "no attempt in between");
        printf("  measured: open attempts %.0f ms apart (100 ticks, nominal %.0f)\n", gap, kAttemptEveryMs);
    }
    bool restored = WaitFor([] { return Shows("BOB", true); }, 2000);
    usb::State s = HandsetState();
    EXPECT(restored, "display and ringing indicator restored: \"%s\", %s", s.display.c_str(),
           s.ringingIndicator ? "ringing" : "not ringing");
}

// Disconnect waits for the comm thread, which is inside the held write.
void DisconnectDuringHeldWrite(Rig& rig)
{
    printf("Disconnect while a record is held for 7 s\n");
    int closing = WaitClosing(RecordCount(), 3000);
    usb::HoldNextOutput(7000);
    bool held = closing >= 0 && WaitFor([&] { return RecordCount() > closing + 1; }, 3000);
    if (!EXPECT(held && GetRecord(closing + 1).answer == 'h', "the next record is held")) {
        rig.Stop();
        return;
    }
    Sleep(200);
    double took = rig.Stop();
    usb::Event cancelled = LastEvent("held output cancelled");
    EXPECT(cancelled.timeMs > GetRecord(closing + 1).timeMs && took < 6000,
           "Disconnect returned once the kernel gave up on the transfer (%.0f ms)", took);
    printf("  measured: Disconnect took %.0f ms with a record held on the control pipe\n", took);
}

void Variant(Rig& rig, const OutputVariant& variant, std::vector<double>* reactions)
{
    printf("Variant: %s\n", variant.name);
    if (PlugHandset(variant.interruptOut) < 0)
        return;
    if (rig.StartConnected(6000)) {
        rig.SetCallState(1, "Bob");
        rig.Ring(1);
        if (EXPECT(WaitFor([] { return Shows("BOB", true); }, 2000), "the handset shows BOB, ringing")) {
            for (const Case& c : kCases)
                RunCase(rig, variant, c, reactions);
        }
        rig.Ring(0);
        if (variant.interruptOut) {
            rig.Stop();
        } else {
            DisconnectDuringHeldWrite(rig);
        }
    }
    EXPECT(HandsetState().unknownRecords == 0, "every record had a known form");
    usb::SetOutputFault("clear");
    UnplugHandset();
}

} // namespace

void RunChecks(const char* dll)
{
    Rig rig;
    std::vector<double> reactions;
    if (ConnectEmulator() && rig.Start(dll)) {
        for (const OutputVariant& variant : kOutputVariants)
            Variant(rig, variant, &reactions);
    }
    rig.Finish();
}

const TestProgram testProgram = {"usb_unplug", "PLUGIN.dll", false, RunChecks};
