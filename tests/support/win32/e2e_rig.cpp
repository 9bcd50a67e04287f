#include "tests/support/win32/e2e_rig.h"

double RigNowMs()
{
    return VirtualHandsetNowMs();
}

namespace {

// The node goes first; Wine may list its interface a while longer.
bool Unlisted()
{
    return WaitFor(
        [] {
            if (VirtualHandsetStats().present)
                return false;
            for (const std::string& path : HidInterfacePaths())
                if (Lower(path).find("vid_0471&pid_2013") != std::string::npos)
                    return false;
            return true;
        },
        5000);
}

} // namespace

bool RigSetUp()
{
    // A program that failed may have left the handset or a decoy behind.
    RigCleanUp();
    VirtualHandsetClearWriteFault();
    VirtualHandsetDropRecords();
    return EXPECT(Unlisted(), "no handset is listed at the start");
}

bool RigDllsInUse()
{
    return SystemHidDllsInUse();
}

void RigCleanUp()
{
    VirtualHandsetUnplug();
    VirtualHandsetRemoveDecoys();
}

int RecordCount()
{
    return VirtualHandsetRecordCount();
}

Record GetRecord(int index)
{
    VirtualRecord r = VirtualHandsetRecord(index);
    return {r.timeMs, r.bytes};
}

bool PlugHandset()
{
    std::string error;
    return EXPECT(VirtualHandsetPlug(&error), "the handset is plugged in%s%s", error.empty() ? "" : ": ",
                  error.c_str());
}

bool UnplugHandset()
{
    VirtualHandsetUnplug();
    return EXPECT(Unlisted(), "the handset's node is gone and the system no longer lists it");
}

double PushReport(const std::vector<uint8_t>& data, bool* atOnce, double* earliestMs)
{
    std::vector<uint8_t> report = {0x00}; // report ID 0
    for (uint8_t b : data)
        report.push_back(b);
    int delivered = 0;
    double at = VirtualHandsetSendInput(report, &delivered);
    if (atOnce)
        *atOnce = delivered > 0;
    if (earliestMs)
        *earliestMs = at;
    return EXPECT(at >= 0, "the driver took the input report") ? at : -1;
}

HandsetState GetHandsetState()
{
    return VirtualHandsetGetState();
}

double RigIntoTheReadMs()
{
    // The plug-in pauses 10 ms and then reads for up to 100 ms, so 30 ms falls inside that read
    // with room on both sides.
    return 30;
}

// Wine's own stack on the machine itself: a few beats each, so that an open
// schedule of 120 ticks stands out.
int RigFailedAttemptBeats()
{
    return 12;
}

int RigOpeningAttemptBeats()
{
    return 40;
}

int HandsetOpenNow()
{
    VirtualNodeStats s = VirtualHandsetStats();
    return s.opens - s.closes;
}
