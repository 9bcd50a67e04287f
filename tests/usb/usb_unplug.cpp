// The handset lost on the USB wire: unplugged after the third record of a
// display update and while a read waits, an output stalled or answered with
// an error, an input transfer answered with an error (once, and for a
// second on end), an output answered late. Each time: the log lines, and the handset opened again on the
// 100-tick schedule (after a replug when it was unplugged), showing what it
// showed (scenarios.h). Each case starts plugged in and connected, showing
// BOB and ringing, whatever the one before left. On both output variants,
// with the time from the fault on the wire to the plug-in's line.
#include "tests/support/win32/scenarios.h"
#include "tests/support/win32/usb_rig.h"

namespace {

enum Fault {
    kUnplugInUpdate,
    kUnplugInRead,
    kStallInUpdate,
    kErrorInUpdate,
    kErrorOnInput,
    kErrorsOnInput,
    kHoldInUpdate
};

struct Case {
    const char* name;
    Fault fault;
    bool unplugged;                 // the handset is gone and comes back by a replug
    std::vector<std::string> lines; // logged in this order; none: the plug-in notices nothing
    unsigned holdMs = 0;            // kHoldInUpdate: how long the first record waits for its answer
    // Logged instead where the stack tells the plug-in only at its next write.
    std::vector<std::string> lateLines = {};
};

// The answer a refusing fault gives the second record.
usb::OutputAnswer Refusal(Fault fault)
{
    return fault == kStallInUpdate   ? usb::OutputAnswer::kStalled
           : fault == kErrorInUpdate ? usb::OutputAnswer::kFailed
                                     : usb::OutputAnswer::kTaken;
}

bool Refuses(Fault fault)
{
    return Refusal(fault) != usb::OutputAnswer::kTaken;
}

const Case kCases[] = {
    {"unplugged after the third record of a display update", kUnplugInUpdate, true, {kWriteFailed, kUpdateFailed}},
    // winebus fails a waiting read once it has seen the removal, which under
    // load can come after the next display update's first write: then that
    // write fails first. The waiting read's failure itself is proven on
    // Wine's own HID stack (e2e_unplug).
    {"unplugged while a read waits", kUnplugInRead, true, {kReadFailed}, 0, {kWriteFailed, kUpdateFailed}},
    {"the second record of a display update stalled", kStallInUpdate, false, {kWriteFailed, kUpdateFailed}},
    {"the second record of a display update answered with an error",
     kErrorInUpdate,
     false,
     {kWriteFailed, kUpdateFailed}},
    {"an input transfer answered with an error", kErrorOnInput, false, {}},
    // The guest's usbhid retries a failed input transfer at growing intervals
    // and resets the device once they have failed for a second: what tells a
    // failed transfer from an empty success, which it takes and drops.
    {"every input transfer answered with an error, until the guest resets it", kErrorsOnInput, false, {}},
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

// kErrorsOnInput: how long the input transfers fail at most, waiting for the
// guest to reset the handset.
const double kErrorsForMs = 3000;
// When the first of them failed.
double errorsFromMs = 0;

// The emulator's last event that starts with text, or {0, ""}.
usb::Event LastEvent(const std::string& text)
{
    usb::Event last = {0, ""};
    for (const usb::Event& e : EmulatorEvents(0))
        if (e.text.compare(0, text.size(), text) == 0)
            last = e;
    return last;
}

// Brings the fault on just after a display update; the index of the first
// record of the update it hits, or -1.
int Inject(const Case& c)
{
    int closing = WaitClosing(RecordCount(), 3000);
    if (closing < 0)
        return -1;
    bool armed = true;
    switch (c.fault) {
    case kUnplugInUpdate:
        armed = Emulator(usb::UnplugAfterOutputs(3), "unplugs the handset after three more outputs");
        break;
    case kStallInUpdate:
    case kErrorInUpdate:
        armed = Emulator(usb::SetOutputFault(Refusal(c.fault), 1, 1), "refuses the second output from now");
        break;
    case kUnplugInRead:
        // The read runs from 10 ms to 110 ms after the plug-in's write of the
        // closing record returned, which is later than its arrival here: at
        // 70 ms the removal once met the read's end and failed the next one.
        SleepUntil(GetRecord(closing).timeMs + 50);
        armed = Emulator(usb::Unplug(), "unplugs the handset");
        break;
    case kHoldInUpdate:
        armed = Emulator(usb::HoldNextOutput(c.holdMs), "holds the next output");
        break;
    case kErrorOnInput:
        SleepUntil(GetRecord(closing).timeMs + RigIntoTheReadMs());
        armed = Emulator(usb::FailNextInput(), "fails the next input transfer") && PushKeys(0x0100) >= 0;
        break;
    case kErrorsOnInput: {
        // One failed transfer about each time usbhid retries (it waits up to
        // 104 ms), so that few are left over once it resets the device.
        errorsFromMs = RigNowMs();
        while (armed && RigNowMs() < errorsFromMs + kErrorsForMs && LastEvent("bus reset").timeMs < errorsFromMs) {
            armed = EmulatorAnswered(usb::FailNextInput(), "fails the next input transfer") && PushKeys(0x0100) >= 0;
            Sleep(100);
        }
        break;
    }
    }
    return armed ? closing + 1 : -1;
}

// QEMU's usb-redir completes an interrupt OUT transfer as soon as it has
// passed it on, before the device answers (it only warns of a failure it
// hears of later): on that variant a refused output never reaches the guest.
// The plug-in's write succeeds and the update goes on without the record.
void RefusalUnheard(Rig& rig, const Case& c, int first, size_t from)
{
    // A hang catch only: on two busy cores the seven records took over 2 s.
    if (!EXPECT(WaitFor([&] { return RecordCount() >= first + 7; }, 10000), "the update went on to its seven records"))
        return;
    usb::OutputAnswer refused = OutputAt(first + 1).answer;
    EXPECT(refused == Refusal(c.fault) && OutputAt(first + 2).answer == usb::OutputAnswer::kTaken,
           "the second was refused on the wire (%s), the third taken", usb::AnswerWord(refused));
    long failure = rig.FindLine("Philips VOIP1511: error", from, rig.LineCount(), false);
    EXPECT(failure < 0, "and the plug-in heard nothing of it");
    if (failure >= 0)
        rig.DumpLines(from);
}

// The plug-in notices nothing: two display updates on, no failure, no key,
// and the next key press still arrives.
void Unnoticed(Rig& rig, size_t from, size_t keys)
{
    WaitClosing(WaitClosing(RecordCount(), 3000) + 1, 3000);
    long failure = rig.FindLine("Philips VOIP1511: error", from, rig.LineCount(), false);
    EXPECT(failure < 0 && rig.KeyCount() == keys, "the plug-in sees nothing of it: no failure, no key");
    if (failure >= 0)
        rig.DumpLines(from);
    size_t keysBefore = rig.KeyCount();
    if (!IntoNextRead("a key press"))
        return;
    PushKeys(0x0100);
    Sleep(30);
    PushKeys(0x0000);
    EXPECT(rig.WaitKeys(keysBefore + 2, 1500), "the next key press still arrives");
}

// Failed input transfers for over a second: the guest resets the device, the
// plug-in goes on with the handset, and keys arrive.
void InputsFailed(Rig& rig, size_t from, double since)
{
    usb::Event reset = {0, ""};
    bool seen = WaitFor(
        [&] {
            reset = LastEvent("bus reset");
            return reset.timeMs > since;
        },
        1000);
    EXPECT(seen, "the guest reset the handset after its input transfers failed for a second");
    if (seen)
        printf("  measured: the guest's reset %.0f ms after the first failed transfer\n", reset.timeMs - since);
    long failure = rig.FindLine("Philips VOIP1511: error", from, rig.LineCount(), false);
    if (failure < 0) {
        EXPECT(rig.FindLine(kConnected, from, rig.LineCount()) < 0,
               "the plug-in kept the handset through the reset: no failure, no reopening");
    } else {
        // A display update that met the reset: the stack refused its write
        // until the handset was configured again (on two busy cores the
        // reset is slow). Dropping and reopening it is then the plug-in's part.
        LogLine line = rig.Line(size_t(failure));
        double configured = 0;
        for (const usb::Event& e : EmulatorEvents(0))
            if (configured == 0 && e.timeMs > reset.timeMs && e.text.compare(0, 17, "SET_CONFIGURATION") == 0)
                configured = e.timeMs;
        EXPECT(line.text == kUpdateFailed && line.timeMs > since && (configured == 0 || line.timeMs < configured + 500),
               "the one failure is a write refused during the errors and the reset: \"%s\" %.0f ms after the first "
               "failed transfer, the handset configured again %.0f ms after it",
               line.text.c_str(), line.timeMs - since, configured - since);
        rig.DumpLines(from);
    }
    if (!FromConnected(rig, "BOB", true) || !IntoNextRead("a key press"))
        return;
    size_t keys = rig.KeyCount();
    PushKeys(0x0100);
    Sleep(30);
    PushKeys(0x0000);
    EXPECT(rig.WaitKeys(keys + 2, 1500), "the next key press arrives");
}

// A held answer the kernel waited for: the write succeeded when it came.
void HeldAndAnswered(Rig& rig, const Case& c, int first, size_t from)
{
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
    EXPECT(after >= 9,
           "the next record came %.1f ms after the answer, no sooner than the pause: the write took %.0f ms "
           "and succeeded",
           after, answered.timeMs - GetRecord(first).timeMs);
    long failure = rig.FindLine("Philips VOIP1511: error", from, rig.LineCount(), false);
    EXPECT(failure < 0, "no failure: the 1 s bound of the write never applied");
    EXPECT(WaitClosing(first, 10000) > first, "the update went on to its end");
    ExpectShows("BOB", true, 2000, "and the handset shows BOB, ringing");
}

void RunCase(Rig& rig, const OutputVariant& variant, const Case& c, Figures* figures)
{
    bool interrupt = variant.way == usb::OutputWay::kInterrupt;
    if (c.fault == kHoldInUpdate && interrupt) {
        // QEMU answers an interrupt OUT transfer itself, at once.
        printf("The handset %s: on the control pipe only\n", c.name);
        return;
    }
    printf("The handset %s\n", c.name);
    if (!Emulator(usb::ClearOutputFault(), "clears its output fault") || !FromConnected(rig, "BOB", true))
        return;
    size_t from = rig.LineCount();
    size_t keys = rig.KeyCount();
    int first = Inject(c);
    if (!EXPECT(first >= 0, "a display update to start from, and the fault armed"))
        return;
    if (interrupt && Refuses(c.fault)) {
        RefusalUnheard(rig, c, first, from);
        // The next update, four ticks on, puts the display right.
        ExpectShows("BOB", true, 2000, "the next update restores the display");
        return;
    }
    if (c.fault == kErrorsOnInput) {
        InputsFailed(rig, from, errorsFromMs);
        return;
    }
    if (c.fault == kHoldInUpdate && c.lines.empty()) {
        HeldAndAnswered(rig, c, first, from);
        return;
    }
    if (c.lines.empty()) {
        Unnoticed(rig, from, keys);
        return;
    }
    std::vector<std::string> lines = c.lines;
    bool late = false;
    if (!c.lateLines.empty()) {
        WaitFor(
            [&] {
                return rig.FindLine(c.lines[0], from, rig.LineCount()) >= 0 ||
                       rig.FindLine(c.lateLines[0], from, rig.LineCount()) >= 0;
            },
            3000);
        long read = rig.FindLine(c.lines[0], from, rig.LineCount());
        long write = rig.FindLine(c.lateLines[0], from, rig.LineCount());
        late = write >= 0 && (read < 0 || write < read);
        if (late) {
            lines = c.lateLines;
            printf("  seen: the stack told the plug-in of the removal only at its next write\n");
        }
    }
    FailureSeen failure;
    if (!ExpectFailure(rig, from, lines, 3000 + c.holdMs, &failure))
        return;
    if (!c.lateLines.empty())
        EXPECT(RecordCount() == first, "no record of the next display update reached the handset (%d did)",
               RecordCount() - first);
    if (c.fault == kUnplugInUpdate) {
        int taken = RecordCount() - first;
        EXPECT(taken == 3, "the update stopped after the three records the handset took (%d)", taken);
    }
    if (c.fault == kHoldInUpdate) {
        usb::Output held = OutputAt(first);
        EXPECT(held.answer == usb::OutputAnswer::kHeld && IsLeadIn(GetRecord(first)), "the lead-in was held (%s)",
               usb::AnswerWord(held.answer));
        EXPECT(RecordCount() == first + 1 || GetRecord(first + 1).timeMs >= failure.atMs,
               "nothing followed it before the failure");
        usb::Event end = LastEvent("held output cancelled");
        if (EXPECT(end.timeMs > 0, "the emulator saw the host cancel it: %s", end.text.c_str())) {
            double lasted = end.timeMs - held.timeMs;
            EXPECT(failure.atMs - end.timeMs > -5, "the failure is logged as the write ends, %.1f ms after",
                   failure.atMs - end.timeMs);
            EXPECT(lasted > 4500, "the kernel gave up on the transfer after %.0f ms, its 5 s time-out", lasted);
            printf("  measured: held write counted failed %.0f ms after it reached the wire (bound 1000 ms)\n",
                   failure.atMs - held.timeMs);
        }
    }
    if (Refuses(c.fault)) {
        usb::Output refused = OutputAt(first + 1);
        EXPECT(refused.answer == Refusal(c.fault) && RecordCount() == first + 2,
               "the second record was refused (%s) and nothing followed it (%d records)",
               usb::AnswerWord(refused.answer), RecordCount() - first);
    }
    double wireAt =
        c.unplugged ? LastEvent("unplugged").timeMs : (RecordCount() > first + 1 ? GetRecord(first + 1).timeMs : 0);
    // A failure told only at the next write waits for that update: no figure.
    if (wireAt > 0 && !late) {
        printf("  measured: %s on the wire -> \"%s\": %.1f ms\n", c.unplugged ? "unplugged" : "refused",
               lines.back().c_str(), failure.atMs - wireAt);
        figures->reactions.push_back(failure.atMs - wireAt);
    }
    if (ExpectReopened(rig, failure, c.unplugged))
        ExpectShows("BOB", true, 2000, "display and ringing indicator restored");
}

// Disconnect waits for the comm thread, which is inside the held write.
void DisconnectDuringHeldWrite(Rig& rig)
{
    printf("Disconnect while a record is held for 7 s\n");
    if (!FromConnected(rig, "BOB", false)) {
        rig.Stop();
        return;
    }
    int closing = WaitClosing(RecordCount(), 3000);
    bool armed = closing >= 0 && Emulator(usb::HoldNextOutput(7000), "holds the next output");
    bool held = armed && WaitFor([&] { return RecordCount() > closing + 1; }, 3000);
    if (!EXPECT(held && OutputAt(closing + 1).answer == usb::OutputAnswer::kHeld, "the next record is held")) {
        rig.Stop();
        return;
    }
    Sleep(200);
    double took = rig.Stop();
    usb::Event cancelled = LastEvent("held output cancelled");
    // Before the held answer was due: the kernel's cancel, not the answer, ended it.
    EXPECT(cancelled.timeMs > GetRecord(closing + 1).timeMs && took < 6900,
           "Disconnect returned once the kernel gave up on the transfer (%.0f ms)", took);
    printf("  measured: Disconnect took %.0f ms with a record held on the control pipe\n", took);
}

void Faults(Rig& rig, const OutputVariant& variant, Figures* figures)
{
    if (rig.StartConnected(6000)) {
        rig.SetCallState(1, "Bob");
        rig.Ring(1);
        if (ExpectShows("BOB", true, 2000, "the handset shows BOB, ringing")) {
            for (const Case& c : kCases)
                RunCase(rig, variant, c, figures);
        }
        rig.Ring(0);
        if (variant.way == usb::OutputWay::kInterrupt)
            rig.Stop();
        else
            DisconnectDuringHeldWrite(rig);
    }
    Emulator(usb::ClearOutputFault(), "clears its output fault");
}

void RunChecks(const char* dll)
{
    RunOnEachVariant(dll, Faults);
}

} // namespace

const TestProgram testProgram = {"usb_unplug", "PLUGIN.dll", false, RunChecks};
