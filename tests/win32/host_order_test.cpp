// The real DLL driven in orders a careful host avoids but a real one may use:
// unloaded without Disconnect while its thread runs, Disconnect called from
// inside its own log callback, a reconnect from there, stop-in-callback and
// unload over and over, Disconnect on two host threads at once, and
// Disconnect from another DLL's static destructor, under the loader lock.
#include "tests/support/win32/expect.h"
#include "tests/support/win32/handles.h"
#include "tests/support/win32/wait_for.h"
#include "tests/win32/manager_host.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "plugin/exports/phone.h"

namespace {

typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
typedef int(PHONE_CALL* ControlFn)(void);

struct Plugin {
    HMODULE module;
    SetCallbacksFn setCallbacks;
    ControlFn connect;
    ControlFn disconnect;
};

template <class T> T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool Load(const std::wstring& path, Plugin* plugin)
{
    plugin->module = LoadLibraryW(path.c_str());
    if (!plugin->module)
        return false;
    plugin->setCallbacks = Export<SetCallbacksFn>(plugin->module, "SetCallbacks");
    plugin->connect = Export<ControlFn>(plugin->module, "Connect");
    plugin->disconnect = Export<ControlFn>(plugin->module, "Disconnect");
    return plugin->setCallbacks && plugin->connect && plugin->disconnect;
}

const char kOpenFailed[] = "Error opening Philips VOIP1511";

// What the log callback does: count lines and open attempts, and call
// Disconnect (and then Connect, with reconnect) once a line starting with
// disconnectOn arrives.
struct LogState {
    volatile LONG lines;
    volatile LONG openAttempts;
    const char* disconnectOn; // null: never
    ControlFn disconnect;
    ControlFn reconnect; // null: Disconnect only
    volatile LONG calledDisconnect;
    volatile LONG disconnectResult;
    volatile LONG disconnectMs;
    volatile LONG calledAt; // GetTickCount
};
LogState logState;

int PHONE_CALL OnLog(void*, const char* line)
{
    InterlockedIncrement(&logState.lines);
    if (strncmp(line, kOpenFailed, strlen(kOpenFailed)) == 0)
        InterlockedIncrement(&logState.openAttempts);
    if (logState.disconnectOn && logState.reconnect &&
        strncmp(line, logState.disconnectOn, strlen(logState.disconnectOn)) == 0 &&
        InterlockedExchange(&logState.calledDisconnect, 1) == 0) {
        logState.openAttempts = 0;
        logState.calledAt = LONG(GetTickCount());
        logState.disconnectResult = logState.disconnect() * 10 + logState.reconnect();
        return 0;
    }
    if (logState.disconnectOn && strncmp(line, logState.disconnectOn, strlen(logState.disconnectOn)) == 0 &&
        InterlockedExchange(&logState.calledDisconnect, 1) == 0) {
        DWORD before = GetTickCount();
        logState.disconnectResult = logState.disconnect();
        logState.disconnectMs = LONG(GetTickCount() - before);
    }
    return 0;
}

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

// Calls Disconnect on a thread of its own, so that a hang shows as a failed
// check rather than a stuck program. -1 when it did not return in time.
struct DisconnectCall {
    ControlFn disconnect;
    volatile LONG result;
};

DWORD WINAPI DisconnectBody(void* parameter)
{
    DisconnectCall* call = static_cast<DisconnectCall*>(parameter);
    call->result = call->disconnect();
    return 0;
}

int DisconnectWithin(ControlFn disconnect, DWORD timeoutMs)
{
    DisconnectCall call = {disconnect, -1};
    HANDLE thread = CreateThread(NULL, 0, DisconnectBody, &call, 0, NULL);
    if (!thread)
        return -1;
    if (WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0)
        return -1; // left running: the program ends with it
    CloseHandle(thread);
    return call.result;
}

void UnloadWithoutDisconnect(const std::wstring& dll)
{
    printf("FreeLibrary while the comm thread runs:\n");
    Plugin plugin{};
    if (!EXPECT(Load(dll, &plugin), "loaded the copy"))
        return;
    logState = LogState();
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    plugin.connect();
    EXPECT(WaitFor([] { return logState.lines >= 3; }, 2000), "the comm thread runs (greeting, start, open attempt)");
    HMODULE base = plugin.module;
    FreeLibrary(plugin.module);
    Sleep(500); // ten ticks, each ending in the pause in which an unmapped module faults
    EXPECT(GetModuleHandleW(dll.c_str()) == base, "the module stays loaded while its thread runs");

    // A host that loads it again finds the same module and can stop it.
    Plugin again{};
    if (!EXPECT(Load(dll, &again) && again.module == base, "loading it again gives the same module"))
        return;
    EXPECT(DisconnectWithin(again.disconnect, 3000) == 0, "Disconnect returns 0");
    FreeLibrary(again.module);
    EXPECT(WaitFor([&] { return GetModuleHandleW(dll.c_str()) == NULL; }, 2000),
           "once its thread has ended, the last FreeLibrary unloads the module");
}

void DisconnectFromTheLogCallback(const std::wstring& dll)
{
    printf("Disconnect from inside lpLog, on the comm thread:\n");
    Plugin plugin{};
    if (!EXPECT(Load(dll, &plugin), "loaded the copy"))
        return;
    int threadsBefore = ThreadCount();
    logState = LogState();
    logState.disconnectOn = "Error opening Philips VOIP1511";
    logState.disconnect = plugin.disconnect;
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    plugin.connect();
    EXPECT(WaitFor([] { return logState.calledDisconnect != 0; }, 2000), "the callback called Disconnect");
    EXPECT(WaitFor([] { return logState.disconnectMs >= 0 && logState.disconnectResult == 0; }, 2000) &&
               logState.disconnectMs < 50,
           "which returned 0 at once (%ld ms)", long(logState.disconnectMs));
    int threadsNow = -1;
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(ended, "the comm thread ended after its tick (%d threads, %d before)", threadsNow, threadsBefore);
    EXPECT(DisconnectWithin(plugin.disconnect, 3000) == 0, "the host's own Disconnect then returns 0");
    logState.disconnectOn = NULL;
    LONG linesBefore = logState.lines;
    plugin.connect();
    EXPECT(WaitFor([&] { return logState.lines >= linesBefore + 2; }, 2000), "a new Connect starts a thread again");
    EXPECT(DisconnectWithin(plugin.disconnect, 3000) == 0, "and Disconnect stops it");
    ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(ended, "leaving no thread behind (%d, %d before)", threadsNow, threadsBefore);
    FreeLibrary(plugin.module);
}

// A "reconnect" in the host's handler: Disconnect, then Connect, both from
// lpLog. The thread runs on: its open attempts go on every 5 s.
void ReconnectFromTheLogCallback(const std::wstring& dll)
{
    printf("Disconnect and Connect from inside lpLog, on the comm thread:\n");
    Plugin plugin{};
    if (!EXPECT(Load(dll, &plugin), "loaded the copy"))
        return;
    int threadsBefore = ThreadCount();
    logState = LogState();
    logState.disconnectOn = kOpenFailed;
    logState.disconnect = plugin.disconnect;
    logState.reconnect = plugin.connect;
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    plugin.connect();
    EXPECT(WaitFor([] { return logState.calledDisconnect != 0; }, 2000) && logState.disconnectResult == 0,
           "both returned 0 (%ld)", long(logState.disconnectResult));
    Sleep(10500);
    EXPECT(logState.openAttempts == 2, "open attempts in the 10.5 s after the reconnect: %ld, 2 expected (5 s, 10 s)",
           long(logState.openAttempts));
    logState.disconnectOn = NULL;
    EXPECT(DisconnectWithin(plugin.disconnect, 3000) == 0, "the host's own Disconnect then returns 0");
    int threadsNow = -1;
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(ended, "leaving no thread behind (%d, %d before)", threadsNow, threadsBefore);
    FreeLibrary(plugin.module);
}

// Load, Connect, stop, unload, over and over: stopped from lpLog, the cycle
// leaves as many handles as stopped from a host thread.
void StopInTheCallbackThenUnload(const std::wstring& dll)
{
    printf("Load, Connect, stop, FreeLibrary, 20 times each way:\n");
    const int kCycles = 20;
    int grown[2] = {0, 0};
    for (int fromCallback = 0; fromCallback < 2; ++fromCallback) {
        int handlesBefore = 0;
        int bad = 0;
        for (int cycle = -1; cycle < kCycles; ++cycle) {
            if (cycle == 0)
                handlesBefore = CountHandles(); // after a first cycle, for what the system sets up once
            Plugin plugin{};
            if (!Load(dll, &plugin)) {
                ++bad;
                break;
            }
            logState = LogState();
            logState.disconnectOn = fromCallback ? kOpenFailed : NULL;
            logState.disconnect = plugin.disconnect;
            plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
            plugin.connect();
            bad += !WaitFor([] { return logState.openAttempts > 0; }, 2000);
            if (!fromCallback)
                bad += DisconnectWithin(plugin.disconnect, 3000) != 0;
            FreeLibrary(plugin.module);
            // The stopped thread gives the module's last reference back as it ends.
            bad += !WaitFor([&] { return GetModuleHandleW(dll.c_str()) == NULL; }, 2000);
        }
        grown[fromCallback] = CountHandles() - handlesBefore;
        EXPECT(bad == 0, "every cycle connected, stopped and unloaded (%s; %d did not)",
               fromCallback ? "stopped from lpLog" : "stopped from a host thread", bad);
    }
    // Under Wine every load and unload leaves a few handles (three here),
    // whichever way the thread stopped: the two ways are compared.
    EXPECT(grown[1] == grown[0], "open handles after %d cycles: %+d stopped from lpLog, %+d stopped from a host thread",
           kCycles, grown[1], grown[0]);
}

struct FreeCall {
    HMODULE module;
};

DWORD WINAPI FreeBody(void* parameter)
{
    FreeLibrary(static_cast<FreeCall*>(parameter)->module);
    return 0;
}

// Last: when the old fault is there, FreeLibrary never returns, the loader
// lock stays held, and the process can only be terminated.
void DisconnectFromAStaticDestructor(const std::wstring& dll)
{
    printf("Disconnect from another DLL's static destructor, under the loader lock:\n");
    StartPluginManagerFn start = NULL;
    HMODULE hostModule = LoadManagerHost(&start);
    if (!EXPECT(hostModule != NULL, "loaded manager_host.dll"))
        return;
    static ManagerReport report;
    ManagerSetUp setUp = {dll.c_str(), NULL, NULL, 0};
    int threadsBefore = ThreadCount();
    if (!EXPECT(start && start(&setUp, &report) == 0, "its manager loaded the plug-in and connected"))
        return;
    EXPECT(WaitFor([] { return report.logLines >= 3; }, 2000), "the comm thread runs (greeting, start, open attempt)");
    Sleep(300);
    FreeCall call = {hostModule};
    DWORD before = GetTickCount();
    HANDLE freeing = CreateThread(NULL, 0, FreeBody, &call, 0, NULL);
    bool returned = WaitForSingleObject(freeing, 10000) == WAIT_OBJECT_0;
    DWORD tookMs = GetTickCount() - before;
    if (!EXPECT(returned, "FreeLibrary of the host's DLL returned (after %lu ms)", (unsigned long)tookMs)) {
        EXPECT(false, "Disconnect in its destructor: %s", report.disconnectReturned ? "returned" : "still blocked");
        // Anything more would wait for the loader lock.
        int code = ExpectSummary(testProgram.name);
        TerminateProcess(GetCurrentProcess(), UINT(code));
    }
    CloseHandle(freeing);
    EXPECT(report.disconnectReturned && report.disconnectResult == 0 && report.disconnectMs <= 250,
           "Disconnect in the destructor returned 0 within a tick (%.1f ms; FreeLibrary %lu ms)", report.disconnectMs,
           (unsigned long)tookMs);
    // The plug-in stays loaded with the manager's reference; its thread ends.
    int threadsNow = -1;
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(ended, "the comm thread ended (%d threads, %d before)", threadsNow, threadsBefore);
    FreeLibrary(GetModuleHandleW(dll.c_str()));
    EXPECT(WaitFor([&] { return GetModuleHandleW(dll.c_str()) == NULL; }, 2000), "the plug-in unloads");
}

void TwoHostThreadsDisconnect(const std::wstring& dll)
{
    printf("Disconnect on two host threads at once:\n");
    Plugin plugin{};
    if (!EXPECT(Load(dll, &plugin), "loaded the copy"))
        return;
    logState = LogState();
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    const int kRounds = 30;
    int threadsBefore = ThreadCount();
    int handlesBefore = CountHandles();
    int bad = 0;
    for (int round = 0; round < kRounds; ++round) {
        plugin.connect();
        Sleep(DWORD(round * 37 % 120));
        DisconnectCall calls[2] = {{plugin.disconnect, -1}, {plugin.disconnect, -1}};
        HANDLE threads[2] = {CreateThread(NULL, 0, DisconnectBody, &calls[0], 0, NULL),
                             CreateThread(NULL, 0, DisconnectBody, &calls[1], 0, NULL)};
        bool ended = WaitForMultipleObjects(2, threads, TRUE, 3000) == WAIT_OBJECT_0;
        bad += !ended || calls[0].result != 0 || calls[1].result != 0;
        if (!ended)
            break;
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
    }
    EXPECT(bad == 0, "both returned 0 in every round (%d of %d rounds did not)", bad, kRounds);
    int threadsNow = -1;
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(ended, "no thread is left (%d, %d before)", threadsNow, threadsBefore);
    // Counted once the last thread has ended: one told to stop while away
    // from the handset gives its handles back as it leaves, after Disconnect.
    int handlesAfter = CountHandles();
    EXPECT(handlesAfter <= handlesBefore, "open handles: %d before, %d after", handlesBefore, handlesAfter);
    FreeLibrary(plugin.module);
}

void RunChecks(const char* plugin)
{
    // A copy of its own, so that no other module of the process shares its name.
    wchar_t source[MAX_PATH], temp[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, plugin, -1, source, MAX_PATH);
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"voip1511-order-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring dll = folder + L"\\voip1511.dll";
    if (EXPECT(CopyFileW(source, dll.c_str(), FALSE) != 0, "copied the DLL")) {
        UnloadWithoutDisconnect(dll);
        DisconnectFromTheLogCallback(dll);
        ReconnectFromTheLogCallback(dll);
        StopInTheCallbackThenUnload(dll);
        TwoHostThreadsDisconnect(dll);
        DisconnectFromAStaticDestructor(dll);
    }
    DeleteFileW(dll.c_str());
    RemoveDirectoryW(folder.c_str());
}

} // namespace

const TestProgram testProgram = {"host_order_test", "PLUGIN.dll", false, RunChecks};
