// Hosts as real ones hold the plug-in, each scene in a process of its own
// (run by host_life_test), on the virtual handset driver where a scene needs
// the handset. A watchdog thread ends the process when a step blocks longer
// than kHangMs. Times are printed as figures; the checks bound them
// generously, or only catch a hang.
//
//   host_life_host PLUGIN.dll pump ring|keys DELAY_MS
//       a log pane: lpLog and lpKey hand each line to the UI thread's
//       message-only window with SendMessage; the UI thread pumps, and calls
//       Disconnect DELAY_MS after a call comes in (its text, then Ring), with
//       keys pressed meanwhile.
//   host_life_host PLUGIN.dll pump in-handler
//       the same pane, whose handler of the ring line calls Disconnect itself
//       while the comm thread's lpLog waits for it.
//   host_life_host PLUGIN.dll held-write line|host|dllmain
//       the handset holds every write: the time until "error updating"; or
//       Disconnect from a host thread, or from manager_host.dll's DllMain on
//       FreeLibrary, while a write is held and never let go.
//   host_life_host PLUGIN.dll slow-detach idle|running
//       one host thread frees a DLL whose detach takes 1 s; another calls
//       Connect meanwhile, with no comm thread, or with one running.
//   host_life_host PLUGIN.dll swap
//       the host swaps two registrations in a loop while keys are pressed.
//   host_life_host PLUGIN.dll terminate
//       a watchdog ends the comm thread with TerminateThread; the host
//       disconnects and frees the DLL, which then unloads.
//   host_life_host PLUGIN.dll terminate-again
//       the comm thread ended from outside inside a callback, in the write's
//       cancel grace, and once more, with a Connect after each; then
//       Disconnect and FreeLibrary.
#include "tests/support/win32/e2e_rig.h"
#include "tests/support/win32/handles.h"
#include "tests/win32/manager_host.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hid/hid_device.h"
#include "platform/clock.h"

namespace {

const char kProgram[] = "host_life_host";
// Far longer than any step of a sound plug-in takes.
const double kHangMs = 20000;
// What a write held for ever may cost Disconnect: a tick, the write's bound,
// the cancel's grace, the 50 ms poll, and room for a loaded machine.
const double kHeldWriteLimitMs = 150 + HidDevice::kWriteTimeoutMs + HidDevice::kCancelGraceMs + 50 + 1000;
// A Disconnect of a thread that is not stuck: a tick and a record, generously.
const double kDisconnectLimitMs = 2000;
const DWORD kDetachMs = 1000;

const char kConnected[] = "Philips VOIP1511 connected";
const char kRunning[] = "Running Philips VOIP1511 comm thread";

typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
typedef int(PHONE_CALL* ControlFn)(void);
typedef int(PHONE_CALL* RingFn)(int);
typedef int(PHONE_CALL* CallStateFn)(int, const char*);

template <class T> T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Plugin {
    HMODULE module;
    SetCallbacksFn setCallbacks;
    ControlFn connect;
    ControlFn disconnect;
    RingFn ring;
    CallStateFn setCallState;
};
Plugin plugin;

bool Load(const char* path)
{
    plugin.module = LoadLibraryA(path);
    if (!plugin.module)
        return false;
    plugin.setCallbacks = Export<SetCallbacksFn>(plugin.module, "SetCallbacks");
    plugin.connect = Export<ControlFn>(plugin.module, "Connect");
    plugin.disconnect = Export<ControlFn>(plugin.module, "Disconnect");
    plugin.ring = Export<RingFn>(plugin.module, "Ring");
    plugin.setCallState = Export<CallStateFn>(plugin.module, "SetCallState");
    return plugin.setCallbacks && plugin.connect && plugin.disconnect && plugin.ring && plugin.setCallState;
}

// Ends the process when an armed step has not finished in time: the blocked
// thread may hold the loader lock, so nothing else could end it.
volatile LONG armed = 0;
const char* volatile armedWhat = "";
volatile double armedSince = 0;

void Arm(const char* what)
{
    armedWhat = what;
    armedSince = PlatformClockMs();
    InterlockedExchange(&armed, 1);
}

void Disarm()
{
    InterlockedExchange(&armed, 0);
}

DWORD WINAPI WatchdogBody(void*)
{
    for (;;) {
        Sleep(20);
        if (armed && PlatformClockMs() - armedSince > kHangMs) {
            EXPECT(false, "%s: still blocked after %.0f ms: hung", armedWhat, kHangMs);
            TerminateProcess(GetCurrentProcess(), UINT(ExpectSummary(kProgram)));
        }
    }
}

// What the plug-in called back with, from any thread.
struct Seen {
    volatile LONG lines;
    volatile LONG connected;
    volatile LONG running;
    volatile LONG writeFailed;
    volatile double writeFailedAtMs;
    volatile DWORD commThreadId;
};
Seen seen;

void Note(const char* line)
{
    InterlockedIncrement(&seen.lines);
    if (strncmp(line, kConnected, strlen(kConnected)) == 0)
        InterlockedIncrement(&seen.connected);
    if (strncmp(line, kRunning, strlen(kRunning)) == 0) {
        seen.commThreadId = GetCurrentThreadId();
        InterlockedIncrement(&seen.running);
    }
    if (strstr(line, "error updating") && InterlockedIncrement(&seen.writeFailed) == 1)
        seen.writeFailedAtMs = PlatformClockMs();
}

int PHONE_CALL NoteLine(void*, const char* line)
{
    Note(line);
    return 0;
}

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL IgnoreKey(void*, int, int)
{
    return 0;
}

// Presses and releases key 1 every 20 ms until told to stop.
volatile LONG pressing = 0;

DWORD WINAPI PresserBody(void*)
{
    for (int i = 0; pressing; ++i) {
        VirtualHandsetSendKeys(i % 2 ? 0 : 0x0100, 0);
        Sleep(20);
    }
    return 0;
}

HANDLE StartPressing()
{
    InterlockedExchange(&pressing, 1);
    return CreateThread(NULL, 0, PresserBody, NULL, 0, NULL);
}

void StopPressing(HANDLE presser)
{
    InterlockedExchange(&pressing, 0);
    WaitForSingleObject(presser, 5000);
    CloseHandle(presser);
}

// ---- a log pane on the UI thread -----------------------------------------

const UINT kLineMessage = WM_APP + 1;
const UINT kKeyMessage = WM_APP + 2;
HWND pane;
volatile LONG served = 0;

// Set: the pane's handler of the ring line calls Disconnect itself, and
// then shows the line, as a host that quits on a call it declines.
volatile LONG disconnectInHandler = 0;
volatile double handlerDisconnectMs = -1;
volatile LONG linesAtHandlerDisconnect = 0;

LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kLineMessage) {
        const char* line = reinterpret_cast<const char*>(lParam);
        if (strstr(line, "UpdateRing") && InterlockedExchange(&disconnectInHandler, 0)) {
            Arm("Disconnect in the pane's handler of a line the comm thread sent");
            double before = PlatformClockMs();
            plugin.disconnect();
            handlerDisconnectMs = PlatformClockMs() - before;
            Disarm();
            linesAtHandlerDisconnect = seen.lines;
        }
        Note(line);
        InterlockedIncrement(&served);
        return 0;
    }
    if (message == kKeyMessage) {
        InterlockedIncrement(&served);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int PHONE_CALL LineToPane(void*, const char* line)
{
    SendMessageA(pane, kLineMessage, 0, reinterpret_cast<LPARAM>(line));
    return 0;
}

int PHONE_CALL KeyToPane(void*, int key, int state)
{
    SendMessageA(pane, kKeyMessage, WPARAM(key), LPARAM(state));
    return 0;
}

// The UI thread's loop for ms: sent messages are handled inside the wait.
void Pump(double ms)
{
    double until = PlatformClockMs() + ms;
    for (double now = PlatformClockMs(); now < until; now = PlatformClockMs()) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, DWORD(until - now) + 1, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
}

int PumpingHost(bool keys, DWORD delayMs, bool inHandler)
{
    WNDCLASSA paneClass = {};
    paneClass.lpfnWndProc = PaneProc;
    paneClass.hInstance = GetModuleHandleA(NULL);
    paneClass.lpszClassName = "host_life_pane";
    RegisterClassA(&paneClass);
    pane = CreateWindowA("host_life_pane", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (!EXPECT(pane != NULL, "the UI thread has a message-only window"))
        return 1;
    int threadsBefore = ThreadCount();
    int opensBefore = HandsetOpenNow();
    plugin.setCallbacks(NULL, LineToPane, OnConnect, KeyToPane);
    plugin.connect();
    for (double waited = 0; !seen.connected && waited < 5000; waited += 50)
        Pump(50);
    if (!EXPECT(seen.connected, "the handset is connected"))
        return 1;
    HANDLE presser = keys ? StartPressing() : NULL;
    Pump(300);
    // A call comes in: its text, then the ringer.
    plugin.setCallState(1, "ALICE CALLING");
    plugin.ring(1);
    if (inHandler) {
        InterlockedExchange(&disconnectInHandler, 1);
        Pump(1000);
        // Arguments are evaluated in no fixed order: what a wait finds is read after it.
        int threadsNow = -1;
        bool gone = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
        EXPECT(gone, "the comm thread is gone after its tick (%d threads, %d before Connect)", threadsNow,
               threadsBefore);
        int opensNow = -1;
        bool closed = WaitFor([&] { return (opensNow = HandsetOpenNow()) == opensBefore; }, 2000);
        EXPECT(closed, "the plug-in's handles are closed (%d opens not closed, %d before)", opensNow, opensBefore);
        if (presser)
            StopPressing(presser);
        EXPECT(handlerDisconnectMs >= 0 && handlerDisconnectMs < kDisconnectLimitMs,
               "Disconnect in the handler of the ring line the comm thread sent returned in %.1f ms (limit %.0f)",
               handlerDisconnectMs, kDisconnectLimitMs);
        Pump(200);
        // The line being handled is the one that asked; nothing after it.
        EXPECT(seen.lines == linesAtHandlerDisconnect + 1, "no line after that Disconnect (%ld then, %ld now)",
               long(linesAtHandlerDisconnect + 1), long(seen.lines));
        DestroyWindow(pane);
        return 0;
    }
    Pump(delayMs);
    Arm("Disconnect on the UI thread while lpLog and lpKey send to it");
    double before = PlatformClockMs();
    int result = plugin.disconnect();
    double tookMs = PlatformClockMs() - before;
    Disarm();
    if (presser)
        StopPressing(presser);
    LONG lines = seen.lines;
    EXPECT(result == 0 && tookMs < kDisconnectLimitMs,
           "Disconnect on the pumping UI thread, %lu ms after the call came%s, returned %d in %.1f ms (limit %.0f)",
           (unsigned long)delayMs, keys ? " with keys pressed" : "", result, tookMs, kDisconnectLimitMs);
    Pump(200);
    EXPECT(seen.lines == lines, "no line after Disconnect returned (%ld then, %ld now)", long(lines), long(seen.lines));
    DestroyWindow(pane);
    return 0;
}

// ---- a write the handset holds --------------------------------------------

// Connected, then every write held; waits until one is.
bool HoldAWrite(VirtualNodeStats* atHold)
{
    VirtualHandsetHoldWrites(0);
    plugin.setCallState(0, "HELD");
    bool held = WaitFor([] { return VirtualHandsetStats().heldWrites >= 1; }, 2000);
    *atHold = VirtualHandsetStats();
    return EXPECT(held, "the handset holds a write");
}

// What the stack did with the held write by now, as the driver saw it.
void PrintDriverView(const char* when)
{
    VirtualNodeStats s = VirtualHandsetStats();
    printf("  %s: the driver holds %d write(s), %d cancelled at it; %d open(s) of its interface not closed\n", when,
           s.heldWrites, s.cancelledWrites, s.opens - s.closes);
}

int HeldWrite(const char* how)
{
    int threadsBefore = ThreadCount();
    int opensBefore = HandsetOpenNow();
    ManagerReport report = {};
    HMODULE manager = NULL;
    if (strcmp(how, "dllmain") == 0) {
        StartPluginManagerFn start = NULL;
        manager = LoadManagerHost(&start);
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(plugin.module, path, MAX_PATH);
        ManagerSetUp setUp = {path, NoteLine, &seen.lines, 0};
        if (!EXPECT(start && start(&setUp, &report) == 0, "manager_host.dll loaded the plug-in and connected"))
            return 1;
    } else {
        plugin.setCallbacks(NULL, NoteLine, OnConnect, IgnoreKey);
        plugin.connect();
    }
    if (!EXPECT(WaitFor([] { return seen.connected > 0; }, 5000), "the handset is connected"))
        return 1;
    Sleep(300);
    VirtualNodeStats atHold;
    if (!HoldAWrite(&atHold))
        return 1;
    double heldAt = PlatformClockMs();
    if (strcmp(how, "line") == 0) {
        bool said = WaitFor([] { return seen.writeFailed > 0; }, 5000);
        EXPECT(said && seen.writeFailedAtMs - heldAt < kHeldWriteLimitMs,
               "\"error updating\" %.0f ms after the write was held (limit %.0f)",
               said ? seen.writeFailedAtMs - heldAt : -1.0, kHeldWriteLimitMs);
        PrintDriverView("after the cancel and the close");
        Arm("Disconnect after the held write");
        plugin.disconnect();
        Disarm();
    } else {
        Arm(manager ? "FreeLibrary of the host's DLL, Disconnect in its DllMain, a write held"
                    : "Disconnect while a write is held");
        double before = PlatformClockMs();
        if (manager)
            FreeLibrary(manager);
        else
            plugin.disconnect();
        double tookMs = PlatformClockMs() - before;
        Disarm();
        if (manager)
            EXPECT(report.disconnectReturned && report.disconnectMs < kHeldWriteLimitMs,
                   "FreeLibrary took %.1f ms; Disconnect in DllMain, a write held for ever, returned in %.1f ms "
                   "(limit %.0f)",
                   tookMs, report.disconnectMs, kHeldWriteLimitMs);
        else
            EXPECT(tookMs < kHeldWriteLimitMs,
                   "Disconnect while a write is held for ever returned in %.1f ms (limit %.0f)", tookMs,
                   kHeldWriteLimitMs);
        PrintDriverView("as Disconnect returned");
    }
    // Arguments are evaluated in no fixed order: what a wait finds is read after it.
    int threadsNow = -1;
    bool gone = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(gone, "the comm thread is gone (%d threads, %d before)", threadsNow, threadsBefore);
    int opensNow = -1;
    bool closed = WaitFor([&] { return (opensNow = HandsetOpenNow()) == opensBefore; }, 2000);
    EXPECT(closed, "the plug-in's handles are closed (%d opens not closed, %d before)", opensNow, opensBefore);
    // The device lets the write go at last; the next run frees what it kept.
    VirtualHandsetClearWriteFault();
    plugin.setCallbacks(NULL, NoteLine, OnConnect, IgnoreKey);
    LONG connectedBefore = seen.connected;
    plugin.connect();
    EXPECT(WaitFor([&] { return seen.connected > connectedBefore; }, 8000), "a new Connect serves the handset again");
    plugin.disconnect();
    return 0;
}

// ---- Connect while another thread holds the loader lock -------------------

DWORD WINAPI FreeBody(void* module)
{
    FreeLibrary(static_cast<HMODULE>(module));
    return 0;
}

int SlowDetach(bool running)
{
    plugin.setCallbacks(NULL, NoteLine, OnConnect, IgnoreKey);
    if (running) {
        plugin.connect();
        if (!EXPECT(WaitFor([] { return seen.running > 0; }, 3000), "the comm thread runs"))
            return 1;
    }
    StartPluginManagerFn start = NULL;
    HMODULE slow = LoadManagerHost(&start);
    static ManagerReport report;
    ManagerSetUp setUp = {NULL, NULL, NULL, kDetachMs};
    if (!EXPECT(start && start(&setUp, &report) == 0, "loaded a DLL whose detach takes %lu ms",
                (unsigned long)kDetachMs))
        return 1;
    HANDLE freeing = CreateThread(NULL, 0, FreeBody, slow, 0, NULL);
    if (!EXPECT(WaitFor([] { return report.detachBegun != 0; }, 2000), "another thread is in its detach"))
        return 1;
    double detachBegun = PlatformClockMs();
    Sleep(20);
    Arm("Connect while another thread frees a DLL");
    double before = PlatformClockMs();
    plugin.connect();
    double tookMs = PlatformClockMs() - before;
    Disarm();
    WaitForSingleObject(freeing, 5000);
    double detachMs = PlatformClockMs() - detachBegun;
    CloseHandle(freeing);
    if (running)
        EXPECT(tookMs < 100, "Connect with the comm thread running returned in %.1f ms: it starts nothing", tookMs);
    else
        EXPECT(tookMs <= detachMs + 100,
               "Connect starting a comm thread returned in %.1f ms, while the other thread's detach took %.0f ms: "
               "it waits for the loader lock no longer than that thread holds it",
               tookMs, detachMs);
    EXPECT(WaitFor([] { return seen.running > 0; }, 3000), "the comm thread runs");
    plugin.disconnect();
    return 0;
}

// ---- two registrations swapped while callbacks run ------------------------

struct Registration {
    volatile LONG calls;
    volatile LONG foreign;
};
Registration first, second;
DWORD hostThreadId;

int Count(Registration& mine, void* cookie)
{
    if (GetCurrentThreadId() == hostThreadId)
        return 0; // the greeting of SetCallbacks
    InterlockedIncrement(&mine.calls);
    if (cookie != &mine)
        InterlockedIncrement(&mine.foreign);
    return 0;
}

int PHONE_CALL LogFirst(void* cookie, const char* line)
{
    Note(line);
    return Count(first, cookie);
}

int PHONE_CALL LogSecond(void* cookie, const char* line)
{
    Note(line);
    return Count(second, cookie);
}

int PHONE_CALL KeyFirst(void* cookie, int, int)
{
    return Count(first, cookie);
}

int PHONE_CALL KeySecond(void* cookie, int, int)
{
    return Count(second, cookie);
}

int Swap()
{
    plugin.setCallbacks(&first, LogFirst, OnConnect, KeyFirst);
    plugin.connect();
    if (!EXPECT(WaitFor([] { return seen.connected > 0; }, 5000), "the handset is connected"))
        return 1;
    HANDLE presser = StartPressing();
    long swaps = 0;
    for (double until = PlatformClockMs() + 3000; PlatformClockMs() < until; swaps += 2) {
        plugin.setCallbacks(&first, LogFirst, OnConnect, KeyFirst);
        plugin.setCallbacks(&second, LogSecond, OnConnect, KeySecond);
    }
    StopPressing(presser);
    plugin.disconnect();
    long calls = first.calls + second.calls;
    // Only that the swaps met callbacks at all: about 110 come in the 3 s on
    // an idle machine, 100 were seen under load.
    EXPECT(calls > 20, "%ld callbacks while the registrations were swapped %ld times", calls, swaps);
    EXPECT(first.foreign + second.foreign == 0, "every callback got its own registration's cookie (%ld did not)",
           long(first.foreign + second.foreign));
    return 0;
}

// ---- the comm thread ended from outside -----------------------------------

int Terminate()
{
    plugin.setCallbacks(NULL, NoteLine, OnConnect, IgnoreKey);
    plugin.connect();
    if (!EXPECT(WaitFor([] { return seen.running > 0 && seen.lines >= 3; }, 3000), "the comm thread runs"))
        return 1;
    Sleep(300); // in its 50 ms pauses, between two open attempts
    HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, seen.commThreadId);
    bool ended = thread && TerminateThread(thread, 1) && WaitForSingleObject(thread, 2000) == WAIT_OBJECT_0;
    if (thread)
        CloseHandle(thread);
    if (!EXPECT(ended, "a watchdog ended the comm thread with TerminateThread"))
        return 1;
    Arm("Disconnect after the comm thread was ended from outside");
    int result = plugin.disconnect();
    Disarm();
    EXPECT(result == 0, "Disconnect returned 0");
    char name[MAX_PATH];
    GetModuleFileNameA(plugin.module, name, MAX_PATH);
    FreeLibrary(plugin.module);
    bool unloaded = WaitFor([&] { return GetModuleHandleA(name) == NULL; }, 2000);
    EXPECT(unloaded, "the DLL unloads after FreeLibrary");
    return 0;
}

// ---- the comm thread ended from outside at its worst moments --------------

volatile LONG holdInCallback = 0;
HANDLE inCallback;

int PHONE_CALL LineThenLinger(void*, const char* line)
{
    Note(line);
    if (InterlockedExchange(&holdInCallback, 0)) {
        SetEvent(inCallback);
        Sleep(2000);
    }
    return 0;
}

bool TerminateCommThread(const char* when)
{
    HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, seen.commThreadId);
    bool ended = thread && TerminateThread(thread, 1) && WaitForSingleObject(thread, 2000) == WAIT_OBJECT_0;
    if (thread)
        CloseHandle(thread);
    return EXPECT(ended, "the comm thread ended with TerminateThread %s", when);
}

bool ConnectAgain(const char* after)
{
    LONG running = seen.running;
    LONG connected = seen.connected;
    Arm("Connect after the comm thread was ended from outside");
    plugin.connect();
    Disarm();
    return EXPECT(WaitFor([&] { return seen.running > running && seen.connected > connected; }, 8000),
                  "after %s, Connect serves the handset again", after);
}

int TerminateAgain()
{
    inCallback = CreateEventA(NULL, TRUE, FALSE, NULL);
    plugin.setCallbacks(NULL, LineThenLinger, OnConnect, IgnoreKey);
    plugin.connect();
    if (!EXPECT(WaitFor([] { return seen.connected > 0; }, 5000), "the handset is connected"))
        return 1;
    // In a callback: the next line lingers in the host.
    InterlockedExchange(&holdInCallback, 1);
    plugin.setCallState(0, "TERMINATED");
    plugin.ring(1);
    if (!EXPECT(WaitForSingleObject(inCallback, 3000) == WAIT_OBJECT_0, "the comm thread is in a callback") ||
        !TerminateCommThread("inside a callback") || !ConnectAgain("an end inside a callback"))
        return 1;
    // In the write's bound and the cancel's grace.
    Sleep(300);
    VirtualNodeStats atHold;
    if (!HoldAWrite(&atHold))
        return 1;
    Sleep(HidDevice::kWriteTimeoutMs + HidDevice::kCancelGraceMs / 2);
    if (!TerminateCommThread("in the cancel's grace"))
        return 1;
    VirtualHandsetClearWriteFault();
    if (!ConnectAgain("an end in the cancel's grace"))
        return 1;
    // Twice in a row, in the pauses.
    Sleep(300);
    if (!TerminateCommThread("once more") || !ConnectAgain("a third end"))
        return 1;
    Arm("Disconnect after three ends from outside");
    double before = PlatformClockMs();
    plugin.disconnect();
    double tookMs = PlatformClockMs() - before;
    Disarm();
    EXPECT(tookMs < kDisconnectLimitMs, "Disconnect returned in %.1f ms", tookMs);
    char name[MAX_PATH];
    GetModuleFileNameA(plugin.module, name, MAX_PATH);
    FreeLibrary(plugin.module);
    EXPECT(WaitFor([&] { return GetModuleHandleA(name) == NULL; }, 3000), "the DLL unloads after FreeLibrary");
    CloseHandle(inCallback);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        printf("usage: %s PLUGIN.dll pump ring|keys DELAY_MS | pump in-handler | held-write line|host|dllmain | "
               "slow-detach idle|running | swap | terminate | terminate-again\n",
               kProgram);
        return 2;
    }
    hostThreadId = GetCurrentThreadId();
    CreateThread(NULL, 0, WatchdogBody, NULL, 0, NULL);
    const char* scene = argv[2];
    const char* variant = argc > 3 ? argv[3] : "";
    bool handset = strcmp(scene, "pump") == 0 || strcmp(scene, "held-write") == 0 || strcmp(scene, "swap") == 0 ||
                   strcmp(scene, "terminate-again") == 0;
    if (handset && (!RigSetUp() || !PlugHandset()))
        return 1;
    int setupFailed = 0;
    if (!EXPECT(Load(argv[1]), "loaded %s", argv[1]))
        setupFailed = 1;
    else if (strcmp(scene, "pump") == 0)
        setupFailed = PumpingHost(strcmp(variant, "keys") == 0, DWORD(atoi(argc > 4 ? argv[4] : "0")),
                                  strcmp(variant, "in-handler") == 0);
    else if (strcmp(scene, "held-write") == 0)
        setupFailed = HeldWrite(variant);
    else if (strcmp(scene, "slow-detach") == 0)
        setupFailed = SlowDetach(strcmp(variant, "running") == 0);
    else if (strcmp(scene, "swap") == 0)
        setupFailed = Swap();
    else if (strcmp(scene, "terminate") == 0)
        setupFailed = Terminate();
    else if (strcmp(scene, "terminate-again") == 0)
        setupFailed = TerminateAgain();
    else {
        printf("%s: unknown scene %s\n", kProgram, scene);
        return 2;
    }
    if (handset) {
        VirtualHandsetClearWriteFault();
        RigCleanUp();
    }
    int code = ExpectSummary(kProgram);
    return setupFailed ? 1 : code;
}
