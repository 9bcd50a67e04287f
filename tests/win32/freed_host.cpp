// A host's plug-in manager in a DLL of its own that the host frees right
// after it has connected: the manager's static destructor calls Disconnect in
// this DLL's process detach, under the loader lock, perhaps before the comm
// thread has begun (its start needs that same lock).
#include <windows.h>

#include "platform/clock.h"
#include "plugin/exports/phone.h"
#include "tests/win32/freed_host.h"

namespace {

typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
typedef int(PHONE_CALL* ControlFn)(void);

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

class PluginManager {
public:
    ~PluginManager()
    {
        if (!disconnect || !report)
            return;
        double before = PlatformClockMs();
        report->disconnectResult = disconnect();
        report->disconnectMs = PlatformClockMs() - before;
        report->linesAtReturn = *lines;
        report->disconnectReturned = 1;
    }
    ControlFn disconnect = NULL;
    FreedReport* report = NULL;
    volatile LONG* lines = NULL;
};

PluginManager manager;

template <class T> T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

extern "C" __attribute__((dllexport)) int ConnectPlugin(const wchar_t* plugin, LogCallback log, volatile LONG* lines,
                                                        FreedReport* report)
{
    HMODULE module = LoadLibraryW(plugin); // kept: a host's manager does not unload from its destructor
    if (!module)
        return -1;
    SetCallbacksFn setCallbacks = Export<SetCallbacksFn>(module, "SetCallbacks");
    ControlFn connect = Export<ControlFn>(module, "Connect");
    ControlFn disconnect = Export<ControlFn>(module, "Disconnect");
    if (!setCallbacks || !connect || !disconnect)
        return -1;
    setCallbacks(NULL, log, OnConnect, OnKey);
    manager.report = report;
    manager.lines = lines;
    manager.disconnect = disconnect;
    return connect();
}
