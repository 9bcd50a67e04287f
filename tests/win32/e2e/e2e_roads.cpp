// The road of a key press and the road of a call text, byte for byte, through
// the unmodified DLL and the virtual handset driver; a short press reported at the
// release and a held key at the first read time-out.
#include "tests/support/win32/e2e_rig.h"

#include <algorithm>

namespace {

// Right after a display update the plug-in pauses 10 ms and then waits up
// to 100 ms in a read: a report sent 30 ms after the closing record meets
// that read.
const double kIntoTheRead = 30;

// Sleeps until the read after the next display update is waiting.
bool IntoNextRead(const char* what)
{
    int closing = WaitClosing(RecordCount(), 2000);
    if (!EXPECT(closing >= 0, "a display update before %s", what))
        return false;
    SleepUntil(GetRecord(closing).timeMs + kIntoTheRead);
    return true;
}

double Send(const std::vector<uint8_t>& report, int* delivered = nullptr)
{
    return VirtualHandsetSendInput(report, delivered);
}

void ShortPress(Rig& rig)
{
    printf("A short press: 00 01 00 00, then 00 00 00 00 30 ms later\n");
    if (!IntoNextRead("the press"))
        return;
    size_t lines = rig.LineCount();
    size_t keys = rig.KeyCount();
    int delivered = 0;
    double pressAt = Send(KeyReport(0x0100), &delivered);
    EXPECT(delivered == 1, "the class driver's pending read took the report (%d)", delivered);
    Sleep(30); // inside the 50 ms pause: the release waits for the next read
    double releaseAt = Send(KeyReport(0x0000));
    if (!EXPECT(rig.WaitKeys(keys + 2, 1000), "two key events"))
        return;
    KeyEvent down = rig.Key(keys);
    KeyEvent up = rig.Key(keys + 1);
    EXPECT(down.key == 1 && down.state == 1, "first lpKey(cookie, 1, 1): got (%d, %d)", down.key, down.state);
    EXPECT(up.key == 1 && up.state == 0, "then lpKey(cookie, 1, 0): got (%d, %d)", up.key, up.state);
    EXPECT(down.timeMs >= releaseAt && up.timeMs - down.timeMs < 5,
           "both at the release: %.1f and %.1f ms after it was sent", down.timeMs - releaseAt, up.timeMs - releaseAt);
    EXPECT(rig.KeyCount() == keys + 2, "no other key event");

    long pressLine =
        rig.FindLine("Philips 1511: REPORT_IN received: 00 01 00 00, code 0x0100, prev code 0x0000 [not filled]", lines,
                     rig.LineCount());
    long releaseLine =
        rig.FindLine("Philips 1511: REPORT_IN received: 00 00 00 00, code 0x0000, prev code 0x0100 [filled]", lines,
                     rig.LineCount());
    long downLine = rig.FindLine("Philips 1511: Update buttons, code 0x0100, down", lines, rig.LineCount());
    long upLine = rig.FindLine("Philips 1511: Update buttons, code 0x0100, up", lines, rig.LineCount());
    if (!EXPECT(pressLine >= 0 && pressLine < releaseLine && releaseLine < downLine && downLine < upLine,
                "log: the press report, the release report, then the key down and up"))
        rig.DumpLines(lines);
    if (pressLine >= 0)
        printf("  measured: report completed in the driver -> plug-in's read returns and logs it: %.2f ms\n",
               rig.Line(size_t(pressLine)).timeMs - pressAt);
}

void HeldKey(Rig& rig)
{
    printf("A held key: 00 01 00 00, released after about a second\n");
    if (!IntoNextRead("the press"))
        return;
    size_t keys = rig.KeyCount();
    double pressAt = Send(KeyReport(0x0100));
    // Release into a waiting read again, after the next two display updates.
    WaitClosing(RecordCount(), 2000);
    if (!IntoNextRead("the release"))
        return;
    size_t keysBeforeRelease = rig.KeyCount();
    double releaseAt = Send(KeyReport(0x0000));
    if (!EXPECT(rig.WaitKeys(keys + 2, 1000), "two key events"))
        return;
    KeyEvent down = rig.Key(keys);
    KeyEvent up = rig.Key(keys + 1);
    EXPECT(keysBeforeRelease == keys + 1 && down.key == 1 && down.state == 1,
           "lpKey(cookie, 1, 1) came while the key was still held");
    // The report is read at once; the press goes out when the next read, a
    // tick later (50 ms pause, perhaps a display update), times out (100 ms).
    double pressLatency = down.timeMs - pressAt;
    EXPECT(pressLatency >= 140 && pressLatency < 330, "at the first read time-out: %.1f ms after the report",
           pressLatency);
    double releaseLatency = up.timeMs - releaseAt;
    EXPECT(up.key == 1 && up.state == 0 && releaseLatency >= 0 && releaseLatency < 30,
           "lpKey(cookie, 1, 0) at the release report: %.2f ms after it was written", releaseLatency);
    printf("  measured: key latency (release written into a waiting read -> lpKey): %.2f ms\n", releaseLatency);
    printf("  measured: held key reported %.1f ms after its report (one tick, nominal 150 ms)\n", pressLatency);
}

void CallText(Rig& rig)
{
    printf("SetCallState(1, \"Alice\"): the seven records\n");
    if (!IntoNextRead("the call"))
        return;
    int from = RecordCount();
    double callAt = RigNowMs();
    rig.SetCallState(1, "Alice");
    int lead = WaitRecord(from, IsLeadIn, 1000);
    if (!EXPECT(lead == from, "the next record is a lead-in (first at index %d of %d)", lead, from))
        return;
    WaitFor([&] { return RecordCount() >= lead + 7; }, 1000);
    const std::vector<uint8_t> expected[] = {
        Bytes({0x10, 0x00, 0x00, 0x30}), Bytes({0x50, 0x9A, 0x00, 0x01}), Bytes({0x50, 0x89, 0x00, 0x00}),
        Bytes({0x50, 0x97, 0x41, 0x4C}), Bytes({0x50, 0x97, 0x49, 0x43}), Bytes({0x50, 0x97, 0x45, 0x00}),
        Bytes({0x50, 0x9E, 0x00, 0x04}),
    };
    for (int k = 0; k < 7; ++k) {
        Record r = GetRecord(lead + k);
        EXPECT(r.bytes == expected[k], "record %d: %s (expected %s)", k + 1, Hex(r.bytes).c_str(),
               Hex(expected[k]).c_str());
    }
    // Whatever follows belongs to the next update.
    Sleep(60);
    if (RecordCount() > lead + 7)
        EXPECT(IsLeadIn(GetRecord(lead + 7)), "nothing more in this update: the next record starts a new one");
    double start = GetRecord(lead).timeMs - callAt;
    EXPECT(start < 260, "the update starts in the next tick: %.1f ms after the call", start);

    // A time stamp is taken as the driver takes the record, after the class
    // driver and Wine's server have passed it on, so it can only be late: one
    // late stamp shortens one gap and lengthens the next. The median gap shows the pause; a missing pause would show as
    // gaps of well under a millisecond.
    std::vector<double> gaps;
    std::string shown;
    for (int k = 1; k < 7; ++k) {
        gaps.push_back(GetRecord(lead + k).timeMs - GetRecord(lead + k - 1).timeMs);
        char text[16];
        snprintf(text, sizeof text, " %.2f", gaps.back());
        shown += text;
    }
    std::sort(gaps.begin(), gaps.end());
    double median = (gaps[2] + gaps[3]) / 2;
    EXPECT(median >= 9.5 && median < 20 && gaps.front() >= 4 && gaps.back() < 40,
           "10 ms pacing between the records:%s ms (median %.2f)", shown.c_str(), median);
    VirtualHandsetState state = HandsetState();
    EXPECT(state.display == "ALICE" && !state.clockMode, "the handset shows \"%s\"", state.display.c_str());
    EXPECT(state.unknownRecords == 0, "every record had a known form (%d did not)", state.unknownRecords);
}

// Connected: the three opens, the roads, and Disconnect closing all three.
void Session(Rig& rig)
{
    VirtualNodeStats before = VirtualHandsetStats();
    if (!rig.StartConnected())
        return;
    VirtualNodeStats after = VirtualHandsetStats();
    EXPECT(after.opens - before.opens == 3 && after.closes == before.closes,
           "the plug-in opened the handset's interface three times (%d opens, %d closes)", after.opens - before.opens,
           after.closes - before.closes);
    ShortPress(rig);
    HeldKey(rig);
    CallText(rig);
    int records = RecordCount();
    VirtualNodeStats open = VirtualHandsetStats();
    double took = rig.Stop();
    printf("  measured: Disconnect took %.1f ms\n", took);
    EXPECT(WaitFor([&] { return VirtualHandsetStats().closes - open.closes == 3; }, 500),
           "Disconnect closed the three handles (%d)", VirtualHandsetStats().closes - open.closes);
    Sleep(200);
    EXPECT(RecordCount() == records, "nothing was sent at or after Disconnect");
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll) && PlugHandset())
        Session(rig);
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_roads", "PLUGIN.dll", false, RunChecks};
