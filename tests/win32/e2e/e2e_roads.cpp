// The road of a key press and the road of a call text, byte for byte, through
// the unmodified DLL and the virtual handset driver (scenarios.h): a short
// press reported at the release, a held key at the first read time-out,
// every code of the key table, and the call text's seven records.
#include "tests/support/win32/e2e_rig.h"
#include "tests/support/win32/scenarios.h"

namespace {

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
    Figures figures;
    ShortPress(rig);
    HeldKey(rig, &figures);
    KeyTable(rig);
    CallText(rig, &figures);
    EXPECT(GetHandsetState().unknownRecords == 0, "every record had a known form (%d did not)",
           GetHandsetState().unknownRecords);
    int records = RecordCount();
    VirtualNodeStats open = VirtualHandsetStats();
    double took = rig.Stop();
    printf("  measured: Disconnect took %.1f ms\n", took);
    EXPECT(WaitFor([&] { return VirtualHandsetStats().closes - open.closes == 3; }, 500),
           "Disconnect closed the three handles (%d)", VirtualHandsetStats().closes - open.closes);
    Sleep(200);
    EXPECT(RecordCount() == records, "nothing was sent at or after Disconnect");
    PrintFigures(figures);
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
