/*
 * Loads a private copy of the plug-in DLL into this process, resolves its exports and keeps what
 * the DLL calls back with. The callbacks append time-stamped lines and key events to process-wide
 * lists under one critical section. The Rig methods read those lists under the same lock and hand
 * out copies. Entries are only appended, so a test takes LineCount or KeyCount before acting and
 * then waits for what comes at or after that index. Start comes first, then StartConnected or
 * Connect, and Finish last.
 */
#include "tests/support/win32/rig_host.h"

#include <ctype.h>
#include <stdio.h>

#include <vector>

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Holds the longest piece, a space, two digits and the terminating zero.
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

bool SystemHidDllsInUse()
{
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, sizeof system);
    std::string systemFolder = Lower(std::string(system, n)) + "\\";
    bool all = true;
    for (const char* name : {"setupapi.dll", "hid.dll"}) {
        char path[MAX_PATH] = "";
        HMODULE loaded = GetModuleHandleA(name);
        if (loaded)
            GetModuleFileNameA(loaded, path, sizeof path);
        // The &= does not short-circuit, so the second DLL is checked and reported even when the
        // first is wrong. A DLL that is not loaded fails with an empty path.
        all &= EXPECT(loaded && Lower(path) == systemFolder + name, "the plug-in's %s is the system's: %s", name, path);
    }
    return all;
}

void SleepUntil(double atMs)
{
    for (;;) {
        // The time left is measured afresh on each pass, so an early wake-up only leads to another
        // round. With 10 ms left it sleeps 8, then yields with Sleep(0) for the last few
        // milliseconds, where a timed sleep could overshoot.
        double left = atMs - RigNowMs();
        if (left <= 0)
            return;
        if (left > 3)
            Sleep(DWORD(left - 2));
        else
            Sleep(0);
    }
}

namespace {

CRITICAL_SECTION& Lock()
{
    static CRITICAL_SECTION section;
    // The initialiser of a local static runs once, so the section is initialised exactly once
    // however often Lock is called.
    static bool ready = [] {
        InitializeCriticalSection(&section);
        return true;
    }();
    (void)ready;
    return section;
}

std::vector<LogLine>& Lines()
{
    static std::vector<LogLine> lines;
    return lines;
}

std::vector<KeyEvent>& Keys()
{
    static std::vector<KeyEvent> keys;
    return keys;
}

int& WrongCookies()
{
    static int count = 0;
    return count;
}

// Only the address matters: it is a value nothing else in the process has, so a callback that
// passes any other pointer can be told apart.
char* Cookie()
{
    static char target;
    return &target;
}

int PHONE_CALL OnLog(void* cookie, const char* line)
{
    // Stamped before taking the lock, so that waiting for a reader does not count as the plug-in's
    // delay.
    double now = RigNowMs();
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

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void* cookie, int key, int state)
{
    double now = RigNowMs();
    EnterCriticalSection(&Lock());
    if (cookie != Cookie())
        ++WrongCookies();
    Keys().push_back({now, key, state});
    LeaveCriticalSection(&Lock());
    return 0;
}

} // namespace

bool Rig::Start(const char* dll)
{
    // Creates the critical section before the DLL can call back.
    Lock();
    if (!RigSetUp())
        return false;
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The process id keeps rigs that run at the same time in separate folders.
    folder = std::string(temp) + "voip1511-e2e-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    dllCopy = folder + "\\voip1511.dll";
    if (!EXPECT(CopyFileA(dll, dllCopy.c_str(), FALSE) != 0, "copied the product DLL to %s", dllCopy.c_str()))
        return false;
    module = LoadLibraryA(dllCopy.c_str());
    if (!EXPECT(module != nullptr, "LoadLibrary %s", dllCopy.c_str()))
        return false;
    using rig_detail::Resolve;
    SetCallbacksFn setCallbacks = Resolve<SetCallbacksFn>(module, "SetCallbacks");
    Connect = Resolve<NoArgFn>(module, "Connect");
    Disconnect = Resolve<NoArgFn>(module, "Disconnect");
    Ring = Resolve<IntFn>(module, "Ring");
    SetCallState = Resolve<CallStateFn>(module, "SetCallState");
    GetPhoneSettings = Resolve<SettingsFn>(module, "GetPhoneSettings");
    if (!EXPECT(setCallbacks && Connect && Disconnect && Ring && SetCallState && GetPhoneSettings,
                "the exports resolve"))
        return false;
    // Handed over before any Connect, so that the first lines are recorded too.
    setCallbacks(Cookie(), OnLog, OnConnect, OnKey);
    return RigDllsInUse();
}

void Rig::Finish()
{
    if (connected)
        Stop();
    // Unloading comes before the deletions: Windows does not delete a DLL that is still mapped,
    // and RemoveDirectory needs an empty folder.
    if (module)
        FreeLibrary(module);
    module = nullptr;
    RigCleanUp();
    DeleteFileA(SettingsPath().c_str());
    DeleteFileA(dllCopy.c_str());
    RemoveDirectoryA(folder.c_str());
    EnterCriticalSection(&Lock());
    int wrong = WrongCookies();
    LeaveCriticalSection(&Lock());
    EXPECT(wrong == 0, "every callback carried the cookie (%d did not)", wrong);
}

std::string Rig::SettingsPath() const
{
    return folder + "\\voip1511.cfg";
}

bool Rig::StartConnected(double timeoutMs)
{
    // Counted before Connect, so that a line logged during the call is still found.
    size_t from = LineCount();
    Connect();
    // Set before the wait, so that Finish disconnects even when the handset never opened.
    connected = true;
    return EXPECT(WaitLine("Philips VOIP1511 connected", from, timeoutMs) >= 0, "the handset is opened after Connect");
}

double Rig::Stop()
{
    double start = RigNowMs();
    Disconnect();
    connected = false;
    return RigNowMs() - start;
}

size_t Rig::LineCount() const
{
    EnterCriticalSection(&Lock());
    size_t n = Lines().size();
    LeaveCriticalSection(&Lock());
    return n;
}

LogLine Rig::Line(size_t index) const
{
    EnterCriticalSection(&Lock());
    // An index past the end gives an empty line at time 0. The result is a copy because a callback
    // may make the vector reallocate once the lock is released.
    LogLine line = index < Lines().size() ? Lines()[index] : LogLine{0, ""};
    LeaveCriticalSection(&Lock());
    return line;
}

long Rig::WaitLine(const std::string& prefix, size_t from, double timeoutMs, bool exact) const
{
    long found = -1;
    WaitFor(
        [&] {
            // LineCount is asked again on each poll, so the search takes in lines that arrived
            // meanwhile.
            found = FindLine(prefix, from, LineCount(), exact);
            return found >= 0;
        },
        timeoutMs);
    return found;
}

long Rig::FindLine(const std::string& prefix, size_t from, size_t to, bool exact) const
{
    // Searches from up to but not including to. The lock is taken per line, not for the whole
    // search, which works because indexes do not shift.
    for (size_t i = from; i < to && i < LineCount(); ++i) {
        std::string text = Line(i).text;
        if (exact ? text == prefix : text.compare(0, prefix.size(), prefix) == 0)
            return long(i);
    }
    return -1;
}

size_t Rig::KeyCount() const
{
    EnterCriticalSection(&Lock());
    size_t n = Keys().size();
    LeaveCriticalSection(&Lock());
    return n;
}

KeyEvent Rig::Key(size_t index) const
{
    EnterCriticalSection(&Lock());
    // The -1 values past the end match no expected key or state, so a test comparing a missing
    // event fails.
    KeyEvent key = index < Keys().size() ? Keys()[index] : KeyEvent{0, -1, -1};
    LeaveCriticalSection(&Lock());
    return key;
}

// Count is the total since the start, not the number of new events: for two more, pass the earlier
// KeyCount plus 2.
bool Rig::WaitKeys(size_t count, double timeoutMs) const
{
    return WaitFor([&] { return KeyCount() >= count; }, timeoutMs);
}

void Rig::DumpLines(size_t from) const
{
    for (size_t i = from; i < LineCount(); ++i) {
        LogLine line = Line(i);
        printf("        [%9.1f] %s\n", line.timeMs, line.text.c_str());
    }
}
