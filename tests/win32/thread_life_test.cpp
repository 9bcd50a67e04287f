// The comm thread's start and stop in orders real hosts use: each scene runs
// in a thread_life_host process of its own (beside this program), which ends
// itself when a step hangs; a process still running after kChildLimitMs
// counts as hung too. One hang fails its scene and leaves the others to run.
#include "tests/support/win32/expect.h"
#include "tests/support/win32/host_scenes.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Above the host's own hang limit and the waits of a scene that goes well.
const DWORD kChildLimitMs = 40000;

// The scenes that hang with the loader lock held come last: the process is
// ended there, which the others need not share the aftermath of.
const std::vector<HostScene> kScenes = {
    {"Disconnect in lpLog, then the reconnect handed to the UI thread by SendMessage", {"reconnect", "sendmessage"}, 1},
    {"Disconnect in lpLog, then the reconnect handed to the UI thread by an event", {"reconnect", "event"}, 1},
    {"a host worker in Disconnect while lpLog hands the reconnect to the UI thread by SendMessage",
     {"worker", "sendmessage"},
     1},
    {"a host worker in Disconnect while lpLog hands the reconnect to the UI thread by an event",
     {"worker", "event"},
     1},
    {"the comm thread ended by TerminateThread, the host's threads until one has its id, then Disconnect",
     {"reused-id"},
     1},
    {"a host DLL connects and is freed at once (0 ms); its static destructor calls Disconnect", {"free", "0"}, 20},
    {"the same, freed 1 ms after Connect", {"free", "1"}, 20},
    {"the same, freed 10 ms after Connect", {"free", "10"}, 20},
    {"the same, freed while the comm thread is in lpLog (its start line)", {"free", "in-callback"}, 5},
    {"the same, freed while the comm thread makes its first open attempt", {"free", "in-open"}, 5},
};

void RunChecks(const char* plugin)
{
    RunHostScenes("thread_life_host.exe", plugin, kScenes, kChildLimitMs);
}

} // namespace

const TestProgram testProgram = {"thread_life_test", "PLUGIN.dll", false, RunChecks};
