// The real DLL as the host uses it: the greeting and cookie, the two records,
// and Connect/Disconnect with no handset present (Wine presents only its own
// mouse and keyboard HID devices).
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "plugin/exports/phone.h"

namespace {

// Shared by the test's own thread and the thread the plug-in logs from. It covers the vectors
// below and wrongCookies.
CRITICAL_SECTION linesLock;
std::vector<std::string> lines;
std::vector<DWORD> lineThreads;
std::vector<DWORD> lineTimes;
int wrongCookies = 0;
char cookieTarget;
void* const kCookie = &cookieTarget;

// Text, thread and time are stored under one hold of the lock, so whoever sees a new line count
// also finds the matching entries in the other two vectors.
int PHONE_CALL OnLog(void* cookie, const char* line)
{
    EnterCriticalSection(&linesLock);
    if (cookie != kCookie)
        ++wrongCookies;
    // Building a std::string from a null pointer is undefined, so a null line is stored as
    // "(null)", which then fails the text comparisons.
    lines.push_back(line ? line : "(null)");
    lineThreads.push_back(GetCurrentThreadId());
    // Taken from the same millisecond clock as t0 in RunChecks, so the two can be subtracted.
    lineTimes.push_back(GetTickCount());
    LeaveCriticalSection(&linesLock);
    return 0;
}

void PHONE_CALL OnConnect(void) {}

// The key arguments are ignored, as no handset is expected here. Only the cookie is checked.
int PHONE_CALL OnKey(void* cookie, int, int)
{
    EnterCriticalSection(&linesLock);
    if (cookie != kCookie)
        ++wrongCookies;
    LeaveCriticalSection(&linesLock);
    return 0;
}

// Takes the lock because a push_back on another thread may be moving the vector at that moment.
// The result is a snapshot and can be out of date once returned.
size_t LineCount()
{
    EnterCriticalSection(&linesLock);
    size_t n = lines.size();
    LeaveCriticalSection(&linesLock);
    return n;
}

void ClearLines()
{
    EnterCriticalSection(&linesLock);
    lines.clear();
    lineThreads.clear();
    lineTimes.clear();
    LeaveCriticalSection(&linesLock);
}

template <class T> T Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The order matters: each stage builds on the state left by the one before, from the greeting
// through two Connect and Disconnect rounds to the unload. The early returns guard the calls
// through module and the export pointers.
void RunChecks(const char* dll)
{
    InitializeCriticalSection(&linesLock);
    HMODULE module = LoadLibraryA(dll);
    if (!EXPECT(module != nullptr, "LoadLibrary %s", dll))
        return;

    typedef void(PHONE_CALL * SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
    typedef void(PHONE_CALL * DescriptionFn)(PhoneInterfaceDescription*);
    typedef void(PHONE_CALL * CapabilitiesFn)(PhoneCapabilities**);
    typedef int(PHONE_CALL * NoArgFn)(void);
    typedef int(PHONE_CALL * IntFn)(int);
    typedef int(PHONE_CALL * CallStateFn)(int, const char*);
    SetCallbacksFn setCallbacks = Resolve<SetCallbacksFn>(module, "SetCallbacks");
    DescriptionFn description = Resolve<DescriptionFn>(module, "GetPhoneInterfaceDescription");
    CapabilitiesFn capabilities = Resolve<CapabilitiesFn>(module, "GetPhoneCapabilities");
    NoArgFn connect = Resolve<NoArgFn>(module, "Connect");
    NoArgFn disconnect = Resolve<NoArgFn>(module, "Disconnect");
    IntFn ring = Resolve<IntFn>(module, "Ring");
    IntFn registration = Resolve<IntFn>(module, "SetRegistrationState");
    CallStateFn callState = Resolve<CallStateFn>(module, "SetCallState");
    // All eight are tested at once, as every one of them is called below without a further null
    // test.
    if (!EXPECT(setCallbacks && description && capabilities && connect && disconnect && ring && registration &&
                    callState,
                "exports resolve"))
        return;

    // Before SetCallbacks nothing may reach anybody, and nothing may fail.
    EXPECT(disconnect() == 0, "Disconnect before any Connect returns 0");

    setCallbacks(kCookie, OnLog, OnConnect, OnKey);
    EXPECT(LineCount() == 1, "SetCallbacks makes exactly one log call before it returns");
    // Keeps lines[0] and lineThreads[0] from being read out of an empty vector when no greeting
    // came.
    if (LineCount() == 1) {
        EXPECT(lines[0] == "Phone DLL for Philips VOIP 1511B/10 loaded\n", "greeting text: %s", lines[0].c_str());
        EXPECT(lineThreads[0] == GetCurrentThreadId(), "greeting on the calling thread");
    }

    int32_t record[3] = {55, 66, 77};
    description(reinterpret_cast<PhoneInterfaceDescription*>(record));
    EXPECT(record[0] == 1 && record[1] == 0 && record[2] == 77, "interface description %d %d, beyond untouched %d",
           int(record[0]), int(record[1]), int(record[2]));
    // Both start as null, so an export that stores nothing fails the checks instead of passing
    // with two equal leftovers.
    PhoneCapabilities* caps1 = nullptr;
    PhoneCapabilities* caps2 = nullptr;
    capabilities(&caps1);
    capabilities(&caps2);
    EXPECT(caps1 && caps1 == caps2, "capabilities: the same address twice");
    EXPECT(caps1 && caps1->word == 0, "capabilities word reads 0");

    // The state exports return 0 whatever the comm thread does.
    EXPECT(registration(1) == 0 && callState(1, "x") == 0 && ring(0) == 0, "state exports return 0");

    ClearLines();
    // Read before Connect is called, so the time measured to the second line includes whatever
    // Connect itself takes.
    DWORD t0 = GetTickCount();
    EXPECT(connect() == 0, "Connect returns 0");
    for (int i = 0; i < 200 && LineCount() < 2; ++i)
        Sleep(10);
    // The comm thread is still running and may log more, so the checks below work on copies of the
    // texts and times made under the lock.
    EnterCriticalSection(&linesLock);
    std::vector<std::string> seen = lines;
    std::vector<DWORD> times = lineTimes;
    LeaveCriticalSection(&linesLock);
    EXPECT(seen.size() >= 2, "two lines after Connect (%u)", unsigned(seen.size()));
    // With fewer than two lines, index 1 would lie outside both copies.
    if (seen.size() >= 2) {
        EXPECT(seen[0] == "Running Philips VOIP1511 comm thread\n", "start line: %s", seen[0].c_str());
        EXPECT(seen[1] == "Error opening Philips VOIP1511: Device not found\n", "no handset: %s", seen[1].c_str());
        EXPECT(times[1] - t0 < 500, "the first attempt comes at once (%lu ms)", times[1] - t0);
        EXPECT(lineThreads[0] != GetCurrentThreadId(), "log lines come from the comm thread");
    }
    // Lets the comm thread run on past its failed first attempt, so that Disconnect is timed
    // against a thread already under way.
    Sleep(120);
    DWORD d0 = GetTickCount();
    EXPECT(disconnect() == 0, "Disconnect returns 0");
    // For example, 1000 before and 1060 after give 60 ms, within the limit. GetTickCount moves in
    // steps of some 10 to 16 ms, so the figure can be off by about one step.
    DWORD took = GetTickCount() - d0;
    // One tick of 50 ms, the 50 ms poll, and the timer's granularity.
    EXPECT(took <= 150, "Disconnect returns within a tick (%lu ms)", took);
    // Taken after the return, so lines logged while Disconnect was stopping the thread are
    // allowed. Only later ones fail the check.
    size_t after = LineCount();
    Sleep(300);
    EXPECT(LineCount() == after, "nothing logged after Disconnect returned");

    // Connect again: a fresh thread, attempt at once.
    ClearLines();
    connect();
    // The same wait of about 2 s at most. The lines were cleared just before Connect, so two of
    // them can only come from the second round.
    for (int i = 0; i < 200 && LineCount() < 2; ++i)
        Sleep(10);
    EXPECT(LineCount() >= 2, "a second Connect starts a new thread");
    // Ends the second round first: after it wrongCookies can be read without the lock, and no
    // plug-in thread is left running in code about to be unmapped.
    disconnect();
    EXPECT(wrongCookies == 0, "every callback carried the cookie");

    // Disconnect joined the thread, so unloading now is safe.
    EXPECT(FreeLibrary(module) != 0, "FreeLibrary");
}

} // namespace

const TestProgram testProgram = {"dll_contract_test", "PLUGIN.dll", false, RunChecks};
