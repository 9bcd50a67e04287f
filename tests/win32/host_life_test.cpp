// Hosts as real ones hold the plug-in: each scene runs in a host_life_host
// process of its own (beside this program), which ends itself when a step
// hangs; a process still running after kChildLimitMs counts as hung too.
// One hang fails its scene and leaves the others to run.
#include "tests/support/win32/expect.h"
#include "tests/support/win32/host_scenes.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Above the host's own hang limit and the waits of a scene that goes well.
const DWORD kChildLimitMs = 60000;

// Those that may hang with the loader lock held come last.
const std::vector<HostScene> kScenes = {
    {"a log pane: lpLog and lpKey SendMessage to the UI thread, which calls Disconnect 30 ms after a call "
     "came in (its text and Ring)",
     {"pump", "ring", "30"},
     5},
    {"the same, 90 ms after the call came", {"pump", "ring", "90"}, 5},
    {"the same, 150 ms after the call came", {"pump", "ring", "150"}, 5},
    {"the same with keys pressed, 60 ms after the call came", {"pump", "keys", "60"}, 5},
    {"the same with keys pressed, 120 ms after the call came", {"pump", "keys", "120"}, 5},
    {"the pane's handler of the ring line the comm thread sent calls Disconnect itself", {"pump", "in-handler"}, 3},
    {"the handset holds a write: when \"error updating\" comes", {"held-write", "line"}, 1},
    {"the handset holds a write for ever: Disconnect from a host thread", {"held-write", "host"}, 2},
    {"two registrations swapped in a loop while keys are pressed", {"swap"}, 2},
    {"a watchdog's TerminateThread of the comm thread, then Disconnect and FreeLibrary", {"terminate"}, 3},
    {"the comm thread ended from outside inside a callback, in the cancel's grace, and once more, each time "
     "connected again; then the DLL unloads",
     {"terminate-again"},
     1},
    {"one thread frees a DLL whose detach takes 1 s; another calls Connect, no comm thread running",
     {"slow-detach", "idle"},
     2},
    {"the same with the comm thread running", {"slow-detach", "running"}, 2},
    {"the handset holds a write for ever: FreeLibrary of a host DLL that disconnects in its DllMain",
     {"held-write", "dllmain"},
     2},
};

void RunChecks(const char* plugin)
{
    RunHostScenes("host_life_host.exe", plugin, kScenes, kChildLimitMs);
}

} // namespace

const TestProgram testProgram = {"host_life_test", "PLUGIN.dll", false, RunChecks};
