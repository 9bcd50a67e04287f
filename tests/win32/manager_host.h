// What manager_host.dll, a host's plug-in manager in a DLL of its own, is
// given and tells the program that loads it. Its manager is a static object:
// it loads the plug-in and connects, and its destructor, which runs in this
// DLL's process detach under the loader lock, calls Disconnect.
#pragma once

#include <windows.h>

#include "plugin/host_types.h"

struct ManagerSetUp {
    // Null: no plug-in at all, a DLL whose detach is only slow.
    const wchar_t* plugin;
    // The plug-in's log callback; null: the manager's own, which counts the
    // lines into ManagerReport::logLines. The program's own keeps every
    // callback out of this DLL once it is gone.
    LogCallback log;
    // The count of that callback, which linesAtReturn reads; null: logLines.
    volatile LONG* lines;
    // How long the destructor sleeps, under the loader lock, before it
    // disconnects: a host's detach that takes its time.
    DWORD detachMs;
};

struct ManagerReport {
    volatile LONG logLines;
    volatile LONG detachBegun;
    volatile LONG disconnectReturned;
    volatile LONG disconnectResult;
    volatile double disconnectMs;
    // The log lines as Disconnect returned.
    volatile LONG linesAtReturn;
};

// Exported by manager_host.dll: 0 when the plug-in was loaded and connected
// (or, without one, at once).
typedef int (*StartPluginManagerFn)(const ManagerSetUp* setUp, ManagerReport* report);

// manager_host.dll beside the running program.
inline HMODULE LoadManagerHost(StartPluginManagerFn* start)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wchar_t* slash = wcsrchr(self, L'\\');
    wcscpy(slash ? slash + 1 : self, L"manager_host.dll");
    HMODULE module = LoadLibraryW(self);
    *start = module ? reinterpret_cast<StartPluginManagerFn>(
                          reinterpret_cast<void*>(GetProcAddress(module, "StartPluginManager")))
                    : NULL;
    return module;
}
