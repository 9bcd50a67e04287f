// A host's plug-in manager in a DLL of its own (manager_host.h): the host
// frees this DLL, or exits, and the manager's static destructor calls
// Disconnect in the process detach, under the loader lock, perhaps before the
// comm thread has begun (its start needs that same lock).
#include <windows.h>

#include "platform/clock.h"
#include "plugin/exports/phone.h"
#include "tests/win32/manager_host.h"

namespace {

typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
typedef int(PHONE_CALL* ControlFn)(void);

ManagerReport* report = NULL;

int PHONE_CALL CountLine(void*, const char*)
{
    if (report)
        InterlockedIncrement(&report->logLines);
    return 0;
}

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

class PluginManager {
public:
    ~PluginManager()
    {
        if (!report)
            return;
        report->detachBegun = 1;
        Sleep(detachMs);
        if (!disconnect)
            return;
        double before = PlatformClockMs();
        report->disconnectResult = disconnect();
        report->disconnectMs = PlatformClockMs() - before;
        report->linesAtReturn = *lines;
        report->disconnectReturned = 1;
    }
    ControlFn disconnect = NULL;
    volatile LONG* lines = NULL;
    DWORD detachMs = 0;
};

PluginManager manager;

template <class T> T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

extern "C" __attribute__((dllexport)) int StartPluginManager(const ManagerSetUp* setUp, ManagerReport* out)
{
    report = out;
    manager.detachMs = setUp->detachMs;
    manager.lines = setUp->lines ? setUp->lines : &out->logLines;
    if (!setUp->plugin)
        return 0;
    HMODULE module = LoadLibraryW(setUp->plugin); // kept: a host's manager does not unload from its destructor
    if (!module)
        return -1;
    SetCallbacksFn setCallbacks = Export<SetCallbacksFn>(module, "SetCallbacks");
    ControlFn connect = Export<ControlFn>(module, "Connect");
    ControlFn disconnect = Export<ControlFn>(module, "Disconnect");
    if (!setCallbacks || !connect || !disconnect)
        return -1;
    setCallbacks(NULL, setUp->log ? setUp->log : CountLine, OnConnect, OnKey);
    manager.disconnect = disconnect;
    return connect();
}
