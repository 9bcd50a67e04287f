// What freed_host.dll, a host's plug-in manager that connects and is freed
// at once, tells the program that loads it.
#pragma once

#include <windows.h>

#include "plugin/host_types.h"

struct FreedReport {
    volatile LONG disconnectReturned;
    volatile LONG disconnectResult;
    volatile double disconnectMs;
    // Log lines of the plug-in as Disconnect returned, as the program's own
    // log callback counts them.
    volatile LONG linesAtReturn;
};

// Exported by freed_host.dll: loads the plug-in, hands it the program's log
// callback (so no callback points into this DLL once it is gone) and
// connects; 0 when all went well. *lines is the callback's count.
typedef int (*ConnectPluginFn)(const wchar_t* plugin, LogCallback log, volatile LONG* lines, FreedReport* report);
