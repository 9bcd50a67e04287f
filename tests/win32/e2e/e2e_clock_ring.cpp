// Clock mode while idle, timed on the driver's time stamps, and the ringer with
// the ring type read from the settings file beside the DLL (scenarios.h).
#include "tests/support/win32/e2e_rig.h"
#include "tests/support/win32/scenarios.h"

namespace {

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        if (PlugHandset() && rig.StartConnected()) {
            Figures figures;
            ClockMode(7, &figures);
            // Each differs from the one before, so each must come from the file.
            for (int ringType : {4, 0, 2})
                RingWithType(rig, ringType);
            EXPECT(GetHandsetState().unknownRecords == 0, "every record had a known form");
            PrintFigures(figures);
        }
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_clock_ring", "PLUGIN.dll", false, RunChecks};
