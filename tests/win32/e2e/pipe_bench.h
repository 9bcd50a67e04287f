// The pipe bench, for the one case the virtual handset driver cannot give
// (see e2e_refusing_open.cpp): the unmodified plug-in DLL, loaded from a copy
// in a folder of its own (so that its settings file is the test's), plays
// against the handset emulator through our setupapi.dll and hid.dll. Log
// lines and key events are stamped on the emulator's clock, so they compare
// directly with the emulator's records.
#pragma once

#include "tests/win32/check.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "plugin/phone.h"
#include "simhandset/win32/handset_emulator.h"

struct LogLine {
    double timeMs;
    std::string text; // without the line feed
};

struct KeyEvent {
    double timeMs;
    int key;
    int state;
};

struct Record {
    double timeMs;
    std::vector<uint8_t> bytes; // the record, report ID dropped; empty for a message not of 5 bytes
};

// Records in the notation of the docs: "50 97 41 4C".
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// Input report of the handset: report ID 0, then bytes 0 to 3.
inline std::vector<uint8_t> KeyReport(uint16_t code, uint8_t byte0 = 0, uint8_t byte3 = 0)
{
    return {0x00, byte0, uint8_t(code >> 8), uint8_t(code & 0xFF), byte3};
}

inline double NowMs()
{
    return HandsetEmuNowMs();
}

// Waits until the emulator's clock reads atMs; the last stretch spins.
inline void SleepUntil(double atMs)
{
    for (;;) {
        double left = atMs - NowMs();
        if (left <= 0)
            return;
        if (left > 3)
            Sleep(DWORD(left - 2));
        else
            Sleep(0);
    }
}

// Polls cond every millisecond for up to timeoutMs.
template <class Cond>
bool WaitFor(Cond cond, double timeoutMs)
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

inline int RecordCount()
{
    return HandsetEmuRecordCount();
}

inline Record GetRecord(int index)
{
    HandsetEmuRecord r = {};
    Record out = {0, {}};
    if (!HandsetEmuGetRecord(index, &r))
        return out;
    out.timeMs = r.timeMs;
    if (r.size == 5 && r.bytes[0] == 0)
        out.bytes.assign(r.bytes + 1, r.bytes + 5);
    return out;
}

inline bool IsLeadIn(const Record& r)
{
    return r.bytes == Bytes({0x10, 0x00, 0x00, 0x30});
}

inline bool IsClosing(const Record& r)
{
    return r.bytes == Bytes({0x50, 0x9E, 0x00, 0x04});
}

// The index of the first record at or after from that matches, or -1 after timeoutMs.
template <class Match>
int WaitRecord(int from, Match match, double timeoutMs)
{
    int found = -1;
    WaitFor(
        [&] {
            for (int i = from; i < RecordCount(); ++i) {
                if (match(GetRecord(i))) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

inline int WaitClosing(int from, double timeoutMs)
{
    return WaitRecord(from, IsClosing, timeoutMs);
}

inline HandsetEmuState EmuState()
{
    HandsetEmuState s;
    HandsetEmuGetState(&s);
    return s;
}

inline HandsetEmuPipeStats PipeStats(int which)
{
    HandsetEmuPipeStats s;
    HandsetEmuGetPipeStats(which, &s);
    return s;
}

// Open handles of this process: the handle values GetHandleInformation
// accepts (GetProcessHandleCount gives nothing useful under Wine).
inline int CountHandles()
{
    int count = 0;
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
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

template <class T>
T Resolve(HMODULE module, const char* name)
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
    // checks that the plug-in's setupapi.dll and hid.dll are our doubles.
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
        return DoublesInUse();
    }

    // Disconnects if needed, unloads the DLL and removes its folder.
    void Finish()
    {
        if (connected)
            Stop();
        if (module)
            FreeLibrary(module);
        module = nullptr;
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
        return CHECK(WaitLine("Philips VOIP1511 connected", from, timeoutMs) >= 0, "the handset is opened after Connect");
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
                for (size_t i = from; i < LineCount(); ++i) {
                    std::string text = Line(i).text;
                    if (exact ? text == prefix : text.compare(0, prefix.size(), prefix) == 0) {
                        found = long(i);
                        return true;
                    }
                }
                return false;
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
    bool DoublesInUse()
    {
        int enumerations = 0, identifications = 0;
        HandsetEmuGetDoubleCalls(&enumerations, &identifications);
        // Through the very entries the plug-in's imports are bound to.
        typedef HANDLE(WINAPI * ClassDevsFn)(const GUID*, const char*, HWND, DWORD);
        typedef BOOL(WINAPI * DestroyFn)(HANDLE);
        typedef BOOLEAN(WINAPI * AttributesFn)(HANDLE, void*);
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
        unsigned char record[12] = {12};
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
