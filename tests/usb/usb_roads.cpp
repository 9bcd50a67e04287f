// The roads through the guest's USB and HID drivers and Wine's stack, on the
// unmodified DLL: the call text's records and the clock's byte for byte, paced
// as they arrive at the emulator; the ringer; a short press, a held key and a
// release reaching lpKey, timed from the emulator's push; input reports of the
// wrong length. On both output variants.
#include "tests/support/win32/usb_rig.h"

#include <algorithm>

namespace {

// Right after a display update the plug-in pauses 10 ms, then waits up to
// 100 ms in a read. The closing record reaches the wire well before the
// guest's Wine, slowed by TCG, returns from writing it (a push 30 ms after it
// waited some 25 ms for the read): one pushed 60 ms after it meets the read.
const double kIntoTheRead = 60;

bool IntoNextRead(const char* what)
{
    int closing = WaitClosing(RecordCount(), 3000);
    if (!EXPECT(closing >= 0, "a display update before %s", what))
        return false;
    SleepUntil(GetRecord(closing).timeMs + kIntoTheRead);
    return true;
}

struct Pacing {
    double minimum;
    double median;
    double maximum;
    std::string shown;
};

// The gaps between the arrivals of records first to last.
Pacing Gaps(int first, int last)
{
    std::vector<double> gaps;
    Pacing p = {0, 0, 0, ""};
    for (int k = first + 1; k <= last; ++k) {
        gaps.push_back(GetRecord(k).timeMs - GetRecord(k - 1).timeMs);
        char text[16];
        snprintf(text, sizeof text, " %.2f", gaps.back());
        p.shown += text;
    }
    if (gaps.empty())
        return p;
    std::sort(gaps.begin(), gaps.end());
    p.minimum = gaps.front();
    p.maximum = gaps.back();
    size_t n = gaps.size();
    p.median = n % 2 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
    return p;
}

// Each record is written, then the plug-in sleeps 10 ms: at the wire no gap
// can be shorter than that, bar the jitter of the path (a record held up on
// its way shortens the gap after it).
void CheckPacing(const char* what, int first, int last, std::vector<double>* allGaps)
{
    Pacing p = Gaps(first, last);
    EXPECT(p.minimum >= 9 && p.median >= 10 && p.median < 25, "%s paced at 10 ms or more at the wire:%s ms", what,
           p.shown.c_str());
    for (int k = first + 1; k <= last; ++k)
        allGaps->push_back(GetRecord(k).timeMs - GetRecord(k - 1).timeMs);
}

void CallText(Rig& rig, std::vector<double>* gaps)
{
    printf("SetCallState(1, \"Alice\"): the seven records\n");
    if (!IntoNextRead("the call"))
        return;
    int from = RecordCount();
    rig.SetCallState(1, "Alice");
    int lead = WaitRecord(from, IsLeadIn, 1000);
    if (!EXPECT(lead == from, "the next record is a lead-in (at %d of %d)", lead, from))
        return;
    WaitFor([&] { return RecordCount() >= lead + 7; }, 1500);
    const std::vector<uint8_t> expected[] = {
        Bytes({0x10, 0x00, 0x00, 0x30}), Bytes({0x50, 0x9A, 0x00, 0x01}), Bytes({0x50, 0x89, 0x00, 0x00}),
        Bytes({0x50, 0x97, 0x41, 0x4C}), Bytes({0x50, 0x97, 0x49, 0x43}), Bytes({0x50, 0x97, 0x45, 0x00}),
        Bytes({0x50, 0x9E, 0x00, 0x04}),
    };
    int wrong = 0;
    for (int k = 0; k < 7; ++k) {
        Record r = GetRecord(lead + k);
        if (!EXPECT(r.bytes == expected[k], "record %d: %s", k + 1, Hex(r.bytes).c_str()))
            ++wrong;
    }
    if (wrong == 0)
        CheckPacing("the call text's records", lead, lead + 6, gaps);
    usb::State s = HandsetState();
    EXPECT(s.display == "ALICE" && !s.clockMode, "the handset shows \"%s\"", s.display.c_str());
}

void Clock(std::vector<double>* gaps)
{
    printf("No text: the clock's eight records\n");
    int closing = WaitClosing(RecordCount(), 3000);
    if (!EXPECT(closing >= 0, "a clock update"))
        return;
    SYSTEMTIME local;
    GetLocalTime(&local);
    int lead = closing - 7;
    bool form = lead >= 0 && IsLeadIn(GetRecord(lead)) &&
                GetRecord(lead + 1).bytes == Bytes({0x50, 0x9A, 0x00, 0x01}) &&
                GetRecord(lead + 2).bytes == Bytes({0x50, 0x89, 0x00, 0x00}) &&
                GetRecord(lead + 3).bytes == Bytes({0x50, 0x8B, 0x01, 0x00});
    int digits[3] = {0, 0, 0};
    for (int k = 0; form && k < 3; ++k) {
        std::vector<uint8_t> b = GetRecord(lead + 4 + k).bytes;
        form =
            b.size() == 4 && b[0] == 0x50 && b[1] == 0x8C && b[2] >= '0' && b[2] <= '9' && b[3] >= '0' && b[3] <= '9';
        if (form)
            digits[k] = (b[2] - '0') * 10 + (b[3] - '0');
    }
    if (!EXPECT(form, "lead-in, indicator, lead-in 2, clock start, three digit records, closing"))
        return;
    int shown = (digits[0] * 60 + digits[1]) * 60 + digits[2];
    int now = (local.wHour * 60 + local.wMinute) * 60 + local.wSecond;
    int behind = (now - shown + 86400) % 86400;
    EXPECT(behind <= 2, "showing %02d:%02d:%02d, the local time (%d s behind)", digits[0], digits[1], digits[2],
           behind);
    CheckPacing("the clock's records", lead, closing, gaps);
}

void Ringer(Rig& rig)
{
    printf("Ring(1), then Ring(0)\n");
    auto isRing = [](const Record& r) { return r.bytes.size() == 4 && r.bytes[0] == 0x50 && r.bytes[1] == 0x9C; };
    int from = RecordCount();
    rig.Ring(1);
    int on = WaitRecord(from, isRing, 1500);
    if (EXPECT(on >= 0, "a ringer record"))
        EXPECT(GetRecord(on).bytes == Bytes({0x50, 0x9C, 0x07, 0x8D}), "ring on, ring type 0: %s",
               Hex(GetRecord(on).bytes).c_str());
    EXPECT(WaitFor([] { return HandsetState().ringingIndicator; }, 1500), "the next update sets the ringing indicator");
    from = RecordCount();
    rig.Ring(0);
    int off = WaitRecord(from, isRing, 1500);
    if (EXPECT(off >= 0, "a ringer record"))
        EXPECT(GetRecord(off).bytes == Bytes({0x50, 0x9C, 0x00, 0x00}), "ring off: %s",
               Hex(GetRecord(off).bytes).c_str());
    EXPECT(WaitFor([] { return !HandsetState().ringingIndicator && !HandsetState().ringerOn; }, 1500),
           "ringer and indicator off");
}

void ShortPress(Rig& rig)
{
    printf("A short press: 00 01 00 00, then 00 00 00 00 30 ms later\n");
    if (!IntoNextRead("the press"))
        return;
    size_t lines = rig.LineCount();
    size_t keys = rig.KeyCount();
    double pressAt = usb::PushKeys(0x0100);
    Sleep(30);
    double releaseAt = usb::PushKeys(0x0000);
    if (!EXPECT(pressAt > 0 && releaseAt > 0, "both reports went out on the interrupt IN endpoint"))
        return;
    if (!EXPECT(rig.WaitKeys(keys + 2, 1500), "two key events"))
        return;
    KeyEvent down = rig.Key(keys);
    KeyEvent up = rig.Key(keys + 1);
    EXPECT(down.key == 1 && down.state == 1 && up.key == 1 && up.state == 0, "lpKey(1, 1), then lpKey(1, 0)");
    EXPECT(down.timeMs >= releaseAt && up.timeMs - down.timeMs < 5, "both at the release: %.1f and %.1f ms after it",
           down.timeMs - releaseAt, up.timeMs - releaseAt);
    long pressLine =
        rig.FindLine("Philips 1511: REPORT_IN received: 00 01 00 00, code 0x0100, prev code 0x0000 [not filled]", lines,
                     rig.LineCount());
    long releaseLine =
        rig.FindLine("Philips 1511: REPORT_IN received: 00 00 00 00, code 0x0000, prev code 0x0100 [filled]", lines,
                     rig.LineCount());
    if (!EXPECT(pressLine >= 0 && pressLine < releaseLine, "the log shows the two reports, four bytes each"))
        rig.DumpLines(lines);
    if (pressLine >= 0) {
        double readAfter = rig.Line(size_t(pressLine)).timeMs - pressAt;
        printf("  measured: pushed on the wire -> the plug-in's read returns and logs it: %.2f ms\n", readAfter);
    }
    // The release came during the pause after the read that took the press:
    // it waits for the next read, as on any HID stack.
    printf("  measured: release pushed during the pause -> lpKey: %.2f ms\n", up.timeMs - releaseAt);
}

void HeldKey(Rig& rig, std::vector<double>* latencies)
{
    printf("A held key: 00 01 00 00, released after about a second\n");
    if (!IntoNextRead("the press"))
        return;
    size_t keys = rig.KeyCount();
    double pressAt = usb::PushKeys(0x0100);
    WaitClosing(RecordCount(), 3000);
    if (!IntoNextRead("the release"))
        return;
    size_t keysBeforeRelease = rig.KeyCount();
    double releaseAt = usb::PushKeys(0x0000);
    if (!EXPECT(rig.WaitKeys(keys + 2, 1500), "two key events"))
        return;
    KeyEvent down = rig.Key(keys);
    KeyEvent up = rig.Key(keys + 1);
    EXPECT(keysBeforeRelease == keys + 1 && down.key == 1 && down.state == 1,
           "lpKey(1, 1) came while the key was still held");
    // Read at once; reported when the next read, a tick later, times out.
    double pressLatency = down.timeMs - pressAt;
    EXPECT(pressLatency >= 140 && pressLatency < 400,
           "held: reported at the first read time-out, %.1f ms after the push", pressLatency);
    double releaseLatency = up.timeMs - releaseAt;
    EXPECT(up.key == 1 && up.state == 0 && releaseLatency >= 0 && releaseLatency < 60,
           "lpKey(1, 0) %.2f ms after the release was pushed", releaseLatency);
    latencies->push_back(releaseLatency);
    printf("  measured: held key reported %.1f ms after its push (one tick, nominal 150 ms)\n", pressLatency);
}

// Input reports of other lengths than the descriptor's four bytes.
struct LengthCase {
    const char* name;
    std::vector<uint8_t> report;
};

void WrongLengths(Rig& rig)
{
    const LengthCase cases[] = {
        {"three bytes, 00 02 00 (key 4 cut short)", {0x00, 0x02, 0x00}},
        {"five bytes, 00 02 00 00 07 (one too many)", {0x00, 0x02, 0x00, 0x00, 0x07}},
    };
    for (const LengthCase& c : cases) {
        printf("An input report of %s\n", c.name);
        if (!IntoNextRead("the report"))
            return;
        size_t lines = rig.LineCount();
        size_t keys = rig.KeyCount();
        int closing = RecordCount();
        usb::PushInput(c.report);
        // Two more display updates: enough for any report to have been read.
        WaitClosing(WaitClosing(closing, 3000) + 1, 3000);
        long seen = rig.FindLine("Philips 1511: REPORT_IN", lines, rig.LineCount(), false);
        long lost = rig.FindLine("Philips VOIP1511: error", lines, rig.LineCount(), false);
        if (seen >= 0)
            printf("  measured: the plug-in read: %s\n", rig.Line(size_t(seen)).text.c_str());
        EXPECT(seen < 0 && rig.KeyCount() == keys, "it never reaches the plug-in: no REPORT_IN line, no key");
        EXPECT(lost < 0, "and the plug-in keeps the handset");
        if (lost >= 0)
            rig.DumpLines(lines);
    }
    // The next whole report still gets through.
    if (!IntoNextRead("a whole report"))
        return;
    size_t keys = rig.KeyCount();
    usb::PushKeys(0x0200);
    Sleep(30);
    usb::PushKeys(0x0000);
    EXPECT(rig.WaitKeys(keys + 2, 1500) && rig.Key(keys).key == 4, "a whole report afterwards: key 4 pressed");
}

void Variant(Rig& rig, const OutputVariant& variant, std::vector<double>* latencies, std::vector<double>* gaps)
{
    printf("Variant: %s\n", variant.name);
    if (PlugHandset(variant.interruptOut) < 0)
        return;
    if (rig.StartConnected(6000)) {
        Clock(gaps);
        ShortPress(rig);
        HeldKey(rig, latencies);
        CallText(rig, gaps);
        Ringer(rig);
        WrongLengths(rig);
        rig.SetCallState(0, "");
        rig.Stop();
    }
    EXPECT(HandsetState().unknownRecords == 0, "every record had a known form (%d did not)",
           HandsetState().unknownRecords);
    UnplugHandset();
}

void Summary(const char* what, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    printf("  measured: %s: min %.2f, median %.2f, max %.2f ms (%zu)\n", what, values.front(),
           values[values.size() / 2], values.back(), values.size());
}

} // namespace

void RunChecks(const char* dll)
{
    Rig rig;
    std::vector<double> latencies;
    std::vector<double> gaps;
    if (ConnectEmulator() && rig.Start(dll)) {
        for (const OutputVariant& variant : kOutputVariants)
            Variant(rig, variant, &latencies, &gaps);
        Summary("key latency, release pushed into a waiting read -> lpKey", latencies);
        Summary("record gaps at the wire", gaps);
        printf("  measured: clock offset to the emulator re-taken at the end: round trip %.2f ms\n", usb::Sync());
    }
    rig.Finish();
}

const TestProgram testProgram = {"usb_roads", "PLUGIN.dll", false, RunChecks};
