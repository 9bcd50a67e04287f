// Clock mode while idle, timed on the driver's time stamps, and the ringer with
// the ring type read from the settings file beside the DLL.
#include "tests/support/win32/e2e_rig.h"

namespace {

// Four ticks of 100 ms read time-out and 50 ms pause, and the update's eight
// records with 10 ms after each.
const double kNominalTickMs = 150;
const double kNominalCycleMs = 4 * kNominalTickMs + 8 * 10;
// Wine's timers run a little long, and more so under load; never short.
const double kFaster = 0.03;
const double kSlower = 0.06;

bool Near(double measured, double nominal)
{
    return measured >= nominal * (1 - kFaster) && measured <= nominal * (1 + kSlower);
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
    while (i >= 0 && !IsLeadIn(GetRecord(i)))
        --i;
    for (; i >= 0 && i <= closing; ++i)
        out.push_back(GetRecord(i));
    return out;
}

void ClockMode()
{
    printf("Idle, no text: clock updates every fourth tick\n");
    const int kUpdates = 7;
    std::vector<double> leadIns;
    std::vector<double> lengths; // lead-in to closing
    int next = RecordCount();
    int badForm = 0, badTime = 0;
    // The first update may have started before we looked: skip it.
    int first = WaitClosing(next, 2000);
    next = first + 1;
    for (int n = 0; n < kUpdates && first >= 0; ++n) {
        int closing = WaitClosing(next, 2000);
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
            form = b[0] == 0x50 && b[1] == 0x8C && b[2] >= '0' && b[2] <= '9' && b[3] >= '0' && b[3] <= '9';
            digits[k] = (b[2] - '0') * 10 + (b[3] - '0');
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
    }
    EXPECT(badForm == 0, "every update was the eight clock records (%d were not)", badForm);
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
    double tick = (cycle - (burst + 10)) / 4;
    EXPECT(Near(cycle, kNominalCycleMs), "display update every %.1f ms (nominal %.0f, -%.0f%% to +%.0f%%)", cycle,
           kNominalCycleMs, kFaster * 100, kSlower * 100);
    EXPECT(Near(tick, kNominalTickMs), "tick period %.2f ms (nominal %.0f, -%.0f%% to +%.0f%%)", tick, kNominalTickMs,
           kFaster * 100, kSlower * 100);
    printf("  measured: tick period %.2f ms, four-tick display cycle %.1f ms, clock update burst %.1f ms\n", tick,
           cycle, burst);
}

bool WriteSettings(const std::string& path, int ringType)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    // The host's ring setting goes with it, so that reading the file shows.
    fprintf(f, "{\n   \"customConf\" : {\n      \"ringType\" : %d\n   },\n   \"ring\" : %d\n}\n", ringType,
            10 + ringType);
    return fclose(f) == 0;
}

// The first ringer record (50 9C ..) from index from on.
int WaitRingRecord(int from)
{
    return WaitRecord(
        from, [](const Record& r) { return r.bytes.size() == 4 && r.bytes[0] == 0x50 && r.bytes[1] == 0x9C; }, 1000);
}

// The ringing-state record of the next display update that starts at or after from.
std::vector<uint8_t> NextIndicator(int from)
{
    int lead = WaitRecord(from, IsLeadIn, 2000);
    if (lead < 0 || !WaitFor([&] { return RecordCount() > lead + 1; }, 500))
        return std::vector<uint8_t>();
    return GetRecord(lead + 1).bytes;
}

void RingWithType(Rig& rig, int ringType)
{
    printf("Ring type %d from the settings file\n", ringType);
    if (!EXPECT(WriteSettings(rig.SettingsPath(), ringType), "wrote %s", rig.SettingsPath().c_str()))
        return;
    PhoneSettings settings = {0};
    rig.GetPhoneSettings(&settings);
    EXPECT(settings.ring == 10 + ringType, "GetPhoneSettings read the file (ring %d)", int(settings.ring));

    size_t lines = rig.LineCount();
    int from = RecordCount();
    rig.Ring(1);
    int on = WaitRingRecord(from);
    std::vector<uint8_t> expected = Bytes({0x50, 0x9C, ringType + 7, 0x8D});
    if (EXPECT(on >= 0, "a ringer record after Ring(1)"))
        EXPECT(GetRecord(on).bytes == expected, "ring on: %s (expected %s)", Hex(GetRecord(on).bytes).c_str(),
               Hex(expected).c_str());
    char line[96];
    snprintf(line, sizeof line, "Philips 1511: UpdateRing: state = 1, type = %d", ringType);
    EXPECT(rig.FindLine(line, lines, rig.LineCount()) >= 0, "logged \"%s\"", line);
    VirtualHandsetState state = HandsetState();
    EXPECT(state.ringerOn && state.ringType == ringType, "the handset rings with type %d (on %d, type %d)", ringType,
           state.ringerOn, state.ringType);
    std::vector<uint8_t> indicator = NextIndicator(on + 1);
    EXPECT(indicator == Bytes({0x50, 0x9A, 0x04, 0x01}), "the next display update sets the ringing indicator: %s",
           Hex(indicator).c_str());

    from = RecordCount();
    rig.Ring(0);
    int off = WaitRingRecord(from);
    if (EXPECT(off >= 0, "a ringer record after Ring(0)"))
        EXPECT(GetRecord(off).bytes == Bytes({0x50, 0x9C, 0x00, 0x00}), "ring off: %s",
               Hex(GetRecord(off).bytes).c_str());
    EXPECT(!HandsetState().ringerOn, "the ringer is off");
    indicator = NextIndicator(off + 1);
    EXPECT(indicator == Bytes({0x50, 0x9A, 0x00, 0x01}), "the next display update clears the indicator: %s",
           Hex(indicator).c_str());
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        if (PlugHandset() && rig.StartConnected()) {
            ClockMode();
            // Each differs from the one before, so each must come from the file.
            for (int ringType : {4, 0, 2})
                RingWithType(rig, ringType);
            EXPECT(HandsetState().unknownRecords == 0, "every record had a known form");
        }
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_clock_ring", "PLUGIN.dll", false, RunChecks};
