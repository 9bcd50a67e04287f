// A HID interface with the handset's IDs that refuses to open. Wine's stack
// cannot produce one (its class driver ignores share modes, and Wine hands
// out the handle before the driver has answered the open), so this case
// alone runs on the pipe rig: the handset emulator behind our setupapi.dll
// and hid.dll doubles.
#include "tests/support/win32/pipe_rig.h"

namespace {

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        int refusing = HandsetEmuAddRefusing();

        printf("Only the interface that refuses to open is listed\n");
        size_t from = rig.LineCount();
        rig.Connect();
        long notFound = rig.WaitLine("Error opening Philips VOIP1511: Device not found", from, 2000);
        EXPECT(notFound >= 0, "logged \"Error opening Philips VOIP1511: Device not found\"");
        EXPECT(rig.FindLine("Philips VOIP1511 connected", from, rig.LineCount()) < 0, "and not connected");
        rig.Stop();

        printf("It is listed before the handset\n");
        HandsetEmuPlug();
        if (rig.StartConnected()) {
            WaitFor([] { return PipeStats(HANDSET_EMU_HANDSET).connectedNow >= 3; }, 500);
            EXPECT(PipeStats(HANDSET_EMU_HANDSET).connectedNow == 3, "the handset behind it is opened (%d handles)",
                   PipeStats(HANDSET_EMU_HANDSET).connectedNow);
            rig.Stop();
        }
        EXPECT(PipeStats(refusing).connects == 0, "nothing ever opened the interface that refuses");
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_refusing_open", "PLUGIN.dll", false, RunChecks};
