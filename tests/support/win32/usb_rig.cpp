#include "tests/support/win32/usb_rig.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>

#include "platform/clock.h"

const OutputVariant kOutputVariants[2] = {
    {"outputs as SET_REPORT on the control pipe", usb::OutputWay::kControl},
    {"outputs on the interrupt OUT endpoint", usb::OutputWay::kInterrupt},
};

namespace {

std::vector<usb::Output>& Cache()
{
    // A function-local static, built at the first call, so code run during static initialisation
    // could use it too.
    static std::vector<usb::Output> outputs;
    return outputs;
}

usb::OutputWay plugWay = usb::OutputWay::kControl;
// Stays -1 until the first wait; after a wait that timed out it holds the full time waited, about
// 15000.
double lastPlugMs = -1;
bool channelLost = false;

// Records are polled in loops: a lost channel is reported once.
void Fetch()
{
    std::vector<usb::Output> more;
    // The cache size doubles as the index of the first output not yet copied: with 12 cached, the
    // emulator is asked from 12 on. Collecting into a separate vector keeps the cache untouched
    // when the call fails.
    if (usb::Outputs(Cache().size(), &more)) {
        Cache().insert(Cache().end(), more.begin(), more.end());
    } else if (!channelLost) {
        channelLost = true;
        Emulator(false, "lists its outputs");
    }
}

bool WaitListed(bool listed, const char* what)
{
    double start = RigNowMs();
    // The path is empty while nothing is listed, so this waits for a path when listed is true and
    // for none when it is false.
    bool done = WaitFor([&] { return HandsetPath().empty() != listed; }, 15000);
    lastPlugMs = RigNowMs() - start;
    return EXPECT(done, "%s (%.0f ms)", what, lastPlugMs);
}

} // namespace

bool Emulator(bool ok, const char* what)
{
    // The error text is appended only on failure.
    return EXPECT(ok, "the emulator %s%s%s", what, ok ? "" : ": ", ok ? "" : usb::LastError().c_str());
}

bool EmulatorAnswered(bool ok, const char* what)
{
    return ok || Emulator(false, what);
}

double RigNowMs()
{
    return PlatformClockMs();
}

bool RigSetUp()
{
    // Indexes start at 0 again, in step with the emulator's list after its reset.
    Cache().clear();
    if (!Emulator(usb::Connect(), "is connected and reset for this program"))
        return false;
    printf("  measured: command round trip to the emulator %.2f ms (clock offset known to half of it)\n",
           usb::RoundTripMs());
    // A handset an earlier program left plugged in has just gone.
    return WaitListed(false, "Wine lists no handset at the start");
}

bool RigDllsInUse()
{
    return SystemHidDllsInUse();
}

void RigCleanUp()
{
    Emulator(usb::Unplug(), "unplugs the handset at the end");
}

int RecordCount()
{
    Fetch();
    return int(Cache().size());
}

Record GetRecord(int index)
{
    usb::Output o = OutputAt(index);
    return {o.timeMs, o.bytes};
}

usb::Output OutputAt(int index)
{
    // Only an index past the cache costs a round trip; records already copied are answered
    // locally.
    if (index >= 0 && size_t(index) >= Cache().size())
        Fetch();
    if (index < 0 || size_t(index) >= Cache().size())
        return usb::Output{0, usb::OutputWay::kControl, 0, usb::OutputAnswer::kTaken, {}};
    return Cache()[size_t(index)];
}

std::vector<usb::Event> EmulatorEvents(size_t from)
{
    std::vector<usb::Event> events;
    if (!EmulatorAnswered(usb::Events(from, &events), "lists its events"))
        events.clear();
    return events;
}

std::string HandsetPath()
{
    for (const std::string& path : HidInterfacePaths())
        if (Lower(path).find("vid_0471&pid_2013") != std::string::npos)
            return path;
    return "";
}

void UseOutputVariant(const OutputVariant& variant)
{
    plugWay = variant.way;
}

void RunOnEachVariant(const char* dll, void (*body)(Rig& rig, const OutputVariant& variant, Figures* figures))
{
    Rig rig;
    Figures figures;
    StartMetronomes();
    if (rig.Start(dll)) {
        for (const OutputVariant& variant : kOutputVariants) {
            printf("Variant: %s\n", variant.name);
            UseOutputVariant(variant);
            if (!PlugHandset())
                continue;
            printf("  measured: plugged in on the wire -> listed by SetupAPI: %.0f ms\n", LastPlugMs());
            body(rig, variant, &figures);
            int unknown = GetHandsetState().unknownRecords;
            EXPECT(unknown == 0, "every record had a known form (%d did not)", unknown);
            UnplugHandset();
        }
        // A heading of its own, so that these figures are not read as the
        // last variant's (testbed/usb/figures_table.py).
        printf("Over both variants\n");
        PrintFigures(figures);
        printf("  measured: clock offset to the emulator re-taken at the end: round trip %.2f ms\n", usb::Sync());
    }
    rig.Finish();
}

double LastPlugMs()
{
    return lastPlugMs;
}

bool PlugHandset()
{
    if (!Emulator(usb::Plug(plugWay), "plugs the handset in on the wire"))
        return false;
    return WaitListed(true, "Wine lists the handset's HID interface");
}

bool UnplugHandset()
{
    if (!Emulator(usb::Unplug(), "unplugs the handset"))
        return false;
    return WaitListed(false, "Wine no longer lists the handset");
}

// The emulator's stamp goes through the clock offset, which drifts under
// load; the push itself happened between asking for it and its answer, so
// the stamp is kept inside that span and the ask is the earliest it can be.
double PushReport(const std::vector<uint8_t>& data, bool* atOnce, double* earliestMs)
{
    double at = -1;
    double asked = RigNowMs();
    if (!EmulatorAnswered(usb::PushInput(data, &at), "pushes the input report"))
        return -1;
    double answered = RigNowMs();
    if (atOnce)
        *atOnce = at > 0;
    if (earliestMs)
        *earliestMs = asked;
    return at > 0 ? std::min(std::max(at, asked), answered) : asked;
}

HandsetState GetHandsetState()
{
    // Polled in loops as well: a failure is reported once.
    static bool lost = false;
    HandsetState s;
    if (!usb::GetState(&s) && !lost) {
        lost = true;
        Emulator(false, "tells the handset's state");
    }
    return s;
}

// The closing record reaches the wire well before the guest's Wine, slowed by
// TCG, returns from writing it (a push 30 ms after it waited some 25 ms for
// the read): one pushed 60 ms after it meets the read.
double RigIntoTheReadMs()
{
    return 60;
}

// The guest's Wine under TCG lists and opens the interfaces slowly, and on
// two busy cores very slowly: an attempt that found no handset has taken 33
// beats there, one that opened it 28. Generous here: the open schedule's
// exact length is proven on the virtual clock and held closely under Wine's
// own stack (e2e_unplug).
int RigFailedAttemptBeats()
{
    return 60;
}

int RigOpeningAttemptBeats()
{
    return 90;
}
