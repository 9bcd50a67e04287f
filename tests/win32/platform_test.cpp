// Exercises the Win32 platform layer directly: threads, the lock, local time,
// the module path of addresses in the program and in a DLL, and the HID layer's
// system side: interface enumeration, events and overlapped I/O, the latter
// on named pipes since no HID device is present, and the two rules of the
// UTF-8 pair.
#include "tests/support/win32/expect.h"
#include "tests/support/win32/handles.h"

#include "platform/hid.h"
#include "platform/local_time.h"
#include "platform/lock.h"
#include "platform/module_path.h"
#include "platform/thread.h"
#include "platform/win32/utf8.h"

#include <windows.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// ---- threads

struct ThreadProbe {
    // Both flags are set with InterlockedExchange by the probe's own thread and read as plain
    // volatile values by the checking thread, which may poll them in a loop. Each goes from 0 to 1
    // once and is not reset, so every started thread gets a fresh probe.
    volatile LONG started;
    volatile LONG finished;
    // Stored before started is raised, so whoever has seen started nonzero may use this ID. The
    // check that ends a thread from outside relies on that order.
    DWORD threadId;
};

// Leaves a window of about 200 ms between started and finished, and the callers' limits are built
// around it: a join must take at least 150 ms, a release must return within 100 ms with finished
// still 0, and the thread ended from outside must be caught inside it. Changing the sleep means
// changing those limits too.
unsigned long PLATFORM_THREAD_CALL SlowThread(void* parameter)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(parameter);
    probe->threadId = GetCurrentThreadId();
    InterlockedExchange(&probe->started, 1);
    PlatformSleepMs(200);
    InterlockedExchange(&probe->finished, 1);
    return 0;
}

void CheckThreads()
{
    printf("threads:\n");
    ThreadProbe probe = {0, 0, 0};
    DWORD start = GetTickCount();
    PlatformThread thread = PlatformThreadStart(SlowThread, &probe);
    if (!EXPECT(thread != NULL, "PlatformThreadStart gives a handle"))
        return;
    PlatformThreadJoin(thread);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x000000B8 it
    // gives 0xC8, which is 200 ms.
    DWORD elapsed = GetTickCount() - start;
    EXPECT(probe.started && probe.finished, "PlatformThreadJoin returns after the thread's function has returned");
    EXPECT(probe.threadId != 0 && probe.threadId != GetCurrentThreadId(), "the function ran on another thread");
    EXPECT(PlatformThreadCurrentId() == GetCurrentThreadId(), "PlatformThreadCurrentId is the system's thread ID");
    // The limit is below the 200 ms sleep because GetTickCount advances in steps of some 10 to 16
    // ms, so a full sleep can measure a little short.
    EXPECT(elapsed >= 150, "PlatformThreadJoin waited for the thread (%lu ms)", (unsigned long)elapsed);
    PlatformThreadJoin(NULL); // ignored

    // Released at once: the call does not wait, the thread runs on to its end.
    ThreadProbe released = {0, 0, 0};
    // Taken before the thread starts and after the earlier one was joined, so the later count must
    // come back to exactly this number. A handle left open by the release would show as one more.
    int handlesBefore = CountHandles();
    start = GetTickCount();
    PlatformThread other = PlatformThreadStart(SlowThread, &released);
    PlatformThreadRelease(other);
    elapsed = GetTickCount() - start;
    EXPECT(other != NULL && elapsed < 100 && !released.finished, "PlatformThreadRelease returns at once (%lu ms)",
           (unsigned long)elapsed);
    DWORD waited = 0;
    // Nothing can be joined after a release, so the probe is polled, in steps of 10 ms up to 2000.
    // The wait also keeps the probe on this stack alive while the thread still has its last write
    // to make.
    while (!released.finished && waited < 2000) {
        Sleep(10);
        waited += 10;
    }
    EXPECT(released.started && released.finished, "the released thread ran to its end");
    EXPECT(CountHandles() == handlesBefore, "and its handle is closed (%d handles, %d before)", CountHandles(),
           handlesBefore);
    PlatformThreadRelease(NULL); // ignored

    // Ended from outside while it runs, as at process exit: ended, though its
    // function never returned.
    ThreadProbe killedProbe = {0, 0, 0};
    PlatformThread killed = PlatformThreadStart(SlowThread, &killedProbe);
    if (EXPECT(killed != NULL, "started a thread to end from outside")) {
        // Waiting for started guarantees that threadId has been filled in before OpenThread uses
        // it, and that the thread is inside its sleep when it is ended.
        for (waited = 0; !killedProbe.started && waited < 2000; waited += 10)
            Sleep(10);
        EXPECT(!PlatformThreadEnded(killed), "not ended while it runs");
        // A second handle, opened by ID and separate from the PlatformThread: one right to end the
        // thread, one to wait for it. It is closed here, while the PlatformThread still has to be
        // released by its own call.
        HANDLE handle = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, killedProbe.threadId);
        TerminateThread(handle, 1);
        // TerminateThread only starts the ending and may return before the thread is gone. Without
        // this wait the next check could still find it running.
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
        // finished still being 0 shows that the function was cut off in its sleep, so the answer
        // cannot depend on the function having returned.
        EXPECT(PlatformThreadEnded(killed) && !killedProbe.finished, "a thread ended from outside has ended");
        PlatformThreadRelease(killed);
    }
    // Whether it has ended, asked of its handle, without waiting.
    ThreadProbe looked = {0, 0, 0};
    PlatformThread third = PlatformThreadStart(SlowThread, &looked);
    EXPECT(third != NULL && !PlatformThreadEnded(third), "a running thread has not ended");
    bool ended = false;
    // The assignment inside the condition keeps the last answer for the check below. The question
    // is asked before the time limit is tested, so a thread that ends during the last sleep is
    // still noticed. A null handle skips the loop and leaves ended false.
    for (waited = 0; third && !(ended = PlatformThreadEnded(third)) && waited < 2000; waited += 10)
        Sleep(10);
    EXPECT(looked.finished && ended, "once it has returned, it has ended (after %lu ms)", (unsigned long)waited);
    PlatformThreadRelease(third);
    start = GetTickCount();
    PlatformSleepMs(100);
    elapsed = GetTickCount() - start;
    // The lower limit allows for the coarse tick count, the wide upper one for a busy machine.
    EXPECT(elapsed >= 80 && elapsed < 2000, "PlatformSleepMs(100) pauses about 100 ms (%lu ms)",
           (unsigned long)elapsed);
}

// A thread sends a message to a window of this thread while it pauses: the
// serving pause handles it at once, the plain one only at the next pump.
const UINT kProbeMessage = WM_APP + 7;

// Shared through a global because the window procedure has no parameter that carries the probe. A
// servedAt of 0 means the message has not been handled yet, so both times are cleared before each
// case.
struct SendProbe {
    HWND window;
    volatile double sentAt;
    volatile double servedAt;
};
SendProbe sendProbe;

// Runs on the thread that created the window, even though the message is sent from another one.
// The system can call it only while that thread is in a call that lets sent messages in, which is
// the difference the two pauses are tested for.
LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kProbeMessage) {
        sendProbe.servedAt = double(GetTickCount());
        return 42;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The 50 ms delay puts the send well inside the 400 ms pause. SendMessageA does not return until
// the window procedure has answered, so this thread stays blocked for as long as the message is
// left unserved.
unsigned long PLATFORM_THREAD_CALL SendLater(void*)
{
    Sleep(50);
    sendProbe.sentAt = double(GetTickCount());
    SendMessageA(sendProbe.window, kProbeMessage, 0, 0);
    return 0;
}

void CheckServingPause()
{
    printf("a pause that serves sent messages:\n");
    WNDCLASSA probeClass = {};
    probeClass.lpfnWndProc = ProbeWindowProc;
    probeClass.hInstance = GetModuleHandleA(NULL);
    probeClass.lpszClassName = "platform_test_probe";
    RegisterClassA(&probeClass);
    // A message-only window is never shown and gets no broadcasts, so the probe message is what
    // matters here. It belongs to this thread, which therefore must be the one that pauses, pumps
    // and destroys it.
    sendProbe.window = CreateWindowA("platform_test_probe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (!EXPECT(sendProbe.window != NULL, "a message-only window"))
        return;
    struct Case {
        const char* name;
        void (*pause)(unsigned);
        bool serves;
    } cases[] = {
        {"PlatformSleepServingSentMessagesMs", PlatformSleepServingSentMessagesMs, true},
        {"PlatformSleepMs", PlatformSleepMs, false},
    };
    for (const Case& c : cases) {
        sendProbe.sentAt = 0;
        sendProbe.servedAt = 0;
        PlatformThread sender = PlatformThreadStart(SendLater, NULL);
        DWORD start = GetTickCount();
        c.pause(400);
        DWORD elapsed = GetTickCount() - start;
        // Read before the pump below runs, so a nonzero time can only come from the pause itself.
        bool servedInPause = sendProbe.servedAt != 0;
        EXPECT(servedInPause == c.serves && elapsed >= 380 && elapsed < 2000, "%s(400): %s, and pauses %lu ms", c.name,
               servedInPause ? "served the message sent during it" : "left the message sent during it",
               (unsigned long)elapsed);
        MSG message;
        // PeekMessageA delivers waiting sent messages by itself, before it looks for posted ones.
        // After the plain pause the first call therefore runs the window procedure and sets
        // servedAt, even if it returns false. This has to come before the join: the sender is
        // still blocked in SendMessageA, and joining it first would leave both threads waiting for
        // each other.
        while (!sendProbe.servedAt && PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        PlatformThreadJoin(sender);
    }
    DestroyWindow(sendProbe.window);
}

// ---- lock

struct LockProbe {
    PlatformLock lock;
    volatile LONG entered = 0;
    int counter = 0;
};

// Sets entered only once it owns the lock, so the flag stays 0 for as long as the checking thread
// holds it.
unsigned long PLATFORM_THREAD_CALL EnterOnce(void* parameter)
{
    LockProbe* probe = static_cast<LockProbe*>(parameter);
    PlatformLockGuard guard(probe->lock);
    InterlockedExchange(&probe->entered, 1);
    return 0;
}

unsigned long PLATFORM_THREAD_CALL CountUnderLock(void* parameter)
{
    LockProbe* probe = static_cast<LockProbe*>(parameter);
    for (int i = 0; i < 200000; ++i) {
        PlatformLockGuard guard(probe->lock);
        // The read and the write are kept apart so that a broken lock shows: if both threads read
        // 5 and each writes 6, one count is lost and the total ends below 400000.
        int value = probe->counter;
        // True for i = 0, 1024, 2048 and so on up to 199680, which is 196 times per thread. The
        // yield falls between the read and the write with the lock held, the worst moment for a
        // lock that does not exclude the other thread.
        if ((i & 1023) == 0)
            PlatformSleepMs(0); // give the other thread a chance to interleave
        probe->counter = value + 1;
    }
    return 0;
}

void CheckLock()
{
    printf("lock:\n");
    LockProbe probe;
    probe.lock.Enter();
    PlatformThread other = PlatformThreadStart(EnterOnce, &probe);
    if (!EXPECT(other != NULL, "started a second thread"))
        return;
    // Gives the second thread time to start and reach the lock. If it were looked at immediately,
    // entered would be 0 whether or not the lock holds anyone back.
    PlatformSleepMs(200);
    EXPECT(probe.entered == 0, "another thread waits while the lock is held");
    // Must come before the join, since the other thread cannot finish until it gets the lock.
    probe.lock.Leave();
    PlatformThreadJoin(other);
    EXPECT(probe.entered == 1, "it enters once the lock is left");

    // EnterOnce does not touch the counter, so it starts from 0 here and two threads of 200000
    // rounds must bring it to 400000. It is read only after both joins.
    PlatformThread a = PlatformThreadStart(CountUnderLock, &probe);
    PlatformThread b = PlatformThreadStart(CountUnderLock, &probe);
    PlatformThreadJoin(a);
    PlatformThreadJoin(b);
    EXPECT(a != NULL && b != NULL && probe.counter == 400000,
           "two threads' read-modify-write under the lock lose nothing (%d of 400000)", probe.counter);
}

// ---- local time

void CheckLocalTime()
{
    printf("local time:\n");
    for (int attempt = 0; attempt < 3; ++attempt) {
        SYSTEMTIME before;
        SYSTEMTIME after;
        // No real clock field is -1, so a field the call leaves unwritten fails the comparison.
        LocalClockTime now = {-1, -1, -1};
        GetLocalTime(&before);
        bool ok = PlatformLocalTimeNow(&now);
        GetLocalTime(&after);
        // The platform's reading lies between the two system readings. With the same minute in
        // both, its hour and minute have a single right answer, and the seconds cannot wrap: a
        // pair such as 59 and 0, which would break the range check below, is read again.
        if (before.wMinute != after.wMinute)
            continue; // a minute boundary passed between the readings; read again
        EXPECT(ok, "PlatformLocalTimeNow succeeds");
        EXPECT(now.hour == before.wHour && now.minute == before.wMinute,
               "it gives the system's local hour and minute (%02d:%02d:%02d, system %02u:%02u:%02u)", now.hour,
               now.minute, now.second, before.wHour, before.wMinute, before.wSecond);
        EXPECT(now.second >= before.wSecond && now.second <= after.wSecond, "and the second");
        return;
    }
    EXPECT(false, "read the local time within one minute");

    // Moments past the 32-bit time_t, against kernel32's own conversion of
    // the same UTC moment to local time.
    const int64_t moments[] = {
        int64_t(0x7FFFFFFF) + 1, // 2038-01-19 03:14:08 UTC, the first second a 32-bit time loses
        int64_t(2213696096),     // 2040-02-25 12:34:56 UTC
        int64_t(4102444799),     // 2099-12-31 23:59:59 UTC
    };
    for (int64_t moment : moments) {
        ULARGE_INTEGER ticks;
        ticks.QuadPart = (uint64_t(moment) + 11644473600ull) * 10000000ull; // from 1601, in 100 ns
        FILETIME utcFile = {ticks.LowPart, ticks.HighPart};
        SYSTEMTIME utc, local;
        bool converted = FileTimeToSystemTime(&utcFile, &utc) && SystemTimeToTzSpecificLocalTime(NULL, &utc, &local);
        LocalClockTime clock = {-1, -1, -1};
        bool ok = PlatformLocalTimeAt(moment, &clock);
        EXPECT(converted && ok && clock.hour == local.wHour && clock.minute == local.wMinute &&
                   clock.second == local.wSecond,
               "%04u-%02u-%02u %02u:%02u:%02u UTC shows as %02u:%02u:%02u local (gives %02d:%02d:%02d)", utc.wYear,
               utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, local.wHour, local.wMinute, local.wSecond,
               clock.hour, clock.minute, clock.second);
    }
}

// ---- module path

const int kProgramData = 1; // an address inside the program's image

// A null module stands for the program itself. The buffer is zeroed first, so a failed call gives
// an empty string.
std::string ModuleName(HMODULE module)
{
    char name[MAX_PATH + 1] = {0};
    GetModuleFileNameA(module, name, sizeof(name));
    return name;
}

void CheckModulePath()
{
    printf("module path:\n");
    std::string program = ModuleName(NULL);
    // Only looks the module up and adds no reference, so there is nothing to free. kernel32.dll is
    // loaded in every Win32 process.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    std::string kernelName = ModuleName(kernel);
    const void* kernelCode = reinterpret_cast<const void*>(GetProcAddress(kernel, "GetTickCount"));
    int onTheStack = 0;
    const void* heap = new int(0);

    struct Case {
        const char* what;
        const void* address;
        // Empty means that no module owns the address. The call must then return false and also
        // leave the path empty.
        std::string expected;
    };
    const Case cases[] = {
        {"the program's data", &kProgramData, program},
        {"the program's code", reinterpret_cast<const void*>(&CheckModulePath), program},
        {"a function in kernel32.dll", kernelCode, kernelName},
        {"a stack variable (no module)", &onTheStack, ""},
        {"heap memory (no module)", heap, ""},
        {"a null address", NULL, ""},
    };
    for (const Case& c : cases) {
        // Starts with text in it, so a failed lookup passes only if the call clears the string.
        std::string path = "left over";
        bool ok = PlatformModuleFileName(c.address, &path);
        EXPECT(ok == !c.expected.empty() && path == c.expected, "%s gives \"%s\" (gives \"%s\")", c.what,
               c.expected.c_str(), path.c_str());
    }
    // Cast back to the type it was allocated as, because deleting through a void pointer is
    // undefined.
    delete static_cast<const int*>(heap);
}

// ---- HID: class and enumeration

// The hex number after `key` ("vid_", "pid_") in an interface path, or -1.
long PathNumber(const std::string& path, const char* key)
{
    // Interface paths may spell the key in either case, so a lower-case copy is searched. The key
    // passed in must itself be lower case.
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find(key);
    if (at == std::string::npos)
        return -1;
    char* end = NULL;
    // Stops at the first character that is not a hex digit: in "vid_0471&pid_2013" the key "vid_"
    // gives 0x0471, which is 1137.
    long value = strtol(lower.c_str() + at + strlen(key), &end, 16);
    // If end has not moved there was no digit after the key. The -1 keeps that apart from a real
    // number 0.
    return end == lower.c_str() + at + strlen(key) ? -1 : value;
}

void CheckHidIdentity(const std::string& path)
{
    // A missing number is -1, which no 16-bit ID can equal, so a device that opens but whose path
    // names no IDs fails the comparison.
    long vendor = PathNumber(path, "vid_");
    long product = PathNumber(path, "pid_");
    HidHandle device = PlatformHidOpen(path.c_str(), HID_ACCESS_READ_WRITE);
    // Only noted, not counted as a failure: the system may refuse read and write access to a
    // device that is present, as it does for keyboards and mice it holds itself.
    if (device == HID_INVALID_HANDLE) {
        printf("        (could not open %s for reading and writing, error %lu)\n", path.c_str(),
               (unsigned long)GetLastError());
        return;
    }
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool identified = PlatformHidGetIds(device, &vendorId, &productId);
    EXPECT(identified && vendorId == vendor && productId == product, "device %04lx:%04lx reports ids %04x:%04x", vendor,
           product, vendorId, productId);

    const size_t kChars = 64;
    uint16_t text[kChars];
    // Filled with nonzero units so that a terminator found below must have been written by the
    // call. The size passed on is in bytes, 128 for the 64 units.
    memset(text, 0xFF, sizeof(text));
    bool named = PlatformHidGetProduct(device, text, sizeof(text));
    bool terminated = false;
    std::string ascii;
    // Bounded by the buffer, so a text without a terminator ends the loop with terminated false
    // and no read past the end. Units from 0x80 up become '?' to keep the printed line ASCII.
    for (size_t i = 0; i < kChars && !terminated; ++i) {
        terminated = text[i] == 0;
        if (!terminated)
            ascii += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    EXPECT(named && terminated, "its product string is a terminated text (\"%s\")", ascii.c_str());
    memset(text, 0xFF, sizeof(text));
    named = PlatformHidGetManufacturer(device, text, sizeof(text));
    terminated = false;
    for (size_t i = 0; i < kChars && !terminated; ++i)
        terminated = text[i] == 0;
    // A device need not have a manufacturer string, so a refusal passes; only a call that reports
    // success must have terminated the text.
    EXPECT(!named || terminated, "its manufacturer string, if any, is terminated");
    PlatformHidClose(device);

    // A query handle, which the system gives where it refuses the others,
    // tells the same identity.
    HidHandle query = PlatformHidOpen(path.c_str(), HID_ACCESS_QUERY);
    uint16_t queriedVendor = 0;
    uint16_t queriedProduct = 0;
    bool queried = query != HID_INVALID_HANDLE && PlatformHidGetIds(query, &queriedVendor, &queriedProduct);
    EXPECT(queried && queriedVendor == vendorId && queriedProduct == productId,
           "a query handle reports the same ids (%04x:%04x)", queriedVendor, queriedProduct);
    EXPECT(PlatformHidGetProduct(query, text, sizeof(text)), "and the product string");
    PlatformHidClose(query);
}

void CheckHidEnumeration()
{
    printf("HID interfaces:\n");
    // The HID interface class GUID is fixed by the system.
    const HidInterfaceClass expected = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    HidInterfaceClass cls;
    memset(&cls, 0, sizeof(cls));
    PlatformHidGetClass(&cls);
    EXPECT(memcmp(&cls, &expected, sizeof(cls)) == 0, "PlatformHidGetClass gives {%08lX-%04X-%04X-...}",
           (unsigned long)cls.data1, cls.data2, cls.data3);

    HidInterfaceSet* set = PlatformHidEnumerate(cls);
    if (!EXPECT(set != NULL, "PlatformHidEnumerate gives an interface set"))
        return;
    std::vector<std::string> paths;
    bool pathsOk = true;
    // The number of paths gathered so far is also the next index to ask for. The limit of 1000
    // stops a list that would never end, and the check on count below then fails.
    while (paths.size() < 1000 && PlatformHidHasInterface(set, static_cast<unsigned>(paths.size()))) {
        const char* path = PlatformHidInterfacePath(set, static_cast<unsigned>(paths.size()));
        printf("        interface %u: %s\n", static_cast<unsigned>(paths.size()), path != NULL ? path : "(no path)");
        pathsOk = pathsOk && path != NULL && path[0] != 0;
        // An interface without a path still gets an entry. Otherwise the size would not grow and
        // the loop would ask for the same index again.
        paths.push_back(path != NULL ? path : "");
    }
    unsigned count = static_cast<unsigned>(paths.size());
    EXPECT(count < 1000, "the interface list ends (%u present)", count);
    EXPECT(pathsOk, "every present interface has a path");
    // Indexes start at 0, so count is the first one past the end: with three interfaces it is 3.
    EXPECT(PlatformHidInterfacePath(set, count) == NULL, "no path past the end of the list");
    EXPECT(PlatformHidLastError() == ERROR_NO_MORE_ITEMS, "and the system's reason survives the clean-up (%lu)",
           (unsigned long)PlatformHidLastError());
    PlatformHidEndEnumerate(set);
    PlatformHidEndEnumerate(NULL); // ignored

    HidHandle missing = PlatformHidOpen("\\\\?\\hid#vid_0471&pid_2013#no-such-device", HID_ACCESS_READ_WRITE);
    EXPECT(missing == HID_INVALID_HANDLE, "opening a missing device gives HID_INVALID_HANDLE");
    uint32_t why = PlatformHidLastError();
    EXPECT(why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND,
           "PlatformHidLastError says it is not there (%lu)", (unsigned long)why);
    // The handle is the invalid one here, so closing must tolerate it. ClosePipe passes it too
    // when an open has failed.
    PlatformHidClose(missing);

    // The devices present (Wine has virtual ones): the identity read from an
    // open device must be the one its interface path names.
    for (const std::string& path : paths)
        CheckHidIdentity(path);
}

// ---- HID: events

void CheckHidEvents()
{
    printf("HID events:\n");
    HidHandle event = PlatformHidCreateEvent();
    if (!EXPECT(event != NULL, "PlatformHidCreateEvent gives an event"))
        return;
    EXPECT(PlatformHidWait(event, 0) == HID_WAIT_SIGNALLED, "a new event is signalled");
    // An event with automatic reset would have been cleared by the first wait, and this second one
    // would time out.
    EXPECT(PlatformHidWait(event, 0) == HID_WAIT_SIGNALLED, "it stays signalled after a wait (manual reset)");
    PlatformHidResetEvent(event);
    DWORD start = GetTickCount();
    HidWaitResult waited = PlatformHidWait(event, 100);
    DWORD elapsed = GetTickCount() - start;
    EXPECT(waited == HID_WAIT_TIMEOUT, "after a reset a wait times out");
    EXPECT(elapsed >= 80, "after its timeout (%lu ms)", (unsigned long)elapsed);
    // The platform layer's event is passed straight to the system's SetEvent, standing in for the
    // completion of an I/O request.
    SetEvent(event);
    EXPECT(PlatformHidWait(event, 0) == HID_WAIT_SIGNALLED, "a set event is signalled");
    PlatformHidCloseEvent(event);
    EXPECT(PlatformHidWait(NULL, 0) == HID_WAIT_FAILED, "waiting on no handle fails");
}

// ---- HID: overlapped I/O on a pipe

struct PipePair {
    // Both ends start out invalid so that ClosePipe can be called whichever step of the opening
    // failed.
    HANDLE server = INVALID_HANDLE_VALUE;
    HidHandle client = HID_INVALID_HANDLE;
};

PipePair OpenPipe(const char* name, HidAccess access)
{
    PipePair pair;
    // The server end must exist before the client can open the name. Only one instance is allowed,
    // so every check needs a name of its own. The 4096-byte buffers let the few bytes written here
    // wait in the pipe, so that one thread can play both ends without blocking on itself.
    pair.server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   4096, 4096, 0, NULL);
    if (pair.server != INVALID_HANDLE_VALUE)
        pair.client = PlatformHidOpen(name, access);
    return pair;
}

void ClosePipe(PipePair& pair)
{
    PlatformHidClose(pair.client);
    if (pair.server != INVALID_HANDLE_VALUE)
        CloseHandle(pair.server);
}

bool ServerWrite(HANDLE server, const void* data, DWORD size)
{
    DWORD written = 0;
    // A short write counts as a failure, since the checks compare exact byte counts.
    return WriteFile(server, data, size, &written, NULL) && written == size;
}

void CheckOverlappedRead(const std::string& name)
{
    printf("overlapped reads:\n");
    PipePair pipe = OpenPipe(name.c_str(), HID_ACCESS_READ_OVERLAPPED);
    HidHandle event = PlatformHidCreateEvent();
    HidIoRequest* request = PlatformHidNewRequest();
    if (EXPECT(pipe.client != HID_INVALID_HANDLE && event != NULL && request != NULL,
               "opened a pipe for overlapped reading, an event and a request")) {
        PlatformHidBindRequest(request, event);
        // A new event starts out signalled. Without the reset, the 50 ms wait below would succeed
        // at once, before any data had come.
        PlatformHidResetEvent(event);
        uint8_t buffer[16];
        memset(buffer, 0, sizeof(buffer));
        uint32_t count = 0;
        // From here the system may write into buffer and request at any time until the read ends.
        // Both must outlive it, which is why each pending read below is brought to its end with a
        // waiting PlatformHidResult before the block is left.
        EXPECT(PlatformHidStartRead(pipe.client, request, buffer, sizeof(buffer), &count) == HID_IO_PENDING,
               "a read with nothing to read is pending");
        // The third argument says whether to wait for completion: false only looks, true blocks
        // until the request has ended.
        EXPECT(!PlatformHidResult(pipe.client, request, false, &count), "its result is not there yet");
        EXPECT(PlatformHidWait(event, 50) == HID_WAIT_TIMEOUT, "its event is not signalled yet");

        const uint8_t report[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        EXPECT(ServerWrite(pipe.server, report, sizeof(report)), "the other end writes 8 bytes");
        EXPECT(PlatformHidWait(event, 2000) == HID_WAIT_SIGNALLED, "the event signals the completion");
        // Cleared so that the 8 must come from the result call and not from the start of the read.
        count = 0;
        bool finished = PlatformHidResult(pipe.client, request, true, &count);
        EXPECT(finished && count == sizeof(report), "the result gives 8 bytes (%u)", count);
        EXPECT(memcmp(buffer, report, sizeof(report)) == 0, "the bytes are the ones written");

        // Data already waiting: the read may complete at once or report pending.
        EXPECT(ServerWrite(pipe.server, report, 3), "the other end writes 3 bytes");
        PlatformHidBindRequest(request, event);
        count = 0;
        HidIoStart started = PlatformHidStartRead(pipe.client, request, buffer, sizeof(buffer), &count);
        // Either outcome of the start is right, so a pending read is waited for and then counted
        // as done. Both ways must end with the 3 bytes.
        if (started == HID_IO_PENDING && PlatformHidResult(pipe.client, request, true, &count))
            started = HID_IO_DONE;
        EXPECT(started == HID_IO_DONE && count == 3, "a read of waiting data gives its 3 bytes (%u)", count);

        PlatformHidBindRequest(request, event);
        // The 8 and the 3 bytes have been read, so the pipe is empty again and the read has to
        // wait.
        EXPECT(PlatformHidStartRead(pipe.client, request, buffer, sizeof(buffer), &count) == HID_IO_PENDING,
               "another read is pending");
        PlatformHidCancel(pipe.client);
        // Waits for the cancelled read to end, since cancelling only asks for it. After this the
        // system no longer uses the buffer or the request, and the request can be bound again.
        EXPECT(!PlatformHidResult(pipe.client, request, true, &count), "after cancelling, the result is a failure");

        PlatformHidBindRequest(request, event);
        // The handle was opened without write access, so the write is refused at the start and
        // never becomes pending.
        EXPECT(PlatformHidStartWrite(pipe.client, request, report, sizeof(report), &count) == HID_IO_FAILED,
               "a write on the read-only handle fails");
    }
    // Outside the block, so these also run when the setup failed and then receive null or invalid
    // values. The request is freed only after its I/O has ended.
    PlatformHidFreeRequest(request);
    PlatformHidCloseEvent(event);
    ClosePipe(pipe);
}

void CheckOverlappedWrite(const std::string& name)
{
    printf("overlapped writes:\n");
    PipePair pipe = OpenPipe(name.c_str(), HID_ACCESS_WRITE_OVERLAPPED);
    HidHandle event = PlatformHidCreateEvent();
    HidIoRequest* request = PlatformHidNewRequest();
    if (EXPECT(pipe.client != HID_INVALID_HANDLE && event != NULL && request != NULL,
               "opened a pipe for overlapped writing, an event and a request")) {
        const uint8_t report[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
        PlatformHidBindRequest(request, event);
        uint32_t count = 0;
        HidIoStart started = PlatformHidStartWrite(pipe.client, request, report, sizeof(report), &count);
        // The same folding as for reads: a pending write is waited for and then treated like one
        // that finished at once. The 5 bytes fit the pipe's buffer, so it can complete before the
        // server reads.
        if (started == HID_IO_PENDING && PlatformHidResult(pipe.client, request, true, &count))
            started = HID_IO_DONE;
        EXPECT(started == HID_IO_DONE && count == sizeof(report), "a write completes with 5 bytes (%u)", count);
        uint8_t received[16];
        DWORD read = 0;
        EXPECT(ReadFile(pipe.server, received, sizeof(received), &read, NULL) && read == sizeof(report) &&
                   memcmp(received, report, sizeof(report)) == 0,
               "the other end reads the 5 bytes");

        uint8_t buffer[8];
        PlatformHidBindRequest(request, event);
        // The mirror of the read-only case: without read access the start itself fails, and no
        // operation is left that could still write into buffer.
        EXPECT(PlatformHidStartRead(pipe.client, request, buffer, sizeof(buffer), &count) == HID_IO_FAILED,
               "a read on the write-only handle fails");
    }
    PlatformHidFreeRequest(request);
    PlatformHidCloseEvent(event);
    ClosePipe(pipe);
}

void CheckPlainAccess(const std::string& name)
{
    printf("read-write access:\n");
    PipePair pipe = OpenPipe(name.c_str(), HID_ACCESS_READ_WRITE);
    if (!EXPECT(pipe.client != HID_INVALID_HANDLE, "opened a pipe for reading and writing"))
        return;
    DWORD written = 0;
    const char text[] = "ping";
    // Passing no OVERLAPPED is right only for a handle opened without overlapped access, so this
    // also tests how the handle was opened. The size is 5: four letters and the terminating zero.
    EXPECT(WriteFile(pipe.client, text, sizeof(text), &written, NULL) && written == sizeof(text), "the handle writes");
    char received[16];
    DWORD read = 0;
    EXPECT(ReadFile(pipe.server, received, sizeof(received), &read, NULL) && read == sizeof(text),
           "the other end reads it");
    EXPECT(ServerWrite(pipe.server, text, sizeof(text)), "the other end answers");
    EXPECT(ReadFile(pipe.client, received, sizeof(received), &read, NULL) && read == sizeof(text),
           "the handle reads, without overlapped I/O");
    uint16_t vendor = 0;
    uint16_t product = 0;
    // The handle is valid and open, so the refusal comes from asking a pipe for HID attributes,
    // not from a bad handle.
    EXPECT(!PlatformHidGetIds(pipe.client, &vendor, &product), "a pipe has no HID identity");
    ClosePipe(pipe);
}

void CheckQueryAccess(const std::string& name)
{
    printf("query access:\n");
    PipePair pipe = OpenPipe(name.c_str(), HID_ACCESS_QUERY);
    if (!EXPECT(pipe.client != HID_INVALID_HANDLE, "opened a pipe with neither read nor write access"))
        return;
    DWORD written = 0;
    const char text[] = "ping";
    // The open succeeds without any data access, and the missing right shows only when the handle
    // is used.
    EXPECT(!WriteFile(pipe.client, text, sizeof(text), &written, NULL), "the handle does not write");
    EXPECT(PlatformHidLastError() == ERROR_ACCESS_DENIED, "PlatformHidLastError is the system's reason (%lu)",
           (unsigned long)PlatformHidLastError());
    ClosePipe(pipe);
}

// ---- UTF-8: the two rules

void CheckUtf8()
{
    printf("UTF-8:\n");
    struct Case {
        const char* name;
        const char* utf8;
        // The exact rule must give this same text whenever it accepts the input. wchar_t has 16
        // bits here, so the emoji U+1F4DE takes two units: less 0x10000 it is 0xF4DE, whose upper
        // bits 0x3D give 0xD83D and whose lower ten bits 0xDE give 0xDCDE.
        const wchar_t* wide; // what the showing rule gives
        bool exact;          // the exact rule takes it
    };
    const Case cases[] = {
        {"plain text", "voip1511.cfg", L"voip1511.cfg", true},
        {"Cyrillic and an emoji", "\xD0\xA2\xD0\xB5\xF0\x9F\x93\x9E", L"\x0422\x0435\xD83D\xDCDE", true},
        {"a cut sequence", "a\xD0", L"a\xFFFD", false},
        {"a stray continuation byte", "\x80z", L"\xFFFDz", false},
        {"empty", "", L"", true},
    };
    for (const Case& c : cases) {
        // Starts as junk so that a refusal passes only if it empties the output instead of leaving
        // the old text or a converted first part.
        std::wstring exact = L"junk";
        bool took = ExactWideFromUtf8(c.utf8, &exact);
        EXPECT(took == c.exact && (took ? exact == c.wide : exact.empty()), "%s: the exact rule %s it", c.name,
               c.exact ? "takes" : "refuses");
        EXPECT(WideFromUtf8(c.utf8) == c.wide, "%s: the showing rule gives the text, bad bytes as U+FFFD", c.name);
    }
    // 0xD800 is the first half of a surrogate pair and must be followed by a second half; a 'z'
    // follows, so it stands for no character. The showing rule puts U+FFFD there, which is EF BF
    // BD in UTF-8.
    const std::wstring lone = L"a\xD800z";
    std::string utf8 = "junk";
    EXPECT(!ExactUtf8FromWide(lone, &utf8) && utf8.empty(), "a lone surrogate: the exact rule refuses it");
    EXPECT(Utf8FromWide(lone) == "a\xEF\xBF\xBDz", "and the showing rule shows it as U+FFFD (\"%s\")",
           Utf8FromWide(lone).c_str());
    EXPECT(ExactUtf8FromWide(L"\x0422\xD83D\xDCDE", &utf8) && utf8 == "\xD0\xA2\xF0\x9F\x93\x9E",
           "a pair and a letter: both rules give the same UTF-8");
}

void RunChecks(const char*)
{
    CheckThreads();
    CheckServingPause();
    CheckLock();
    CheckLocalTime();
    CheckModulePath();
    CheckHidEnumeration();
    CheckHidEvents();

    // The process ID keeps runs at the same time apart, and the suffix added for each check keeps
    // the single-instance pipes from sharing a name.
    std::string pipe = "\\\\.\\pipe\\voip1511-platform-check-" + std::to_string(GetCurrentProcessId());
    CheckOverlappedRead(pipe + "-read");
    CheckOverlappedWrite(pipe + "-write");
    CheckPlainAccess(pipe + "-plain");
    CheckQueryAccess(pipe + "-query");
    CheckUtf8();
}

} // namespace

// RunChecks is reached through this record. It stands outside the unnamed namespace, but a const
// at this level is still private to its file unless an earlier declaration makes it extern.
const TestProgram testProgram = {"platform_test", nullptr, false, RunChecks};
