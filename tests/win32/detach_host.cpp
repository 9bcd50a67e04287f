// A host whose plug-in manager lives in a DLL of its own: the manager is a
// static object that loads the plug-in and connects, and disconnects in its
// destructor, which runs in this DLL's process detach, under the loader lock.
#include <windows.h>

#include "platform/clock.h"
#include "plugin/exports/phone.h"
#include "tests/win32/detach_host.h"

namespace {

typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
typedef int(PHONE_CALL* ControlFn)(void);

DetachReport* report = NULL;

int PHONE_CALL OnLog(void*, const char*)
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
        if (!disconnect || !report)
            return;
        double before = PlatformClockMs();
        report->disconnectResult = disconnect();
        report->disconnectMs = LONG(PlatformClockMs() - before + 0.5);
        report->disconnectReturned = 1;
    }
    ControlFn disconnect = NULL;
};

PluginManager manager;

template <class T> T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

extern "C" __attribute__((dllexport)) int StartPluginManager(const wchar_t* plugin, DetachReport* out)
{
    report = out;
    HMODULE module = LoadLibraryW(plugin); // kept: a host's manager does not unload from its destructor
    if (!module)
        return -1;
    SetCallbacksFn setCallbacks = Export<SetCallbacksFn>(module, "SetCallbacks");
    ControlFn connect = Export<ControlFn>(module, "Connect");
    manager.disconnect = Export<ControlFn>(module, "Disconnect");
    if (!setCallbacks || !connect || !manager.disconnect)
        return -1;
    setCallbacks(NULL, OnLog, OnConnect, OnKey);
    return connect();
}
