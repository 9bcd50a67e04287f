#include "tests/support/win32/scenarios.h"

#include <stdio.h>

#include <algorithm>

// hidsdi.h brings hidpi.h in the order it needs.
extern "C" {
#include <hidsdi.h>
}

#include "testbed/handset/handset_model.h"

// These are compared with whole log lines, so they must match the plug-in's text character for
// character.
const char kWriteFailed[] = "Philips: UpdateDisplay status/error = 3";
const char kUpdateFailed[] = "Philips VOIP1511: error updating, Error calling I/O function";
const char kReadFailed[] = "Philips VOIP1511: error reading report";
const char kNotFound[] = "Error opening Philips VOIP1511: Device not found";
const char kConnected[] = "Philips VOIP1511 connected";

namespace {

// The plug-in pauses 10 ms after every record; a stamp read a little early
// or a timer a little short may take up to this much off a gap.
const double kPauseMs = 10;
// The shortest gap accepted is therefore 9 ms.
const double kStampSlackMs = 1;

// Four ticks of 100 ms read time-out and 50 ms pause, and the update's eight
// records with 10 ms after each. Wine's timers run long, never short.
const double kNominalTickMs = 150;
const double kNominalCycleMs = 4 * kNominalTickMs + 8 * kPauseMs;
const double kTimerSlack = 0.03;
// A tick against a beat of the read metronome: its own read's set-up and
// cancel on one side, a beat's stretch by load on the other. A read time-out
// of 60 ms would make it 0.75.
const double kTickBeatsLow = 0.9;
const double kTickBeatsHigh = 1.3;
// The open attempts' schedule in beats of the idle metronome: 100 ticks,
// then the attempt, which takes beats of its own (RigFailedAttemptBeats).
const int kOpenAttemptBeats = 100;

// A metronome beside the plug-in: a thread of this process that waits as the
// comm thread does, over and over, and notes when each beat ends. Wine's
// timers run long (more so in the USB guest, under load), for this thread as
// for the plug-in's, so a schedule counted in beats can be bounded on both
// sides where milliseconds could only be bounded from below.
class Metronome {
public:
    // Each beat a 50 ms pause, then a wait of readMs on an event never set
    // (the plug-in's read time-out), none when 0.
    explicit Metronome(DWORD waitMs) :
        readMs(waitMs)
    {
        InitializeCriticalSection(&lock);
        never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        CloseHandle(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    }
    // The beats that ended after fromMs and by toMs, on the rig's clock.
    int Beats(double fromMs, double toMs)
    {
        EnterCriticalSection(&lock);
        int n = 0;
        for (double t : ends)
            n += t > fromMs && t <= toMs;
        LeaveCriticalSection(&lock);
        return n;
    }

private:
    static DWORD WINAPI Run(void* self)
    {
        Metronome* m = static_cast<Metronome*>(self);
        for (;;) {
            Sleep(50);
            if (m->readMs > 0)
                WaitForSingleObject(m->never, m->readMs);
            double now = RigNowMs();
            EnterCriticalSection(&m->lock);
            m->ends.push_back(now);
            LeaveCriticalSection(&m->lock);
        }
    }
    DWORD readMs;
    HANDLE never;
    CRITICAL_SECTION lock;
    std::vector<double> ends;
};

// A tick without the handset, the 50 ms pause; a tick with it, the pause and
// the 100 ms read time-out. Started at the first use and kept for the program.
Metronome& IdleTicks()
{
    static Metronome* m = new Metronome(0);
    return *m;
}
Metronome& ReadTicks()
{
    static Metronome* m = new Metronome(100);
    return *m;
}

// The gaps between the arrivals of records first to last, shown and kept.
std::vector<double> Gaps(int first, int last, std::string* shown)
{
    // Records first to last give last - first gaps, so seven records give six and a single record
    // none.
    std::vector<double> gaps;
    for (int k = first + 1; k <= last; ++k) {
        gaps.push_back(GetRecord(k).timeMs - GetRecord(k - 1).timeMs);
        char text[16];
        snprintf(text, sizeof text, " %.2f", gaps.back());
        *shown += text;
    }
    return gaps;
}

void CheckPacing(const char* what, int first, int last, Figures* figures)
{
    std::string shown;
    std::vector<double> gaps = Gaps(first, last, &shown);
    double shortest = gaps.empty() ? 0 : *std::min_element(gaps.begin(), gaps.end());
    // An empty list fails, so a check that measured nothing cannot pass.
    EXPECT(!gaps.empty() && shortest >= kPauseMs - kStampSlackMs, "%s no sooner than 10 ms apart:%s ms", what,
           shown.c_str());
    // Kept even when the check fails, so the summary shows the bad gaps too.
    figures->recordGaps.insert(figures->recordGaps.end(), gaps.begin(), gaps.end());
}

int SecondOfDay(int h, int m, int s)
{
    return (h * 60 + m) * 60 + s;
}

// The records of the update that ends at closing, from its lead-in on.
std::vector<Record> Update(int closing)
{
    std::vector<Record> out;
    int i = closing;
    // Walks back to the nearest lead-in. If there is none, i ends at -1, the copying loop is
    // skipped and the result is empty, which the caller's size check rejects.
    while (i >= 0 && !IsLeadIn(GetRecord(i)))
        --i;
    for (; i >= 0 && i <= closing; ++i)
        out.push_back(GetRecord(i));
    return out;
}

// The second number differs from the first, so a test can tell through GetPhoneSettings that this
// very file was read: type 3 is written with ring 13.
bool WriteSettings(const std::string& path, int ringType)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    // The host's ring setting goes with it, so that reading the file shows.
    fprintf(f, "{\n   \"customConf\" : {\n      \"ringType\" : %d\n   },\n   \"ring\" : %d\n}\n", ringType,
            10 + ringType);
    // Output is buffered, so a failed write may only show when the file is closed.
    return fclose(f) == 0;
}

bool IsRingRecord(const Record& r)
{
    // Matches the records for ringer on and ringer off alike. Callers tell them apart by where
    // they start looking and by the last two bytes.
    return r.bytes.size() == 4 && r.bytes[0] == 0x50 && r.bytes[1] == 0x9C;
}

// The ringing-state record of the next display update that starts at or after from.
std::vector<uint8_t> NextIndicator(int from)
{
    int lead = WaitRecord(from, IsLeadIn, 3000);
    // The indicator is the record right after the lead-in and may still be on its way. On a
    // time-out the empty result equals no expected record, so the caller's comparison fails.
    if (lead < 0 || !WaitFor([&] { return RecordCount() > lead + 1; }, 1000))
        return std::vector<uint8_t>();
    return GetRecord(lead + 1).bytes;
}

// Builds the exact log line for a report: code 0x0100 gives the bytes 00 01 00 00, and filled
// picks the word in the brackets.
std::string Received(uint16_t code, uint16_t prev, bool filled)
{
    char line[128];
    snprintf(line, sizeof line, "Philips 1511: REPORT_IN received: 00 %02X %02X 00, code 0x%04X, prev code 0x%04X [%s]",
             code >> 8, code & 0xFF, code, prev, filled ? "filled" : "not filled");
    return line;
}

} // namespace

void StartMetronomes()
{
    IdleTicks();
    ReadTicks();
}

// Takes the values by copy, so sorting leaves the caller's order alone. With an even count the
// median shown is the upper of the middle two: the third of four.
void PrintFigure(const char* what, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    printf("  measured: %s: min %.2f, median %.2f, max %.2f ms (%zu)\n", what, values.front(),
           values[values.size() / 2], values.back(), values.size());
}

void PrintFigures(const Figures& f)
{
    PrintFigure("record gaps at the handset", f.recordGaps);
    PrintFigure("key latency, release pushed into a waiting read -> lpKey", f.releaseLatencies);
    PrintFigure("a fault at the handset -> the plug-in's failure line", f.reactions);
}

void ShortPress(Rig& rig)
{
    printf("A short press: 00 01 00 00, then 00 00 00 00 30 ms later\n");
    if (!IntoNextRead("the press"))
        return;
    size_t lines = rig.LineCount();
    size_t keys = rig.KeyCount();
    bool atOnce = false;
    double pressAt = PushKeys(0x0100, &atOnce);
    Sleep(30); // inside the 50 ms pause: the release waits for the next read
    double releaseEarliest = 0;
    double releaseAt = PushKeys(0x0000, nullptr, &releaseEarliest);
    if (!EXPECT(pressAt >= 0 && releaseAt >= 0 && atOnce, "the press went out at once, into the waiting read"))
        return;
    if (!EXPECT(rig.WaitKeys(keys + 2, 1500), "two key events"))
        return;
    KeyEvent down = rig.Key(keys);
    KeyEvent up = rig.Key(keys + 1);
    EXPECT(down.key == 1 && down.state == 1, "first lpKey(cookie, 1, 1): got (%d, %d)", down.key, down.state);
    EXPECT(up.key == 1 && up.state == 0, "then lpKey(cookie, 1, 0): got (%d, %d)", up.key, up.state);
    EXPECT(down.timeMs >= releaseEarliest, "both at the release: %.1f and %.1f ms after it was pushed",
           down.timeMs - releaseAt, up.timeMs - releaseAt);
    EXPECT(rig.KeyCount() == keys + 2, "no other key event");
    size_t end = rig.LineCount();
    long pressLine = rig.FindLine(Received(0x0100, 0x0000, false), lines, end);
    long releaseLine = rig.FindLine(Received(0x0000, 0x0100, true), lines, end);
    long downLine = rig.FindLine("Philips 1511: Update buttons, code 0x0100, down", lines, end);
    long upLine = rig.FindLine("Philips 1511: Update buttons, code 0x0100, up", lines, end);
    long readBetween = downLine < 0 ? -1 : rig.FindLine("Philips 1511: REPORT_IN", size_t(downLine), end, false);
    if (!EXPECT(pressLine >= 0 && pressLine < releaseLine && releaseLine < downLine && downLine < upLine &&
                    (readBetween < 0 || readBetween > upLine),
                "log: the press report, the release report, then the key down and up with no read between"))
        rig.DumpLines(lines);
    if (pressLine >= 0)
        printf("  measured: press pushed -> the plug-in's read returns and logs it: %.2f ms\n",
               rig.Line(size_t(pressLine)).timeMs - pressAt);
    // The release came during the pause after the read that took the press:
    // it waits for the next read, as on any HID stack.
    printf("  measured: release pushed during the pause -> lpKey: %.2f ms\n", up.timeMs - releaseAt);
}

void HeldKey(Rig& rig, Figures* figures)
{
    printf("A held key: 00 01 00 00, released after about a second\n");
    if (!IntoNextRead("the press"))
        return;
    size_t keys = rig.KeyCount();
    double pressAt = PushKeys(0x0100);
    // Release into a waiting read again, after the next two display updates.
    WaitClosing(RecordCount(), 3000);
    if (!IntoNextRead("the release"))
        return;
    size_t keysBeforeRelease = rig.KeyCount();
    double releaseEarliest = 0;
    double releaseAt = PushKeys(0x0000, nullptr, &releaseEarliest);
    if (pressAt < 0 || releaseAt < 0)
        return;
    if (!EXPECT(rig.WaitKeys(keys + 2, 1500), "two key events"))
        return;
    KeyEvent down = rig.Key(keys);
    KeyEvent up = rig.Key(keys + 1);
    EXPECT(keysBeforeRelease == keys + 1 && down.key == 1 && down.state == 1,
           "lpKey(cookie, 1, 1) came while the key was still held");
    // The report is read at once; the press goes out when the next read, a
    // tick later (50 ms pause, perhaps a display update), times out (100 ms).
    double pressLatency = down.timeMs - pressAt;
    EXPECT(pressLatency >= 140, "at the first read time-out, no sooner: %.1f ms after the report", pressLatency);
    double releaseLatency = up.timeMs - releaseAt;
    EXPECT(up.key == 1 && up.state == 0 && up.timeMs >= releaseEarliest,
           "lpKey(cookie, 1, 0) at the release report, not before it was pushed (%.2f ms after its earliest)",
           up.timeMs - releaseEarliest);
    figures->releaseLatencies.push_back(releaseLatency);
    printf("  measured: key latency (release pushed into a waiting read -> lpKey): %.2f ms\n", releaseLatency);
    printf("  measured: held key reported %.1f ms after its report (one tick, nominal 150 ms)\n", pressLatency);
}

void KeyTable(Rig& rig)
{
    printf("Every raw code of the key table, pressed and released\n");
    struct Row {
        uint16_t rawCode;
        int key; // -1: no entry
    };
    std::vector<Row> rows;
    // A raw code of 0 means that the key number has no code, so gaps in the numbering are skipped.
    for (int key = 0; key <= 20; ++key)
        if (uint16_t code = HandsetModel::RawCodeForKey(key))
            rows.push_back({code, key});
    EXPECT(rows.size() == 18, "the table has 18 codes (%zu)", rows.size());
    // A code outside the table checks that an unknown press is logged and yields no key event.
    rows.push_back({0x0003, -1}); // two bits of no entry
    for (const Row& row : rows) {
        // Counted afresh for each row, so events of earlier rows are not mistaken for this one's.
        size_t keys = rig.KeyCount();
        size_t lines = rig.LineCount();
        if (PushKeys(row.rawCode) < 0)
            return;
        Sleep(30);
        if (PushKeys(0x0000) < 0)
            return;
        if (row.key < 0) {
            char unhandled[64];
            snprintf(unhandled, sizeof unhandled, "Unhandled raw key code 0x%04X", row.rawCode);
            long first = rig.WaitLine(unhandled, lines, 1500);
            // Starts one past the first match, or the same line would be found twice.
            long second = first < 0 ? -1 : rig.WaitLine(unhandled, size_t(first + 1), 1500);
            EXPECT(second >= 0 && rig.KeyCount() == keys, "raw code 0x%04X: \"%s\" twice, no key", row.rawCode,
                   unhandled);
            continue;
        }
        bool two = rig.WaitKeys(keys + 2, 1500);
        KeyEvent down = rig.Key(keys), up = rig.Key(keys + 1);
        EXPECT(two && down.key == row.key && down.state == 1 && up.key == row.key && up.state == 0,
               "raw code 0x%04X: key %d pressed and released (got %d %s, %d %s)", row.rawCode, row.key, down.key,
               down.state == 1 ? "pressed" : "released", up.key, up.state == 1 ? "pressed" : "released");
        // Gives a stray third event up to 50 ms to show itself. Running into the time-out is the
        // good outcome, so the result is left to the check below.
        WaitFor([&] { return rig.KeyCount() > keys + 2; }, 50);
        EXPECT(rig.KeyCount() == keys + 2, "raw code 0x%04X: no other key event", row.rawCode);
    }
}

void CallText(Rig& rig, Figures* figures)
{
    printf("SetCallState(1, \"Alice\"): the seven records\n");
    if (!IntoNextRead("the call"))
        return;
    int from = RecordCount();
    double callAt = RigNowMs();
    rig.SetCallState(1, "Alice");
    int lead = WaitRecord(from, IsLeadIn, 1500);
    // The lead-in must be the very next record: anything sent between the call and the update
    // would push its index beyond from.
    if (!EXPECT(lead == from, "the next record is a lead-in (first at index %d of %d)", lead, from))
        return;
    WaitFor([&] { return RecordCount() >= lead + 7; }, 1500);
    // The text goes out in capitals, two characters a record: 41 4C is AL, 49 43 is IC, and 45 00
    // is E with a zero filling the odd place.
    const std::vector<uint8_t> expected[] = {
        Bytes({0x10, 0x00, 0x00, 0x30}), Bytes({0x50, 0x9A, 0x00, 0x01}), Bytes({0x50, 0x89, 0x00, 0x00}),
        Bytes({0x50, 0x97, 0x41, 0x4C}), Bytes({0x50, 0x97, 0x49, 0x43}), Bytes({0x50, 0x97, 0x45, 0x00}),
        Bytes({0x50, 0x9E, 0x00, 0x04}),
    };
    int wrong = 0;
    for (int k = 0; k < 7; ++k) {
        Record r = GetRecord(lead + k);
        wrong += !EXPECT(r.bytes == expected[k], "record %d: %s (expected %s)", k + 1, Hex(r.bytes).c_str(),
                         Hex(expected[k]).c_str());
    }
    // Whatever follows belongs to the next update.
    Sleep(60);
    if (RecordCount() > lead + 7)
        EXPECT(IsLeadIn(GetRecord(lead + 7)), "nothing more in this update: the next record starts a new one");
    printf("  measured: the update started %.1f ms after the call (in the next tick)\n",
           GetRecord(lead).timeMs - callAt);
    // Gaps between wrong records would say nothing about the call text, so pacing is judged only
    // when all seven matched.
    if (wrong == 0)
        CheckPacing("the call text's records", lead, lead + 6, figures);
    HandsetState state = GetHandsetState();
    EXPECT(state.display == "ALICE" && !state.clockMode, "the handset shows \"%s\"", state.display.c_str());
}

void ClockMode(int updates, Figures* figures)
{
    printf("Idle, no text: %d clock updates, one every fourth tick\n", updates);
    StartMetronomes();
    std::vector<double> leadIns;
    std::vector<double> lengths; // lead-in to closing
    int badForm = 0, badTime = 0;
    // The first update may have started before we looked: skip it.
    int first = WaitClosing(RecordCount(), 3000);
    if (!EXPECT(first >= 0, "a clock update"))
        return;
    int next = first + 1;
    for (int n = 0; n < updates; ++n) {
        int closing = WaitClosing(next, 3000);
        if (!EXPECT(closing >= 0, "clock update %d arrived", n + 1))
            return;
        SYSTEMTIME local;
        GetLocalTime(&local);
        next = closing + 1;
        std::vector<Record> u = Update(closing);
        bool form = u.size() == 8 && u[1].bytes == Bytes({0x50, 0x9A, 0x00, 0x01}) &&
                    u[2].bytes == Bytes({0x50, 0x89, 0x00, 0x00}) && u[3].bytes == Bytes({0x50, 0x8B, 0x01, 0x00});
        int digits[3] = {0, 0, 0};
        for (int k = 0; form && k < 3; ++k) {
            const std::vector<uint8_t>& b = u[size_t(4 + k)].bytes;
            form = b.size() == 4 && b[0] == 0x50 && b[1] == 0x8C && b[2] >= '0' && b[2] <= '9' && b[3] >= '0' &&
                   b[3] <= '9';
            digits[k] = form ? (b[2] - '0') * 10 + (b[3] - '0') : 0;
        }
        if (!form) {
            ++badForm;
            continue;
        }
        // The plug-in read the clock just before the update; we just after.
        int shown = SecondOfDay(digits[0], digits[1], digits[2]);
        int now = SecondOfDay(local.wHour, local.wMinute, local.wSecond);
        int behind = (now - shown + 86400) % 86400;
        if (behind > 2) {
            printf("        shown %02d:%02d:%02d, local time %02d:%02d:%02d\n", digits[0], digits[1], digits[2],
                   local.wHour, local.wMinute, local.wSecond);
            ++badTime;
        }
        leadIns.push_back(u.front().timeMs);
        lengths.push_back(u.back().timeMs - u.front().timeMs);
        CheckPacing("the clock's records", closing - 7, closing, figures);
    }
    EXPECT(badForm == 0,
           "every update was lead-in, indicator, lead-in 2, clock start, three digit records, closing "
           "(%d were not)",
           badForm);
    EXPECT(badTime == 0, "every update showed the local time (%d did not)", badTime);
    if (leadIns.size() < 3)
        return;
    double cycle = (leadIns.back() - leadIns.front()) / double(leadIns.size() - 1);
    double burst = 0;
    for (double l : lengths)
        burst += l;
    burst /= double(lengths.size());
    // A tick without output: the cycle less the update (its records and the
    // pause after the last), over four.
    double tick = (cycle - (burst + kPauseMs)) / 4;
    EXPECT(cycle >= kNominalCycleMs * (1 - kTimerSlack), "a display update every %.1f ms, no sooner than every %.0f",
           cycle, kNominalCycleMs);
    EXPECT(tick >= kNominalTickMs * (1 - kTimerSlack), "ticks of %.2f ms, none shorter than %.0f", tick,
           kNominalTickMs);
    // In beats of a metronome that pauses 50 ms and waits 100 ms as each tick
    // does: one tick a beat, on both sides, however long Wine's timers run.
    int beats = ReadTicks().Beats(leadIns.front(), leadIns.back());
    double beatMs = beats > 0 ? (leadIns.back() - leadIns.front()) / beats : 0;
    double inBeats = beatMs > 0 ? tick / beatMs : 0;
    EXPECT(inBeats >= kTickBeatsLow && inBeats <= kTickBeatsHigh,
           "a tick is a 50 ms pause and a 100 ms read time-out: %.2f beats of %.1f ms (%.2f to %.2f)", inBeats, beatMs,
           kTickBeatsLow, kTickBeatsHigh);
    printf("  measured: tick period %.2f ms, four-tick display cycle %.1f ms, clock update burst %.1f ms\n", tick,
           cycle, burst);
}

void RingWithType(Rig& rig, int ringType)
{
    printf("Ring type %d from the settings file\n", ringType);
    if (!EXPECT(WriteSettings(rig.SettingsPath(), ringType), "wrote %s", rig.SettingsPath().c_str()))
        return;
    PhoneSettings settings = {0};
    // Called after the file is written, so the check below shows that the new file is in effect
    // before the ringer is tried.
    rig.GetPhoneSettings(&settings);
    EXPECT(settings.ring == 10 + ringType, "GetPhoneSettings read the file (ring %d)", int(settings.ring));

    size_t lines = rig.LineCount();
    int from = RecordCount();
    rig.Ring(1);
    int on = WaitRecord(from, IsRingRecord, 1500);
    // The third byte is the ring type plus 7, so type 3 is sent as 0A.
    std::vector<uint8_t> expected = Bytes({0x50, 0x9C, ringType + 7, 0x8D});
    if (EXPECT(on >= 0, "a ringer record after Ring(1)"))
        EXPECT(GetRecord(on).bytes == expected, "ring on: %s (expected %s)", Hex(GetRecord(on).bytes).c_str(),
               Hex(expected).c_str());
    char line[96];
    snprintf(line, sizeof line, "Philips 1511: UpdateRing: state = 1, type = %d", ringType);
    EXPECT(rig.FindLine(line, lines, rig.LineCount()) >= 0, "logged \"%s\"", line);
    HandsetState state = GetHandsetState();
    EXPECT(state.ringerOn && state.ringType == ringType, "the handset rings with type %d (on %d, type %d)", ringType,
           state.ringerOn, state.ringType);
    // Looks only at updates that start after the ringer record; an earlier one could still carry
    // the old state. The third byte is 04 while ringing and 00 otherwise.
    std::vector<uint8_t> indicator = NextIndicator(on + 1);
    EXPECT(indicator == Bytes({0x50, 0x9A, 0x04, 0x01}), "the next display update sets the ringing indicator: %s",
           Hex(indicator).c_str());

    // Moved past the ring-on record, which IsRingRecord would otherwise match again.
    from = RecordCount();
    rig.Ring(0);
    int off = WaitRecord(from, IsRingRecord, 1500);
    if (EXPECT(off >= 0, "a ringer record after Ring(0)"))
        EXPECT(GetRecord(off).bytes == Bytes({0x50, 0x9C, 0x00, 0x00}), "ring off: %s",
               Hex(GetRecord(off).bytes).c_str());
    EXPECT(!GetHandsetState().ringerOn, "the ringer is off");
    indicator = NextIndicator(off + 1);
    EXPECT(indicator == Bytes({0x50, 0x9A, 0x00, 0x01}), "the next display update clears the indicator: %s",
           Hex(indicator).c_str());
}

// The lines must appear in the given order, though others may lie between them. Once all are
// found, seen holds the time of the last and the index just after it, even if the check for other
// kinds then fails; when a line is missing, seen is left as it was.
bool ExpectFailure(Rig& rig, size_t from, const std::vector<std::string>& lines, double timeoutMs, FailureSeen* seen)
{
    long at = long(from);
    for (const std::string& line : lines) {
        long found = rig.WaitLine(line, size_t(at), timeoutMs);
        if (!EXPECT(found >= 0, "logged \"%s\"", line.c_str())) {
            rig.DumpLines(from);
            return false;
        }
        // The next search starts after this match, which enforces the order and lets the same text
        // be expected twice.
        at = found + 1;
    }
    seen->atMs = rig.Line(size_t(at - 1)).timeMs;
    seen->end = size_t(at);
    int others = 0;
    // Goes through every occurrence of the three known failure lines up to the last expected one.
    // Only those absent from lines count, so a repeat of an expected failure passes.
    for (const char* line : {kWriteFailed, kUpdateFailed, kReadFailed})
        for (long i = rig.FindLine(line, from, seen->end); i >= 0; i = rig.FindLine(line, size_t(i + 1), seen->end))
            others += std::find(lines.begin(), lines.end(), line) == lines.end();
    return EXPECT(others == 0, "no failure line of another kind (%d)", others);
}

bool ExpectReopened(Rig& rig, const FailureSeen& failure, bool unplugged)
{
    // A generous bound on the wait: the schedule is checked from below.
    const double kWaitMs = kAttemptEveryMs + 3000;
    if (!unplugged) {
        // Still plugged in: the next attempt, at most 100 ticks on, succeeds.
        long connected = rig.WaitLine(kConnected, failure.end, kWaitMs);
        if (!EXPECT(connected >= 0, "opened again, still plugged in"))
            return false;
        double connectedAt = rig.Line(size_t(connected)).timeMs;
        int beats = IdleTicks().Beats(failure.atMs, connectedAt);
        EXPECT(beats <= kOpenAttemptBeats + RigOpeningAttemptBeats(),
               "opened again within 100 ticks: %d beats of the 50 ms pause after the failure (at most %d)", beats,
               kOpenAttemptBeats + RigOpeningAttemptBeats());
        printf("  measured: opened again %.0f ms after the failure (nominal at most %.0f)\n",
               connectedAt - failure.atMs, kAttemptEveryMs);
        return EXPECT(rig.FindLine(kNotFound, failure.end, size_t(connected)) < 0, "with no failed attempt before");
    }
    // Away for two failed attempts, which take alike, so that the schedule
    // between them is bounded closely on both sides; then back: the next
    // attempt, 100 ticks later, opens it; none comes in between.
    long notFound = rig.WaitLine(kNotFound, failure.end, kWaitMs);
    if (!EXPECT(notFound >= 0, "an attempt fails while the handset is away"))
        return false;
    double attemptAt = rig.Line(size_t(notFound)).timeMs;
    int firstBeats = IdleTicks().Beats(failure.atMs, attemptAt);
    EXPECT(firstBeats <= kOpenAttemptBeats + RigFailedAttemptBeats(),
           "the first attempt within 100 ticks: %d beats of the 50 ms pause after the failure (at most %d)", firstBeats,
           kOpenAttemptBeats + RigFailedAttemptBeats());
    printf("  measured: the first attempt %.0f ms after the failure\n", attemptAt - failure.atMs);
    long again = rig.WaitLine(kNotFound, size_t(notFound + 1), kWaitMs);
    if (!EXPECT(again >= 0, "the next attempt fails too while the handset is away"))
        return false;
    double againAt = rig.Line(size_t(again)).timeMs;
    int beats = IdleTicks().Beats(attemptAt, againAt);
    EXPECT(beats >= kOpenAttemptBeats - 2 && beats <= kOpenAttemptBeats + RigFailedAttemptBeats(),
           "100 ticks apart: %d beats of the 50 ms pause (%d to %d)", beats, kOpenAttemptBeats - 2,
           kOpenAttemptBeats + RigFailedAttemptBeats());
    printf("  measured: open attempts %.0f ms apart (100 ticks, nominal %.0f)\n", againAt - attemptAt, kAttemptEveryMs);
    if (!PlugHandset())
        return false;
    long connected = rig.WaitLine(kConnected, size_t(again), kWaitMs);
    if (!EXPECT(connected >= 0, "opened again once plugged back in"))
        return false;
    double connectedAt = rig.Line(size_t(connected)).timeMs;
    EXPECT(connectedAt - againAt >= kAttemptEveryMs * (1 - kTimerSlack),
           "at the next attempt, 100 ticks on: %.0f ms after the failed one", connectedAt - againAt);
    beats = IdleTicks().Beats(againAt, connectedAt);
    EXPECT(beats >= kOpenAttemptBeats - 2 && beats <= kOpenAttemptBeats + RigOpeningAttemptBeats(),
           "and 100 ticks on, with the opening attempt's own: %d beats (%d to %d)", beats, kOpenAttemptBeats - 2,
           kOpenAttemptBeats + RigOpeningAttemptBeats());
    return EXPECT(rig.FindLine(kNotFound, size_t(again + 1), size_t(connected)) < 0, "no attempt in between");
}

namespace {

// The index of the last line from `from` on that starts with prefix, or -1.
long LastLine(const Rig& rig, const char* prefix, size_t from)
{
    long last = -1;
    for (long i = rig.FindLine(prefix, from, rig.LineCount()); i >= 0;
         i = rig.FindLine(prefix, size_t(i + 1), rig.LineCount()))
        last = i;
    return last;
}

} // namespace

bool FromConnected(Rig& rig, const char* text, bool ringing)
{
    if (!GetHandsetState().plugged && !PlugHandset())
        return false;
    // Connected since the last drop, or at the next attempt, 100 ticks at most.
    long dropped = std::max(LastLine(rig, kUpdateFailed, 0), LastLine(rig, kReadFailed, 0));
    if (LastLine(rig, kConnected, 0) < dropped &&
        !EXPECT(rig.WaitLine(kConnected, size_t(dropped + 1), kAttemptEveryMs + 5000) >= 0,
                "the case starts connected: the plug-in opened the handset again"))
        return false;
    // A generous wait: the guest may still be resetting the handset.
    if (!EXPECT(WaitClosing(RecordCount(), 10000) >= 0, "the case starts after a display update"))
        return false;
    return ExpectShows(text, ringing, 2000, "the case starts with the handset showing");
}

bool Shows(const char* text, bool ringing)
{
    HandsetState s = GetHandsetState();
    // A clock on the display does not count as text, even if the display string happens to match.
    return s.display == text && !s.clockMode && s.ringingIndicator == ringing;
}

bool ExpectShows(const char* text, bool ringing, double timeoutMs, const char* what)
{
    bool shown = WaitFor([&] { return Shows(text, ringing); }, timeoutMs);
    // Read again for the message, so on a failure it tells what the handset shows at the end of
    // the wait.
    HandsetState s = GetHandsetState();
    return EXPECT(shown, "%s: \"%s\", %s", what, s.display.c_str(), s.ringingIndicator ? "ringing" : "not ringing");
}

std::vector<ListedHid> ListHid()
{
    std::vector<ListedHid> out;
    for (const std::string& path : HidInterfacePaths()) {
        ListedHid l;
        l.path = path;
        // Both share flags let the open succeed beside another handle that shares likewise, such
        // as the plug-in's own. An interface that cannot be opened stays in the list with opened
        // false.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        l.opened = h != INVALID_HANDLE_VALUE;
        if (l.opened) {
            HIDD_ATTRIBUTES attributes = {};
            // HidD_GetAttributes expects the size to be filled in before the call.
            attributes.Size = sizeof attributes;
            if (HidD_GetAttributes(h, &attributes)) {
                l.vendorId = attributes.VendorID;
                l.productId = attributes.ProductID;
            }
            wchar_t text[256] = {};
            // The length is in bytes, not characters, so sizeof is right for the wide buffer.
            l.manufacturerRead = HidD_GetManufacturerString(h, text, sizeof text) != FALSE;
            l.manufacturer = l.manufacturerRead ? text : L"";
            text[0] = 0;
            l.productRead = HidD_GetProductString(h, text, sizeof text) != FALSE;
            l.product = l.productRead ? text : L"";
            PHIDP_PREPARSED_DATA preparsed = nullptr;
            // The HID library allocates the preparsed data, so it is freed here once the
            // capabilities are copied out.
            if (HidD_GetPreparsedData(h, &preparsed)) {
                HIDP_CAPS caps = {};
                HidP_GetCaps(preparsed, &caps);
                // Report lengths are in bytes and include the leading report ID byte.
                l.inputLength = caps.InputReportByteLength;
                l.outputLength = caps.OutputReportByteLength;
                l.featureLength = caps.FeatureReportByteLength;
                HidD_FreePreparsedData(preparsed);
            }
            CloseHandle(h);
        }
        out.push_back(l);
    }
    return out;
}

// The result points into the caller's vector: keep that vector alive and unchanged while using it,
// and do not pass a temporary. Null means no listed device has these ids; with several, the first
// is taken.
const ListedHid* FindHandset(const std::vector<ListedHid>& all)
{
    for (const ListedHid& l : all)
        if (l.vendorId == 0x0471 && l.productId == 0x2013)
            return &l;
    return nullptr;
}
