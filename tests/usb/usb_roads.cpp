// The roads through the guest's USB and HID drivers and Wine's stack, on the
// unmodified DLL (scenarios.h): the clock's records and the call text's byte
// for byte, paced as they arrive at the emulator; the ringer with the ring
// type from the settings file; a short press, a held key, every code of the
// key table and a release reaching lpKey, timed from the emulator's push;
// input reports of the wrong length. On both output variants.
#include "tests/support/win32/scenarios.h"
#include "tests/support/win32/usb_rig.h"

namespace {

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
        PushReport(c.report);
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
    PushKeys(0x0200);
    Sleep(30);
    PushKeys(0x0000);
    EXPECT(rig.WaitKeys(keys + 2, 1500) && rig.Key(keys).key == 4, "a whole report afterwards: key 4 pressed");
}

void Roads(Rig& rig, const OutputVariant&, Figures* figures)
{
    if (!rig.StartConnected(6000))
        return;
    ClockMode(4, figures);
    ShortPress(rig);
    HeldKey(rig, figures);
    KeyTable(rig);
    CallText(rig, figures);
    for (int ringType : {4, 0})
        RingWithType(rig, ringType);
    WrongLengths(rig);
    rig.SetCallState(0, "");
    rig.Stop();
}

void RunChecks(const char* dll)
{
    RunOnEachVariant(dll, Roads);
}

} // namespace

const TestProgram testProgram = {"usb_roads", "PLUGIN.dll", false, RunChecks};
