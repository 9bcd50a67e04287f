// A host that leaves its plug-in running and exits: its plug-in manager
// (manager_host.dll, found beside this program) connects, and its static
// destructor calls Disconnect while the process exits, after the system has
// ended every other thread. Run by exit_test, which waits for the exit.
//
//   exit_host PLUGIN.dll return|exitprocess
#include <windows.h>

#include <string.h>

#include "tests/win32/manager_host.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    wchar_t plugin[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, plugin, MAX_PATH);
    StartPluginManagerFn start = NULL;
    if (!LoadManagerHost(&start))
        return 3;
    static ManagerReport report;
    ManagerSetUp setUp = {plugin, NULL, NULL, 0};
    if (!start || start(&setUp, &report) != 0)
        return 4;
    // Greeting, start, first open attempt: the comm thread is in its loop.
    DWORD begin = GetTickCount();
    while (report.logLines < 3) {
        if (GetTickCount() - begin > 2000)
            return 5;
        Sleep(5);
    }
    if (strcmp(argv[2], "exitprocess") == 0)
        ExitProcess(0);
    return 0; // through the C runtime's exit, and so ExitProcess too
}
