// The pipe bench, for the one case the virtual handset driver cannot give
// (see e2e_refusing_open.cpp): the unmodified plug-in DLL, loaded from a copy
// in a folder of its own (so that its settings file is the test's), plays
// against the handset emulator through our setupapi.dll and hid.dll.
#pragma once

#include "tests/win32/check.h"

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "plugin/phone.h"
#include "simhandset/win32/handset_emulator.h"

// Polls cond every millisecond for up to timeoutMs.
template <class Cond>
bool WaitFor(Cond cond, ULONGLONG timeoutMs)
{
    // The condition is tested before the clock, so it runs at least once even with a timeout of 0,
    // and false comes back only after a test that failed. The deadline is checked between calls
    // only: a slow cond can overrun it.
    ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (cond())
            return true;
        if (GetTickCount64() > end)
            return false;
        Sleep(1);
    }
}

// A snapshot taken at the call; code that waits for a count to change has to call this anew inside
// WaitFor's condition.
inline HandsetEmuPipeStats PipeStats(int which)
{
    HandsetEmuPipeStats s;
    HandsetEmuGetPipeStats(which, &s);
    return s;
}

namespace bench_detail {

// One critical section guards Lines() and WrongCookies(), which the plug-in's callbacks may change
// from its own thread while the test reads them. The function-local static sets it up once, on the
// first call; Start makes that call before any callback is handed over.
inline CRITICAL_SECTION& Lock()
{
    static CRITICAL_SECTION section;
    static bool ready = [] {
        InitializeCriticalSection(&section);
        return true;
    }();
    (void)ready;
    return section;
}

inline std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline int& WrongCookies()
{
    static int count = 0;
    return count;
}

// Only the address matters: it is the value given to SetCallbacks, and OnLog and OnKey compare
// what they get with it. The char itself is never read.
inline char* Cookie()
{
    static char target;
    return &target;
}

inline int PHONE_CALL OnLog(void* cookie, const char* line)
{
    // The text is copied and trimmed before the lock is taken. One trailing newline goes, because
    // FindLine compares whole lines: "abc\n" is stored as "abc".
    std::string text = line ? line : "(null)";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    EnterCriticalSection(&Lock());
    if (cookie != Cookie())
        ++WrongCookies();
    Lines().push_back(text);
    LeaveCriticalSection(&Lock());
    return 0;
}

// This callback gets no cookie, so Finish's cookie count covers log lines and keys only.
inline void PHONE_CALL OnConnect(void) {}

inline int PHONE_CALL OnKey(void* cookie, int, int)
{
    EnterCriticalSection(&Lock());
    if (cookie != Cookie())
        ++WrongCookies();
    LeaveCriticalSection(&Lock());
    return 0;
}

template <class T>
T Resolve(HMODULE module, const char* name)
{
    // The step through void* avoids a direct cast between unrelated function pointer types, which
    // some compilers warn about. A name that is not exported gives null, which callers must test.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace bench_detail

// Drives one loaded copy of the DLL: Start first, then StartConnected and Stop as often as needed,
// then Finish. The collected lines are shared by the whole process and never cleared, so callers
// note LineCount() before an action and search from there.
class Bench {
public:
    typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
    typedef int(PHONE_CALL* NoArgFn)(void);

    // Null until Start has resolved them. Calling Connect directly leaves the connected flag
    // alone, so such a caller must call Stop itself; Finish would not.
    NoArgFn Connect = nullptr;
    NoArgFn Disconnect = nullptr;

    // Copies the DLL into a fresh folder, loads it, hands it the callbacks and
    // checks that the plug-in's setupapi.dll and hid.dll are our doubles.
    bool Start(const char* dll)
    {
        bench_detail::Lock();
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The process ID keeps test programs that run at the same time out of each other's
        // folders. A folder left by an earlier process with the same ID does no harm:
        // CreateDirectoryA's result is ignored and the copy overwrites an old DLL.
        folder = std::string(temp) + "voip1511-e2e-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
        dllCopy = folder + "\\voip1511.dll";
        if (!CHECK(CopyFileA(dll, dllCopy.c_str(), FALSE) != 0, "copied the product DLL to %s", dllCopy.c_str()))
            return false;
        module = LoadLibraryA(dllCopy.c_str());
        if (!CHECK(module != nullptr, "LoadLibrary %s", dllCopy.c_str()))
            return false;
        using bench_detail::Resolve;
        SetCallbacksFn setCallbacks = Resolve<SetCallbacksFn>(module, "SetCallbacks");
        Connect = Resolve<NoArgFn>(module, "Connect");
        Disconnect = Resolve<NoArgFn>(module, "Disconnect");
        if (!CHECK(setCallbacks && Connect && Disconnect, "the exports resolve"))
            return false;
        // The callbacks go in before any Connect, so that the first log lines are caught too.
        setCallbacks(bench_detail::Cookie(), bench_detail::OnLog, bench_detail::OnConnect, bench_detail::OnKey);
        return DoublesInUse();
    }

    // Disconnects if needed, unloads the DLL and removes its folder.
    void Finish()
    {
        // The order matters: Disconnect while the code is still loaded, then unload, since Windows
        // does not delete a DLL that is in use, then empty the folder, since RemoveDirectoryA
        // takes only an empty one.
        if (connected)
            Stop();
        if (module)
            FreeLibrary(module);
        module = nullptr;
        DeleteFileA((folder + "\\voip1511.cfg").c_str());
        DeleteFileA(dllCopy.c_str());
        RemoveDirectoryA(folder.c_str());
        EnterCriticalSection(&bench_detail::Lock());
        int wrong = bench_detail::WrongCookies();
        LeaveCriticalSection(&bench_detail::Lock());
        CHECK(wrong == 0, "every callback carried the cookie (%d did not)", wrong);
    }

    // Connect, and wait for the comm thread's first open to succeed.
    bool StartConnected(ULONGLONG timeoutMs = 2000)
    {
        // Noted before Connect, so that a line from an earlier connection does not count and a
        // quick new one is not missed.
        size_t from = LineCount();
        Connect();
        // Set before the wait, so that Finish still disconnects when the handset never opens.
        connected = true;
        return CHECK(WaitLine("Philips VOIP1511 connected", from, timeoutMs) >= 0, "the handset is opened after Connect");
    }

    void Stop()
    {
        Disconnect();
        connected = false;
    }

    size_t LineCount() const
    {
        EnterCriticalSection(&bench_detail::Lock());
        size_t n = bench_detail::Lines().size();
        LeaveCriticalSection(&bench_detail::Lock());
        return n;
    }

    // Returns a copy, since another thread's log line may reallocate the vector once the lock is
    // released. An index past the end gives an empty string.
    std::string Line(size_t index) const
    {
        EnterCriticalSection(&bench_detail::Lock());
        std::string line = index < bench_detail::Lines().size() ? bench_detail::Lines()[index] : std::string();
        LeaveCriticalSection(&bench_detail::Lock());
        return line;
    }

    // The index of the first line at or after from that reads text, or -1
    // after timeoutMs.
    long WaitLine(const std::string& text, size_t from, ULONGLONG timeoutMs) const
    {
        long found = -1;
        WaitFor(
            [&] {
                // Each poll searches again from the same start up to the current count, so lines
                // logged during the wait are seen.
                found = FindLine(text, from, LineCount());
                return found >= 0;
            },
            timeoutMs);
        return found;
    }

    long FindLine(const std::string& text, size_t from, size_t to) const
    {
        for (size_t i = from; i < to && i < LineCount(); ++i)
            if (Line(i) == text)
                return long(i);
        return -1;
    }

private:
    // Makes one call into each DLL and expects the emulator's two counters to rise by exactly one.
    // The system's own DLLs would leave them unchanged.
    bool DoublesInUse()
    {
        int enumerations = 0, identifications = 0;
        HandsetEmuGetDoubleCalls(&enumerations, &identifications);
        // Through the very entries the plug-in's imports are bound to.
        typedef HANDLE(WINAPI * ClassDevsFn)(const GUID*, const char*, HWND, DWORD);
        typedef BOOL(WINAPI * DestroyFn)(HANDLE);
        typedef BOOLEAN(WINAPI * AttributesFn)(HANDLE, void*);
        // GetModuleHandleA finds only what is already loaded, here through the plug-in's imports;
        // it loads nothing and takes no reference that would have to be released.
        HMODULE setupapi = GetModuleHandleA("setupapi.dll");
        HMODULE hid = GetModuleHandleA("hid.dll");
        using bench_detail::Resolve;
        ClassDevsFn classDevs = setupapi ? Resolve<ClassDevsFn>(setupapi, "SetupDiGetClassDevsA") : nullptr;
        DestroyFn destroy = setupapi ? Resolve<DestroyFn>(setupapi, "SetupDiDestroyDeviceInfoList") : nullptr;
        AttributesFn attributes = hid ? Resolve<AttributesFn>(hid, "HidD_GetAttributes") : nullptr;
        if (!CHECK(classDevs && destroy && attributes, "the plug-in's setupapi.dll and hid.dll are loaded"))
            return false;
        const GUID hidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
        destroy(classDevs(&hidClass, nullptr, nullptr, 0x12));
        // Stands for a HIDD_ATTRIBUTES: a 4-byte Size and three 2-byte fields, 10 bytes padded to
        // 12. The 12 in the lowest byte reads as Size 12 on a little-endian machine.
        unsigned char record[12] = {12};
        // No device is needed, as only the arrival of the call counts; the result is ignored.
        attributes(INVALID_HANDLE_VALUE, record);
        int enumerationsAfter = 0, identificationsAfter = 0;
        HandsetEmuGetDoubleCalls(&enumerationsAfter, &identificationsAfter);
        return CHECK(enumerationsAfter == enumerations + 1 && identificationsAfter == identifications + 1,
                     "they are the test doubles (the emulator saw the calls)");
    }

    HMODULE module = nullptr;
    std::string folder;
    std::string dllCopy;
    bool connected = false;
};
