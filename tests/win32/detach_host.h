// What the detach host (detach_host.dll) tells the program that loads it.
#pragma once

#include <windows.h>

struct DetachReport {
    volatile LONG logLines;
    volatile LONG disconnectReturned;
    volatile LONG disconnectResult;
    volatile LONG disconnectMs;
};

// Exported by detach_host.dll: loads the plug-in, hands it callbacks that
// count the log lines, connects; 0 when all went well.
typedef int (*StartPluginManagerFn)(const wchar_t* plugin, DetachReport* report);
