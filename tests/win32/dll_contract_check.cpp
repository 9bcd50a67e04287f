// The real DLL as the host uses it: the greeting and cookie, the two records,
// and Connect/Disconnect with no handset present (Wine presents only its own
// mouse and keyboard HID devices).
#include "tests/support/win32/check.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "plugin/exports/phone.h"

namespace {

// The callbacks can run on the plug-in's comm thread while RunChecks is reading, so the three
// vectors and the cookie count change only under this lock.
CRITICAL_SECTION linesLock;
std::vector<std::string> lines;
// Kept in step with lines: index i in all three vectors describes the same log call.
std::vector<DWORD> lineThreads;
std::vector<DWORD> lineTimes;
int wrongCookies = 0;
char cookieTarget;
// Only the address matters. It is a value no other object shares, so a callback that brings
// anything else is counted as wrong.
void* const kCookie = &cookieTarget;

int PHONE_CALL OnLog(void* cookie, const char* line)
{
    EnterCriticalSection(&linesLock);
    if (cookie != kCookie)
        ++wrongCookies;
    lines.push_back(line ? line : "(null)");
    lineThreads.push_back(GetCurrentThreadId());
    lineTimes.push_back(GetTickCount());
    LeaveCriticalSection(&linesLock);
    return 0;
}

// This callback type carries no cookie, so there is nothing to verify here.
void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void* cookie, int, int)
{
    EnterCriticalSection(&linesLock);
    if (cookie != kCookie)
        ++wrongCookies;
    LeaveCriticalSection(&linesLock);
    return 0;
}

size_t LineCount()
{
    EnterCriticalSection(&linesLock);
    size_t n = lines.size();
    LeaveCriticalSection(&linesLock);
    return n;
}

// Empties the three vectors together so their indexes stay matched. wrongCookies is kept, because
// its check at the end covers the whole run.
void ClearLines()
{
    EnterCriticalSection(&linesLock);
    lines.clear();
    lineThreads.clear();
    lineTimes.clear();
    LeaveCriticalSection(&linesLock);
}

// The step through void* avoids the compiler's warning about casting between unlike function
// types. A missing export comes back null, which RunChecks tests before calling anything.
template <class T> T Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Follows a host's life with the DLL: load, resolve, register, query, connect, disconnect, connect
// again, unload. A failed load or a missing export ends the run, since the later steps call
// through these pointers untested.
void RunChecks(const char* dll)
{
    // Must come before SetCallbacks, whose greeting already enters the lock through OnLog.
    InitializeCriticalSection(&linesLock);
    HMODULE module = LoadLibraryA(dll);
    if (!CHECK(module != nullptr, "LoadLibrary %s", dll))
        return;

    // GetProcAddress knows no types, so these signatures and the PHONE_CALL convention must match
    // the exports exactly, or arguments and stack go wrong at the call.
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
    if (!CHECK(setCallbacks && description && capabilities && connect && disconnect && ring && registration &&
                   callState,
               "exports resolve"))
        return;

    // Before SetCallbacks nothing may reach anybody, and nothing may fail.
    CHECK(disconnect() == 0, "Disconnect before any Connect returns 0");

    setCallbacks(kCookie, OnLog, OnConnect, OnKey);
    CHECK(LineCount() == 1, "SetCallbacks makes exactly one log call before it returns");
    if (LineCount() == 1) {
        CHECK(lines[0] == "Phone DLL for Philips VOIP 1511B/10 loaded\n", "greeting text: %s", lines[0].c_str());
        CHECK(lineThreads[0] == GetCurrentThreadId(), "greeting on the calling thread");
    }

    // The start values differ from the expected 1 and 0, so a field left unwritten shows up. The
    // third element is a guard: 77 must survive, or the export wrote past its two fields.
    int32_t record[3] = {55, 66, 77};
    description(reinterpret_cast<PhoneInterfaceDescription*>(record));
    CHECK(record[0] == 1 && record[1] == 0 && record[2] == 77, "interface description %d %d, beyond untouched %d",
          int(record[0]), int(record[1]), int(record[2]));
    PhoneCapabilities* caps1 = nullptr;
    PhoneCapabilities* caps2 = nullptr;
    capabilities(&caps1);
    capabilities(&caps2);
    CHECK(caps1 && caps1 == caps2, "capabilities: the same address twice");
    CHECK(caps1 && caps1->word == 0, "capabilities word reads 0");

    // The state exports return 0 whatever the comm thread does.
    CHECK(registration(1) == 0 && callState(1, "x") == 0 && ring(0) == 0, "state exports return 0");

    // Drops the greeting and whatever the state exports logged, so that index 0 is the first line
    // after Connect.
    ClearLines();
    DWORD t0 = GetTickCount();
    CHECK(connect() == 0, "Connect returns 0");
    // Waits at most 200 times 10 ms, about 2 s, and stops as soon as two lines are there.
    // Promptness is judged below from the recorded times, not from this loop.
    for (int i = 0; i < 200 && LineCount() < 2; ++i)
        Sleep(10);
    EnterCriticalSection(&linesLock);
    std::vector<std::string> seen = lines;
    std::vector<DWORD> times = lineTimes;
    LeaveCriticalSection(&linesLock);
    CHECK(seen.size() >= 2, "two lines after Connect (%u)", unsigned(seen.size()));
    if (seen.size() >= 2) {
        CHECK(seen[0] == "Running Philips VOIP1511 comm thread\n", "start line: %s", seen[0].c_str());
        CHECK(seen[1] == "Error opening Philips VOIP1511: Device not found\n", "no handset: %s", seen[1].c_str());
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        CHECK(times[1] - t0 < 500, "the first attempt comes at once (%lu ms)", times[1] - t0);
        CHECK(lineThreads[0] != GetCurrentThreadId(), "log lines come from the comm thread");
    }
    Sleep(120);
    DWORD d0 = GetTickCount();
    CHECK(disconnect() == 0, "Disconnect returns 0");
    DWORD took = GetTickCount() - d0;
    // One tick of 50 ms, the 50 ms poll, and the timer's granularity.
    CHECK(took <= 150, "Disconnect returns within a tick (%lu ms)", took);
    // Counted once Disconnect is back, so a line from a thread still running would change the
    // count during the next 300 ms.
    size_t after = LineCount();
    Sleep(300);
    CHECK(LineCount() == after, "nothing logged after Disconnect returned");

    // Connect again: a fresh thread, attempt at once.
    ClearLines();
    // SetCallbacks is not called again, so the lines awaited here also show that the callbacks
    // outlast a Disconnect.
    connect();
    for (int i = 0; i < 200 && LineCount() < 2; ++i)
        Sleep(10);
    CHECK(LineCount() >= 2, "a second Connect starts a new thread");
    // Has to come before the read of wrongCookies, which takes no lock, and before the DLL is
    // unloaded.
    disconnect();
    CHECK(wrongCookies == 0, "every callback carried the cookie");

    // Disconnect joined the thread, so unloading now is safe.
    CHECK(FreeLibrary(module) != 0, "FreeLibrary");
}

} // namespace

const CheckProgram checkProgram = {"dll_contract_check", "PLUGIN.dll", false, RunChecks};
