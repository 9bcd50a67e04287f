/*
 * Loads the plug-in and turns its callbacks into state that the check's own thread can poll. Load
 * resolves the exports and registers OnLog and OnKey. These sort log lines and key calls into one
 * shared record under a lock, and News, TakeKeys and WaitForOpen read that record under the same
 * lock. The record belongs to the process, not to a LoadedDll object, and Load must run before the
 * others because it sets up the lock.
 */
#include "check/loaded_dll.h"
#include "platform/clock.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "check/text_out.h"
#include "handset/log_texts.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

const DWORD kLoadFromSystemFolder = LOAD_LIBRARY_SEARCH_SYSTEM32;

// The callbacks carry no pointer of ours: one plug-in per process.
CRITICAL_SECTION newsLock;
LoadedDllNews news;
// Index of the first event in news.keys not yet handed out. The list only grows, so this never
// passes its end.
size_t keysTaken = 0;
bool echo = false;
int cookie;

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Judges a line by its fixed text or start. connected follows the latest news, while writeFailed
// and readFailed stay set once raised, so a later reconnect does not hide a failure.
int HOST_CALL OnLog(void*, const char* line)
{
    std::string text = line ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const char kOpenFailed[] = HANDSET_LOG_OPEN_FAILED_START;
    bool failure = false;
    EnterCriticalSection(&newsLock);
    if (text == HANDSET_LOG_CONNECTED) {
        news.connected = true;
        news.triedToOpen = true;
    } else if (StartsWith(text, kOpenFailed)) {
        // Tested before triedToOpen is set below: only a failure that comes before any other
        // outcome gives openError.
        if (!news.triedToOpen)
            news.openError = text.substr(strlen(kOpenFailed));
        news.triedToOpen = true;
        ++news.failedLooks;
        failure = true;
    } else if (StartsWith(text, HANDSET_LOG_WRITE_FAILED_START)) {
        news.writeFailed = true;
        news.connected = false;
        failure = true;
    } else if (text == HANDSET_LOG_READ_FAILED) {
        news.readFailed = true;
        news.connected = false;
        failure = true;
    } else if (StartsWith(text, HANDSET_LOG_RING_START)) {
        ++news.ringSwitches;
    }
    LeaveCriticalSection(&newsLock);
    // The plug-in's lines are 8-bit text of its own: shown as they are when
    // they are ASCII, which all of them are. Only with --details: what a
    // failure means, the result says in words.
    (void)failure;
    // Printed after the lock is released, so slow console output does not hold up a reader of the
    // news.
    if (echo)
        Say("  plug-in: %s", text.c_str());
    return 0;
}

void HOST_CALL OnConnect(void) {}

int HOST_CALL OnKey(void*, int keyNumber, int state)
{
    EnterCriticalSection(&newsLock);
    news.keys.push_back({keyNumber, state != 0});
    LeaveCriticalSection(&newsLock);
    return 0;
}

template <typename Function> void Find(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string LoadError(DWORD code, const std::wstring& path)
{
    // Some of these texts hold an insert for the file's name.
    std::string words = SystemText(code);
    size_t insert = words.find("%1");
    if (insert != std::string::npos)
        words.replace(insert, 2, Utf8FromWide(path));
    return words + " (error " + std::to_string(code) + ")";
}

} // namespace

void Pause(unsigned ms)
{
    double end = PlatformClockMs() + ms;
    while (!StopAsked()) {
        double left = end - PlatformClockMs();
        if (left <= 0)
            return;
        // Short slices let a stop be noticed within about 20 ms. The added 1 makes up for the cut
        // fraction: 45 ms left sleeps 20, 20, then about 6.
        Sleep(left > 20 ? 20 : DWORD(left) + 1);
    }
}

void PauseWhole(unsigned ms)
{
    Sleep(ms);
}

LoadedDll::~LoadedDll()
{
    if (module)
        FreeLibrary(static_cast<HMODULE>(module));
}

bool LoadedDll::Load(const std::wstring& path, bool echoLog, std::string& error)
{
    // Must come before SetCallbacks, since a callback enters this lock. Load is for one call per
    // process.
    InitializeCriticalSection(&newsLock);
    echo = echoLog;
    // Exactly the file named: a name without extension gets a closing dot,
    // or Windows would load the same name with .dll. Its own imports
    // (hid.dll, setupapi.dll) from the system folder only.
    std::wstring name = path;
    size_t dot = name.rfind(L'.'), folder = name.find_last_of(L"\\/");
    // In C:\v1.2\plug the last dot (5) lies before the last backslash (7), so it belongs to the
    // folder and the name still gets its closing dot.
    if (dot == std::wstring::npos || (folder != std::wstring::npos && folder > dot))
        name += L'.';
    HMODULE loaded = LoadLibraryExW(name.c_str(), nullptr, kLoadFromSystemFolder);
    if (!loaded) {
        error = "Windows cannot load " + Utf8FromWide(path) + ": " + LoadError(GetLastError(), path);
        return false;
    }
    // Stored before the exports are checked, so the destructor frees the module on the failure
    // path too.
    module = loaded;
    Find(loaded, "SetCallbacks", exports.SetCallbacks);
    Find(loaded, "GetPhoneSettings", exports.GetPhoneSettings);
    Find(loaded, "SavePhoneSettings", exports.SavePhoneSettings);
    Find(loaded, "Connect", exports.Connect);
    Find(loaded, "Disconnect", exports.Disconnect);
    Find(loaded, "SetCallState", exports.SetCallState);
    Find(loaded, "Ring", exports.Ring);
    if (!exports.SetCallbacks || !exports.GetPhoneSettings || !exports.SavePhoneSettings || !exports.Connect ||
        !exports.Disconnect || !exports.SetCallState || !exports.Ring) {
        error = Utf8FromWide(path) + " is not this plug-in: Windows does not find its functions in it.";
        return false;
    }
    exports.SetCallbacks(&cookie, OnLog, OnConnect, OnKey);
    return true;
}

LoadedDllNews LoadedDll::News() const
{
    EnterCriticalSection(&newsLock);
    LoadedDllNews copy = news;
    LeaveCriticalSection(&newsLock);
    return copy;
}

std::vector<KeyEvent> LoadedDll::TakeKeys()
{
    EnterCriticalSection(&newsLock);
    // With 5 events gathered and 3 taken, this copies the last 2, and keysTaken becomes 5.
    std::vector<KeyEvent> fresh(news.keys.begin() + long(keysTaken), news.keys.end());
    keysTaken = news.keys.size();
    LeaveCriticalSection(&newsLock);
    return fresh;
}

// failedLooks counts from the load, not from this call: to wait for one more look after a first
// failure, pass 2.
bool LoadedDll::WaitForOpen(int looks, unsigned limitMs)
{
    double end = PlatformClockMs() + limitMs;
    while (!StopAsked() && PlatformClockMs() < end) {
        LoadedDllNews now = News();
        if (now.connected || now.failedLooks >= looks)
            break;
        Sleep(10);
    }
    return News().connected;
}
