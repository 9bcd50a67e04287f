// A HID interface with the handset's IDs that refuses to open. Wine's stack
// cannot produce one (its class driver ignores share modes, and Wine hands
// out the handle before the driver has answered the open), so this case
// alone runs on the pipe bench: the handset emulator behind our setupapi.dll
// and hid.dll doubles.
#include "tests/support/win32/pipe_bench.h"

namespace {

void RunChecks(const char* dll)
{
    Bench bench;
    if (bench.Start(dll)) {
        int refusing = HandsetEmuAddRefusing();

        printf("Only the interface that refuses to open is listed\n");
        size_t from = bench.LineCount();
        bench.Connect();
        long notFound = bench.WaitLine("Error opening Philips VOIP1511: Device not found", from, 2000);
        CHECK(notFound >= 0, "logged \"Error opening Philips VOIP1511: Device not found\"");
        CHECK(bench.FindLine("Philips VOIP1511 connected", from, bench.LineCount()) < 0, "and not connected");
        bench.Stop();

        printf("It is listed before the handset\n");
        HandsetEmuPlug();
        if (bench.StartConnected()) {
            WaitFor([] { return PipeStats(HANDSET_EMU_HANDSET).connectedNow >= 3; }, 500);
            CHECK(PipeStats(HANDSET_EMU_HANDSET).connectedNow == 3, "the handset behind it is opened (%d handles)",
                  PipeStats(HANDSET_EMU_HANDSET).connectedNow);
            bench.Stop();
        }
        CHECK(PipeStats(refusing).connects == 0, "nothing ever opened the interface that refuses");
    }
    bench.Finish();
}

} // namespace

const CheckProgram checkProgram = {"e2e_refusing_open", "PLUGIN.dll", false, RunChecks};
