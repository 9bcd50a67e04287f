// The host side of both end-to-end benches: the unmodified plug-in DLL,
// loaded from a copy in a folder of its own (so that its settings file is the
// test's), its exports, and the log lines and key events it calls back with,
// each stamped on the bench's clock.
//
// The bench that includes this defines the three functions declared first.
#pragma once

#include "tests/support/win32/check.h"

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "plugin/phone.h"

// The bench's clock, in milliseconds.
inline double NowMs();

// Checks that the plug-in's setupapi.dll and hid.dll are the ones the bench
// plays through.
inline bool BenchDllsInUse();

// Leaves nothing of the bench behind for the next program.
inline void BenchCleanUp();

struct LogLine {
    double timeMs;
    std::string text; // without the line feed
};

struct KeyEvent {
    double timeMs;
    int key;
    int state;
};

// Polls cond every millisecond for up to timeoutMs.
template <class Cond> bool WaitFor(Cond cond, double timeoutMs)
{
    double end = NowMs() + timeoutMs;
    for (;;) {
        if (cond())
            return true;
        if (NowMs() > end)
            return false;
        Sleep(1);
    }
}

namespace bench_detail {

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

inline std::vector<LogLine>& Lines()
{
    static std::vector<LogLine> lines;
    return lines;
}

inline std::vector<KeyEvent>& Keys()
{
    static std::vector<KeyEvent> keys;
    return keys;
}

inline int& WrongCookies()
{
    static int count = 0;
    return count;
}

inline char* Cookie()
{
    static char target;
    return &target;
}

inline int PHONE_CALL OnLog(void* cookie, const char* line)
{
    double now = NowMs();
    std::string text = line ? line : "(null)";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    EnterCriticalSection(&Lock());
    if (cookie != Cookie())
        ++WrongCookies();
    Lines().push_back({now, text});
    LeaveCriticalSection(&Lock());
    return 0;
}

inline void PHONE_CALL OnConnect(void) {}

inline int PHONE_CALL OnKey(void* cookie, int key, int state)
{
    double now = NowMs();
    EnterCriticalSection(&Lock());
    if (cookie != Cookie())
        ++WrongCookies();
    Keys().push_back({now, key, state});
    LeaveCriticalSection(&Lock());
    return 0;
}

template <class T> T Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace bench_detail

class Bench {
public:
    typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
    typedef int(PHONE_CALL* NoArgFn)(void);
    typedef int(PHONE_CALL* IntFn)(int);
    typedef int(PHONE_CALL* CallStateFn)(int, const char*);
    typedef int(PHONE_CALL* SettingsFn)(PhoneSettings*);

    NoArgFn Connect = nullptr;
    NoArgFn Disconnect = nullptr;
    IntFn Ring = nullptr;
    CallStateFn SetCallState = nullptr;
    SettingsFn GetPhoneSettings = nullptr;

    // Copies the DLL into a fresh folder, loads it, hands it the callbacks and
    // checks that the plug-in's setupapi.dll and hid.dll are the bench's.
    bool Start(const char* dll)
    {
        bench_detail::Lock();
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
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
        Ring = Resolve<IntFn>(module, "Ring");
        SetCallState = Resolve<CallStateFn>(module, "SetCallState");
        GetPhoneSettings = Resolve<SettingsFn>(module, "GetPhoneSettings");
        if (!CHECK(setCallbacks && Connect && Disconnect && Ring && SetCallState && GetPhoneSettings,
                   "the exports resolve"))
            return false;
        setCallbacks(bench_detail::Cookie(), bench_detail::OnLog, bench_detail::OnConnect, bench_detail::OnKey);
        return BenchDllsInUse();
    }

    // Disconnects if needed, unloads the DLL and removes its folder.
    void Finish()
    {
        if (connected)
            Stop();
        if (module)
            FreeLibrary(module);
        module = nullptr;
        BenchCleanUp();
        DeleteFileA(SettingsPath().c_str());
        DeleteFileA(dllCopy.c_str());
        RemoveDirectoryA(folder.c_str());
        EnterCriticalSection(&bench_detail::Lock());
        int wrong = bench_detail::WrongCookies();
        LeaveCriticalSection(&bench_detail::Lock());
        CHECK(wrong == 0, "every callback carried the cookie (%d did not)", wrong);
    }

    // The settings file beside the DLL copy.
    std::string SettingsPath() const { return folder + "\\voip1511.cfg"; }

    // Connect, and wait for the comm thread's first open to succeed.
    bool StartConnected(double timeoutMs = 2000)
    {
        size_t from = LineCount();
        Connect();
        connected = true;
        return CHECK(WaitLine("Philips VOIP1511 connected", from, timeoutMs) >= 0,
                     "the handset is opened after Connect");
    }

    // Disconnect; returns how long it took.
    double Stop()
    {
        double start = NowMs();
        Disconnect();
        connected = false;
        return NowMs() - start;
    }

    size_t LineCount() const
    {
        EnterCriticalSection(&bench_detail::Lock());
        size_t n = bench_detail::Lines().size();
        LeaveCriticalSection(&bench_detail::Lock());
        return n;
    }

    LogLine Line(size_t index) const
    {
        EnterCriticalSection(&bench_detail::Lock());
        LogLine line = index < bench_detail::Lines().size() ? bench_detail::Lines()[index] : LogLine{0, ""};
        LeaveCriticalSection(&bench_detail::Lock());
        return line;
    }

    // The index of the first line at or after from whose text starts with
    // prefix (the whole text when exact), or -1 after timeoutMs.
    long WaitLine(const std::string& prefix, size_t from, double timeoutMs, bool exact = true) const
    {
        long found = -1;
        WaitFor(
            [&] {
                found = FindLine(prefix, from, LineCount(), exact);
                return found >= 0;
            },
            timeoutMs);
        return found;
    }

    long FindLine(const std::string& prefix, size_t from, size_t to, bool exact = true) const
    {
        for (size_t i = from; i < to && i < LineCount(); ++i) {
            std::string text = Line(i).text;
            if (exact ? text == prefix : text.compare(0, prefix.size(), prefix) == 0)
                return long(i);
        }
        return -1;
    }

    size_t KeyCount() const
    {
        EnterCriticalSection(&bench_detail::Lock());
        size_t n = bench_detail::Keys().size();
        LeaveCriticalSection(&bench_detail::Lock());
        return n;
    }

    KeyEvent Key(size_t index) const
    {
        EnterCriticalSection(&bench_detail::Lock());
        KeyEvent key = index < bench_detail::Keys().size() ? bench_detail::Keys()[index] : KeyEvent{0, -1, -1};
        LeaveCriticalSection(&bench_detail::Lock());
        return key;
    }

    bool WaitKeys(size_t count, double timeoutMs) const
    {
        return WaitFor([&] { return KeyCount() >= count; }, timeoutMs);
    }

    // Prints the log lines from index from on, for a failure's context.
    void DumpLines(size_t from) const
    {
        for (size_t i = from; i < LineCount(); ++i) {
            LogLine line = Line(i);
            printf("        [%9.1f] %s\n", line.timeMs, line.text.c_str());
        }
    }

private:
    HMODULE module = nullptr;
    std::string folder;
    std::string dllCopy;
    bool connected = false;
};
