// A host that starts and stops the plug-in in orders real hosts use and that
// must not hang: run by thread_life_test as a child, one scene per run, so a
// deadlock (which may hold the loader lock) ends only this process. A
// watchdog thread ends it when a step blocks longer than kHangMs. Times are
// printed as figures; only a hang or a wrong end state fails.
//
//   thread_life_host PLUGIN.dll free DELAY_MS|in-callback|in-open
//       manager_host.dll (beside this program) connects and is freed DELAY_MS
//       later, or while the comm thread is in its start line's callback
//       (which lets the host go and returns 30 ms later), or in its first
//       open attempt; its static destructor calls Disconnect under the
//       loader lock.
//   thread_life_host PLUGIN.dll reconnect sendmessage|event
//       a handler in lpLog calls Disconnect, then has the UI thread call
//       Connect and waits for it, by SendMessage or by an event.
//   thread_life_host PLUGIN.dll worker sendmessage|event
//       the same handler without the Disconnect: a host worker thread is in
//       Disconnect meanwhile.
//   thread_life_host PLUGIN.dll reused-id
//       the comm thread is ended by TerminateThread, the host starts threads
//       until one has its id, then calls Disconnect.
#include "tests/support/win32/expect.h"
#include "tests/support/win32/handles.h"
#include "tests/support/win32/wait_for.h"
#include "tests/win32/manager_host.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/clock.h"
#include "plugin/exports/phone.h"

namespace {

// Far longer than any of these steps takes; a deadlock lasts for ever.
const double kHangMs = 10000;
// Disconnect after the comm thread was ended from outside: within a tick is
// the promise, this only catches a wait on an unrelated thread.
const DWORD kDisconnectLimitMs = 5000;
// Threads the host starts at most to have the dead thread's id again.
const int kReuseAttempts = 2000;
// Up to 100 ticks of 50 ms pass between two open attempts, and the attempts
// themselves take time.
const DWORD kNextOpenAttemptMs = 8000;
// How long after the start line the host frees its DLL to find the comm
// thread in its first open attempt, which takes a few milliseconds.
const double kInOpenUs = 1000;

const char kProgram[] = "thread_life_host";
const char kOpenFailed[] = "Error opening Philips VOIP1511";
const char kRunning[] = "Running Philips VOIP1511 comm thread";

typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
typedef int(PHONE_CALL* ControlFn)(void);

template <class T> T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Plugin {
    HMODULE module;
    SetCallbacksFn setCallbacks;
    ControlFn connect;
    ControlFn disconnect;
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
    return plugin.setCallbacks && plugin.connect && plugin.disconnect;
}

// Ends the process when an armed step has not finished in time: the blocked
// thread may hold the loader lock, so nothing else could end it.
struct Watchdog {
    volatile LONG armed;
    const char* volatile what;
    volatile double since;
    std::string (*volatile state)(); // where the calls stand, for the report; or null
};
Watchdog watchdog;

void Arm(const char* what, std::string (*state)() = NULL)
{
    watchdog.what = what;
    watchdog.state = state;
    watchdog.since = PlatformClockMs();
    InterlockedExchange(&watchdog.armed, 1);
}

void Disarm()
{
    InterlockedExchange(&watchdog.armed, 0);
}

DWORD WINAPI WatchdogBody(void*)
{
    for (;;) {
        Sleep(20);
        if (watchdog.armed && PlatformClockMs() - watchdog.since > kHangMs) {
            std::string state = watchdog.state ? " (" + watchdog.state() + ")" : "";
            EXPECT(false, "%s: still blocked after %.0f ms: hung%s", watchdog.what, kHangMs, state.c_str());
            TerminateProcess(GetCurrentProcess(), UINT(ExpectSummary(kProgram)));
        }
    }
}

// What the log callback saw. handler, when set, runs once, on the comm
// thread, inside the first open attempt's line.
struct LogState {
    volatile LONG lines;
    volatile LONG openAttempts;
    volatile LONG running;
    volatile DWORD commThreadId; // the first thread other than the host's that logged
    void (*handler)();
    volatile LONG handled;
    HANDLE runningSeen;   // set, when not null, by the start line's callback
    DWORD runningPauseMs; // which then returns this much later
    char lastLine[160];   // for the report of a hang; torn at worst
};
LogState logState;
DWORD hostThreadId;

bool StartsWith(const char* line, const char* prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

int PHONE_CALL OnLog(void*, const char* line)
{
    InterlockedIncrement(&logState.lines);
    snprintf(logState.lastLine, sizeof logState.lastLine, "%s", line);
    if (GetCurrentThreadId() != hostThreadId && logState.commThreadId == 0)
        logState.commThreadId = GetCurrentThreadId();
    if (StartsWith(line, kRunning)) {
        InterlockedIncrement(&logState.running);
        if (logState.runningSeen) {
            SetEvent(logState.runningSeen);
            Sleep(logState.runningPauseMs);
        }
    }
    if (StartsWith(line, kOpenFailed)) {
        InterlockedIncrement(&logState.openAttempts);
        if (logState.handler && InterlockedExchange(&logState.handled, 1) == 0)
            logState.handler();
    }
    return 0;
}

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

// Arguments are evaluated in no fixed order: what a wait finds is read after it.
void CommThreadEnded(int threadsBefore)
{
    int threadsNow = -1;
    bool ended = WaitFor([&] { return (threadsNow = ThreadCount()) == threadsBefore; }, 2000);
    EXPECT(ended, "the comm thread ended (%d threads, %d before Connect)", threadsNow, threadsBefore);
}

// The host's last Disconnect: it returns, the comm thread ends and no line
// comes after it.
void LastDisconnect(int threadsBefore)
{
    Arm("the host's last Disconnect");
    double before = PlatformClockMs();
    int result = plugin.disconnect();
    double tookMs = PlatformClockMs() - before;
    Disarm();
    LONG lines = logState.lines;
    EXPECT(result == 0, "the host's last Disconnect returned 0 (%.1f ms)", tookMs);
    CommThreadEnded(threadsBefore);
    Sleep(200);
    EXPECT(logState.lines == lines, "no log line after Disconnect returned (%ld then, %ld now)", long(lines),
           long(logState.lines));
}

std::string LastLine()
{
    std::string line = logState.lastLine;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return "the plug-in's last log line: \"" + line + "\"";
}

ManagerReport report;

std::string FreeState()
{
    return std::string(report.disconnectReturned ? "Disconnect in the destructor returned"
                                                 : "Disconnect in the destructor not returned") +
           "; " + LastLine();
}

// When the host frees its DLL.
enum FreeWhen {
    kAfterDelay,
    // A host's log file takes its time: the comm thread's start line's
    // callback returns 30 ms after it let the host go.
    kInCallback,
    // The start line's callback returns at once and the host frees its DLL
    // a little later, while the comm thread makes its first open attempt.
    kInFirstOpen,
};

void SpinUs(double us)
{
    double until = PlatformClockMs() + us / 1000;
    while (PlatformClockMs() < until) {
    }
}

// FreeLibrary of the host's DLL right after its Connect, or while the comm
// thread is in a callback or in its first open attempt.
int FreeAfterConnect(const char* pluginPath, FreeWhen when, DWORD delayMs)
{
    if (when != kAfterDelay) {
        logState.runningSeen = CreateEventA(NULL, TRUE, FALSE, NULL);
        logState.runningPauseMs = when == kInCallback ? 30 : 0;
    }
    wchar_t pluginW[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, pluginPath, -1, pluginW, MAX_PATH);
    int threadsBefore = ThreadCount();
    StartPluginManagerFn start = NULL;
    HMODULE host = LoadManagerHost(&start);
    ManagerSetUp setUp = {pluginW, OnLog, &logState.lines, 0};
    if (!EXPECT(start && start(&setUp, &report) == 0, "manager_host.dll loaded the plug-in and connected"))
        return 1;
    if (when != kAfterDelay && !EXPECT(WaitForSingleObject(logState.runningSeen, 5000) == WAIT_OBJECT_0,
                                       "the comm thread logged its start line"))
        return 1;
    if (when == kInFirstOpen)
        SpinUs(kInOpenUs);
    if (delayMs > 0)
        Sleep(delayMs);
    Arm("FreeLibrary of the host's DLL, Disconnect in its static destructor", FreeState);
    double before = PlatformClockMs();
    FreeLibrary(host);
    double tookMs = PlatformClockMs() - before;
    Disarm();
    std::string moment = when == kInCallback    ? "while the comm thread was in lpLog"
                         : when == kInFirstOpen ? "while the comm thread made its first open attempt"
                                                : std::to_string(delayMs) + " ms after Connect";
    EXPECT(report.disconnectReturned && report.disconnectResult == 0,
           "FreeLibrary %s returned in %.1f ms; Disconnect in the destructor returned %ld in %.1f ms", moment.c_str(),
           tookMs, long(report.disconnectResult), report.disconnectMs);
    // The plug-in stays loaded with the manager's reference; whether its
    // thread had begun or not, it ends, and says nothing more.
    CommThreadEnded(threadsBefore);
    EXPECT(logState.lines == report.linesAtReturn, "no log line after Disconnect returned (%ld then, %ld now)",
           long(report.linesAtReturn), long(logState.lines));
    return 0;
}

// The reconnect handed to the UI thread, by SendMessage to its window or by
// an event, and the handler waiting for it.
const UINT kReconnectMessage = WM_APP + 1;

struct Reconnect {
    bool bySendMessage;
    bool workerInDisconnect; // else the handler calls Disconnect itself
    HWND window;
    HANDLE asked; // by the handler (event variant)
    HANDLE done;  // by the UI thread (event variant)
    HANDLE handlerReturned;
    // The handler's own Disconnect.
    double disconnectMs;
    int disconnectResult;
    // The UI thread's Connect.
    volatile LONG connectCalled;
    volatile LONG connectReturned;
    double connectMs;
    int connectResult;
    LONG openAttemptsAtConnect;
    // The handler's wait for the UI thread.
    double waitMs;
    // The worker's Disconnect.
    HANDLE worker;
    HANDLE workerCalling;
    volatile LONG workerReturned;
    int workerResult;
    double workerMs;
    bool workerReturnedBeforeConnect;
};
Reconnect reconnect;

void ConnectOnTheUiThread()
{
    InterlockedExchange(&reconnect.connectCalled, 1);
    double before = PlatformClockMs();
    reconnect.connectResult = plugin.connect();
    reconnect.connectMs = PlatformClockMs() - before;
    reconnect.openAttemptsAtConnect = logState.openAttempts;
    InterlockedExchange(&reconnect.connectReturned, 1);
}

std::string ReconnectState()
{
    std::string state = !reconnect.connectCalled     ? "the UI thread has not called Connect"
                        : !reconnect.connectReturned ? "the UI thread is in Connect"
                                                     : "the UI thread's Connect returned";
    if (reconnect.workerInDisconnect)
        state += reconnect.workerReturned ? "; the worker's Disconnect returned" : "; the worker is in Disconnect";
    return state;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kReconnectMessage) {
        ConnectOnTheUiThread();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI WorkerBody(void*)
{
    SetEvent(reconnect.workerCalling);
    double before = PlatformClockMs();
    reconnect.workerResult = plugin.disconnect();
    reconnect.workerMs = PlatformClockMs() - before;
    InterlockedExchange(&reconnect.workerReturned, 1);
    return 0;
}

void ReconnectHandler()
{
    if (reconnect.workerInDisconnect) {
        reconnect.worker = CreateThread(NULL, 0, WorkerBody, NULL, 0, NULL);
        WaitForSingleObject(reconnect.workerCalling, 2000);
        Sleep(100); // well inside its Disconnect by now
        reconnect.workerReturnedBeforeConnect = reconnect.workerReturned != 0;
    } else {
        double before = PlatformClockMs();
        reconnect.disconnectResult = plugin.disconnect();
        reconnect.disconnectMs = PlatformClockMs() - before;
    }
    Arm(reconnect.bySendMessage ? "the reconnect: the handler in SendMessage to the UI thread"
                                : "the reconnect: the handler waiting for the UI thread's event",
        ReconnectState);
    double before = PlatformClockMs();
    if (reconnect.bySendMessage) {
        SendMessageA(reconnect.window, kReconnectMessage, 0, 0);
    } else {
        SetEvent(reconnect.asked);
        WaitForSingleObject(reconnect.done, INFINITE);
    }
    reconnect.waitMs = PlatformClockMs() - before;
    Disarm();
    SetEvent(reconnect.handlerReturned);
}

int ReconnectFromTheUiThread(bool bySendMessage, bool workerInDisconnect)
{
    reconnect.bySendMessage = bySendMessage;
    reconnect.workerInDisconnect = workerInDisconnect;
    reconnect.asked = CreateEventA(NULL, FALSE, FALSE, NULL);
    reconnect.done = CreateEventA(NULL, FALSE, FALSE, NULL);
    reconnect.handlerReturned = CreateEventA(NULL, TRUE, FALSE, NULL);
    reconnect.workerCalling = CreateEventA(NULL, TRUE, FALSE, NULL);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "thread_life_host";
    RegisterClassA(&windowClass);
    reconnect.window = CreateWindowA("thread_life_host", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (!EXPECT(reconnect.window != NULL, "the UI thread has a window (error %lu)", (unsigned long)GetLastError()))
        return 1;

    logState.handler = ReconnectHandler;
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    int threadsBefore = ThreadCount();
    plugin.connect();
    // The UI thread's loop: sent messages are handled inside the wait.
    Arm("the UI thread, waiting for the handler's first open attempt line", LastLine);
    HANDLE handles[2] = {reconnect.handlerReturned, reconnect.asked};
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            break;
        if (woken == WAIT_OBJECT_0 + 1) {
            ConnectOnTheUiThread();
            SetEvent(reconnect.done);
            continue;
        }
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    if (workerInDisconnect) {
        Arm("the worker's Disconnect", ReconnectState);
        WaitForSingleObject(reconnect.worker, INFINITE);
        Disarm();
        CloseHandle(reconnect.worker);
        EXPECT(reconnect.workerResult == 0,
               "the worker's Disconnect returned 0 in %.1f ms (%s before the UI thread's Connect)", reconnect.workerMs,
               reconnect.workerReturnedBeforeConnect ? "returned" : "not returned");
    } else {
        EXPECT(reconnect.disconnectResult == 0, "Disconnect in the handler returned 0 in %.1f ms",
               reconnect.disconnectMs);
    }
    EXPECT(reconnect.connectResult == 0, "Connect on the UI thread returned 0 in %.1f ms; the handler waited %.1f ms",
           reconnect.connectMs, reconnect.waitMs);
    // The last host call wins: after Disconnect and then Connect the handset
    // is served, by the old thread or a new one. When the worker's Disconnect
    // was still in its call as Connect came, neither was last.
    if (!workerInDisconnect || reconnect.workerReturnedBeforeConnect) {
        double before = PlatformClockMs();
        bool served =
            WaitFor([] { return logState.openAttempts > reconnect.openAttemptsAtConnect; }, kNextOpenAttemptMs);
        EXPECT(served, "the handset is served after the reconnect: an open attempt %.0f ms after Connect returned",
               PlatformClockMs() - before);
    } else {
        // Either end state is right; which one it is, is a figure.
        bool served =
            WaitFor([] { return logState.openAttempts > reconnect.openAttemptsAtConnect; }, kNextOpenAttemptMs);
        printf("  the worker's Disconnect and the UI thread's Connect overlapped; after them the handset is %s\n",
               served ? "served (an open attempt came)" : "closed (no open attempt came)");
    }
    LastDisconnect(threadsBefore);
    DestroyWindow(reconnect.window);
    return 0;
}

// The comm thread ended from outside, and its id given to a thread of the
// host's while Disconnect runs.
DWORD deadThreadId;
HANDLE releaseReuser;

DWORD WINAPI ReuserBody(void*)
{
    if (GetCurrentThreadId() == deadThreadId)
        WaitForSingleObject(releaseReuser, INFINITE);
    return 0;
}

struct DisconnectCall {
    int result;
};

DWORD WINAPI DisconnectBody(void* parameter)
{
    static_cast<DisconnectCall*>(parameter)->result = plugin.disconnect();
    return 0;
}

int DisconnectAfterAReusedId()
{
    releaseReuser = CreateEventA(NULL, TRUE, FALSE, NULL);
    plugin.setCallbacks(NULL, OnLog, OnConnect, OnKey);
    int threadsBefore = ThreadCount();
    plugin.connect();
    bool runs = WaitFor([] { return logState.openAttempts > 0 && logState.commThreadId != 0; }, 5000);
    if (!EXPECT(runs, "the comm thread runs (thread %lu)", (unsigned long)logState.commThreadId))
        return 1;
    Sleep(300); // ticks 1 to 99 only pause: the thread is in its 50 ms sleep
    deadThreadId = logState.commThreadId;
    HANDLE dead = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, deadThreadId);
    bool ended = dead && TerminateThread(dead, 1) && WaitForSingleObject(dead, 2000) == WAIT_OBJECT_0;
    if (dead)
        CloseHandle(dead);
    if (!EXPECT(ended, "a watchdog ended the comm thread %lu with TerminateThread", (unsigned long)deadThreadId))
        return 1;

    // Threads until one has the dead thread's id; the others end at once, so
    // that their ids come free again.
    HANDLE reuser = NULL;
    int attempts = 0;
    double searchBefore = PlatformClockMs();
    while (attempts < kReuseAttempts && !reuser) {
        ++attempts;
        DWORD id = 0;
        HANDLE thread = CreateThread(NULL, 0, ReuserBody, NULL, CREATE_SUSPENDED, &id);
        if (!thread)
            break;
        ResumeThread(thread);
        if (id == deadThreadId) {
            reuser = thread;
            break;
        }
        WaitForSingleObject(thread, 2000);
        CloseHandle(thread);
    }
    double searchMs = PlatformClockMs() - searchBefore;
    if (reuser)
        printf("  id reused: the host's thread number %d (of at most %d) has the dead thread's id %lu (%.0f ms)\n",
               attempts, kReuseAttempts, (unsigned long)deadThreadId, searchMs);
    else
        printf("  id not reused: none of %d threads of the host's had the dead thread's id %lu (%.0f ms)\n", attempts,
               (unsigned long)deadThreadId, searchMs);

    DisconnectCall call = {-1};
    double before = PlatformClockMs();
    HANDLE calling = CreateThread(NULL, 0, DisconnectBody, &call, 0, NULL);
    bool returned = WaitForSingleObject(calling, kDisconnectLimitMs) == WAIT_OBJECT_0;
    double tookMs = PlatformClockMs() - before;
    if (!EXPECT(returned, "Disconnect after the comm thread was ended returned (%.1f ms, limit %lu ms)", tookMs,
                (unsigned long)kDisconnectLimitMs)) {
        // Does it wait for the thread that has the id?
        double releasedAt = PlatformClockMs();
        SetEvent(releaseReuser);
        returned = WaitForSingleObject(calling, DWORD(kHangMs)) == WAIT_OBJECT_0;
        if (!returned) {
            EXPECT(false, "Disconnect still blocked %.0f ms after the id's new thread ended: hung", kHangMs);
            TerminateProcess(GetCurrentProcess(), UINT(ExpectSummary(kProgram)));
        }
        printf("  Disconnect returned %.1f ms after the call, %.1f ms after the id's new thread was let go\n",
               PlatformClockMs() - before, PlatformClockMs() - releasedAt);
    }
    CloseHandle(calling);
    EXPECT(call.result == 0, "Disconnect returned 0 (%d)", call.result);
    SetEvent(releaseReuser);
    if (reuser) {
        WaitForSingleObject(reuser, 2000);
        CloseHandle(reuser);
    }

    // The plug-in is not left broken: a new Connect runs a thread again.
    LONG running = logState.running;
    plugin.connect();
    EXPECT(WaitFor([&] { return logState.running > running; }, 3000), "a new Connect starts a comm thread again");
    LastDisconnect(threadsBefore);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        printf(
            "usage: %s PLUGIN.dll free DELAY_MS|in-callback|in-open | reconnect|worker sendmessage|event | reused-id\n",
            kProgram);
        return 2;
    }
    hostThreadId = GetCurrentThreadId();
    CreateThread(NULL, 0, WatchdogBody, NULL, 0, NULL);
    const char* scene = argv[2];
    const char* variant = argc > 3 ? argv[3] : "";
    int setupFailed = 0;
    if (strcmp(scene, "free") == 0) {
        FreeWhen when = strcmp(variant, "in-callback") == 0 ? kInCallback
                        : strcmp(variant, "in-open") == 0   ? kInFirstOpen
                                                            : kAfterDelay;
        setupFailed = FreeAfterConnect(argv[1], when, when == kAfterDelay ? DWORD(atoi(variant)) : 0);
    } else if (!EXPECT(Load(argv[1]), "loaded %s", argv[1])) {
        setupFailed = 1;
    } else if (strcmp(scene, "reconnect") == 0 || strcmp(scene, "worker") == 0) {
        setupFailed = ReconnectFromTheUiThread(strcmp(variant, "sendmessage") == 0, strcmp(scene, "worker") == 0);
    } else if (strcmp(scene, "reused-id") == 0) {
        setupFailed = DisconnectAfterAReusedId();
    } else {
        printf("%s: unknown scene %s\n", kProgram, scene);
        return 2;
    }
    int code = ExpectSummary(kProgram);
    return setupFailed ? 1 : code;
}
