// A host that exits with the plug-in connected, Disconnect coming from a
// static destructor of its plug-in manager's DLL: the process ends, whether
// main returns or the host calls ExitProcess. The host (exit_host.exe, beside
// this program) runs as a child with a bounded wait, so a hang fails here.
#include "tests/support/win32/child_process.h"
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Far longer than an exit takes; a Disconnect that polls for ever never ends.
const DWORD kExitLimitMs = 10000;

void RunChecks(const char* plugin)
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string exitHost = self;
    exitHost = exitHost.substr(0, exitHost.find_last_of("\\/") + 1) + "exit_host.exe";
    struct Way {
        const char* name;
        const char* argument;
    };
    const Way ways[] = {{"main returns", "return"}, {"ExitProcess", "exitprocess"}};
    for (const Way& way : ways) {
        printf("Connected, then the host exits (%s):\n", way.name);
        DWORD code = 0;
        bool timedOut = false;
        DWORD before = GetTickCount();
        bool started = RunChild({exitHost, plugin, way.argument}, kExitLimitMs, &code, &timedOut);
        DWORD tookMs = GetTickCount() - before;
        if (!EXPECT(started, "started %s (error %lu)", exitHost.c_str(), (unsigned long)GetLastError()))
            continue;
        if (!EXPECT(!timedOut, "the process ended (%lu ms, limit %lu ms)%s", (unsigned long)tookMs,
                    (unsigned long)kExitLimitMs,
                    timedOut ? ": Disconnect in the static destructor never returned" : ""))
            continue;
        // Anything but 0: the host did not get its plug-in connected (see exit_host).
        EXPECT(code == 0, "its exit code is 0 (%lu)", (unsigned long)code);
    }
}

} // namespace

const TestProgram testProgram = {"exit_test", "PLUGIN.dll", false, RunChecks};
