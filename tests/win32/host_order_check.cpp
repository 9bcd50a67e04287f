// The real DLL driven in orders a careful host avoids but a real one may use:
// unloaded without Disconnect while its thread runs, Disconnect called from
// inside its own log callback, and Disconnect on two host threads at once.
#include "tests/support/win32/check.h"
#include "tests/support/win32/handles.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string.h>

#include <string>

#include "plugin/exports/phone.h"

namespace {

// Drives a private copy of the plug-in DLL through three scenarios and checks that its thread ends
// and its module unloads afterwards. Each scenario resolves the exports into a Plugin, resets the
// global logState, registers the callbacks and then connects. OnLog updates logState on the
// plug-in's thread while the scenario polls it through WaitFor. Thread counts and module lookups
// by path then show from outside what the plug-in left behind. The reset and the callback
// registration have to come before Connect, because log lines can arrive as soon as the thread
// runs.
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
    // A missing export gives null, which passes through both casts unchanged, so Load can test the
    // typed pointers.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Each successful LoadLibraryW adds a reference to the module, even when it is already loaded, so
// a caller has to match it with one FreeLibrary.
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

// What the log callback does: count lines, and call Disconnect once a line
// starting with disconnectOn arrives.
struct LogState {
    volatile LONG lines;
    const char* disconnectOn; // null: never
    ControlFn disconnect;
    // Set before Disconnect is entered, so a nonzero value shows that the call has begun, not that
    // it has returned.
    volatile LONG calledDisconnect;
    volatile LONG disconnectResult;
    volatile LONG disconnectMs;
};
LogState logState;

int PHONE_CALL OnLog(void*, const char* line)
{
    InterlockedIncrement(&logState.lines);
    // The prefix is compared first, so other lines leave the flag alone. InterlockedExchange
    // returns the old value, so only the first matching line after a reset gets 0 and goes on. As
    // the flag is already 1 during the call, a matching line logged from within Disconnect cannot
    // call it again.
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

int ThreadCount()
{
    // This snapshot covers the threads of the whole system whatever process id is passed, hence
    // the owner test in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize holds the size of the structure.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Polls cond every 5 ms and tests it before the clock, so a condition that already holds succeeds
// even with a timeout of 0.
template <class Cond> bool WaitFor(Cond cond, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (!cond()) {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // it gives 32 ms.
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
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
    // Read only after the wait has seen the thread end, so its write to result is complete.
    return call.result;
}

void UnloadWithoutDisconnect(const std::wstring& dll)
{
    printf("FreeLibrary while the comm thread runs:\n");
    Plugin plugin{};
    if (!CHECK(Load(dll, &plugin), "loaded the copy"))
        return;
    logState = LogState();
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    plugin.connect();
    CHECK(WaitFor([] { return logState.lines >= 3; }, 2000), "the comm thread runs (greeting, start, open attempt)");
    // Kept as an address to compare with; after FreeLibrary the scenario no longer holds a
    // reference of its own.
    HMODULE base = plugin.module;
    FreeLibrary(plugin.module);
    Sleep(500); // ten ticks, each ending in the pause in which an unmapped module faults
    // GetModuleHandleW adds no reference, so asking does not itself keep the module loaded.
    CHECK(GetModuleHandleW(dll.c_str()) == base, "the module stays loaded while its thread runs");

    // A host that loads it again finds the same module and can stop it.
    Plugin again{};
    // An equal base address ties this load to the module that stayed mapped, so its Disconnect
    // acts on the thread started above.
    if (!CHECK(Load(dll, &again) && again.module == base, "loading it again gives the same module"))
        return;
    CHECK(DisconnectWithin(again.disconnect, 3000) == 0, "Disconnect returns 0");
    FreeLibrary(again.module);
    CHECK(WaitFor([&] { return GetModuleHandleW(dll.c_str()) == NULL; }, 2000),
          "once its thread has ended, the last FreeLibrary unloads the module");
}

void DisconnectFromTheLogCallback(const std::wstring& dll)
{
    printf("Disconnect from inside lpLog, on the comm thread:\n");
    Plugin plugin{};
    if (!CHECK(Load(dll, &plugin), "loaded the copy"))
        return;
    // Taken after loading but before Connect, so the count returns to this value once the comm
    // thread has gone.
    int threadsBefore = ThreadCount();
    logState = LogState();
    // The scenario depends on the plug-in logging a failed open; without such a line the callback
    // never calls Disconnect and the first wait times out.
    logState.disconnectOn = "Error opening Philips VOIP1511";
    logState.disconnect = plugin.disconnect;
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    plugin.connect();
    CHECK(WaitFor([] { return logState.calledDisconnect != 0; }, 2000), "the callback called Disconnect");
    CHECK(WaitFor([] { return logState.disconnectMs >= 0 && logState.disconnectResult == 0; }, 2000) &&
              logState.disconnectMs < 50,
          "which returned 0 at once (%ld ms)", long(logState.disconnectMs));
    int threadsNow = -1;
    // The lambda stores each sample in threadsNow, so the message below can report the last count
    // seen, even after a timeout.
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    CHECK(ended, "the comm thread ended after its tick (%d threads, %d before)", threadsNow, threadsBefore);
    CHECK(DisconnectWithin(plugin.disconnect, 3000) == 0, "the host's own Disconnect then returns 0");
    // From here on the callback only counts lines, so the next Connect is stopped by the host's
    // own call.
    logState.disconnectOn = NULL;
    // The counter is not reset for the second Connect, so progress is measured from here: with 7
    // lines so far, the wait needs 9.
    LONG linesBefore = logState.lines;
    plugin.connect();
    CHECK(WaitFor([&] { return logState.lines >= linesBefore + 2; }, 2000), "a new Connect starts a thread again");
    CHECK(DisconnectWithin(plugin.disconnect, 3000) == 0, "and Disconnect stops it");
    ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    CHECK(ended, "leaving no thread behind (%d, %d before)", threadsNow, threadsBefore);
    FreeLibrary(plugin.module);
}

void TwoHostThreadsDisconnect(const std::wstring& dll)
{
    printf("Disconnect on two host threads at once:\n");
    Plugin plugin{};
    if (!CHECK(Load(dll, &plugin), "loaded the copy"))
        return;
    logState = LogState();
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    const int kRounds = 30;
    int threadsBefore = ThreadCount();
    int handlesBefore = CountHandles();
    int bad = 0;
    for (int round = 0; round < kRounds; ++round) {
        plugin.connect();
        // Varies how long the thread has run when the two calls arrive: rounds 0 to 4 wait 0, 37,
        // 74, 111 and 28 ms. No delay repeats within the 30 rounds, and all stay below 120 ms.
        Sleep(DWORD(round * 37 % 120));
        // Starting at -1 makes a call that never stored its result count as a failure, since
        // success is 0.
        DisconnectCall calls[2] = {{plugin.disconnect, -1}, {plugin.disconnect, -1}};
        HANDLE threads[2] = {CreateThread(NULL, 0, DisconnectBody, &calls[0], 0, NULL),
                             CreateThread(NULL, 0, DisconnectBody, &calls[1], 0, NULL)};
        bool ended = WaitForMultipleObjects(2, threads, TRUE, 3000) == WAIT_OBJECT_0;
        // The whole condition adds at most 1, so bad counts rounds, not single calls.
        bad += !ended || calls[0].result != 0 || calls[1].result != 0;
        if (!ended)
            break;
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
    }
    int handlesAfter = CountHandles();
    CHECK(bad == 0, "both returned 0 in every round (%d of %d rounds did not)", bad, kRounds);
    int threadsNow = -1;
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    CHECK(ended, "no thread is left (%d, %d before)", threadsNow, threadsBefore);
    CHECK(handlesAfter <= handlesBefore, "open handles: %d before, %d after", handlesBefore, handlesAfter);
    FreeLibrary(plugin.module);
}

void RunChecks(const char* plugin)
{
    // A copy of its own, so that no other module of the process shares its name.
    wchar_t source[MAX_PATH], temp[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, plugin, -1, source, MAX_PATH);
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path ending in a backslash, so the folder name can follow directly.
    // The process id keeps programs running at the same time apart.
    std::wstring folder = std::wstring(temp) + L"voip1511-order-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring dll = folder + L"\\voip1511.dll";
    // FALSE lets the copy overwrite a file left under the same name.
    if (CHECK(CopyFileW(source, dll.c_str(), FALSE) != 0, "copied the DLL")) {
        UnloadWithoutDisconnect(dll);
        DisconnectFromTheLogCallback(dll);
        TwoHostThreadsDisconnect(dll);
    }
    // The file has to go first, as RemoveDirectoryW only removes an empty folder. Windows also
    // refuses to delete a DLL that is still loaded, so this relies on the scenarios having
    // unloaded it.
    DeleteFileW(dll.c_str());
    RemoveDirectoryW(folder.c_str());
}

} // namespace

const CheckProgram checkProgram = {"host_order_check", "PLUGIN.dll", false, RunChecks};
