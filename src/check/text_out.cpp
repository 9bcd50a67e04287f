/*
 * Prints whole lines to standard output and turns console events into a stop request that the
 * program polls. The console handler records the request in stopAsked, which the key wait and the
 * two query functions read. For a closing window it then waits on stoppedEvent, which
 * StoppedCleanly sets once the exit code is stored. WatchForStop must come first, because it
 * creates that event and registers the handler.
 */
#include "check/text_out.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

namespace {

CRITICAL_SECTION* OutputLock()
{
    // Never destroyed: the plug-in's thread may still print while the program ends.
    static CRITICAL_SECTION* lock = [] {
        CRITICAL_SECTION* created = new CRITICAL_SECTION;
        InitializeCriticalSection(created);
        return created;
    }();
    return lock;
}

volatile LONG stopAsked = 0; // 1 Ctrl+C, 2 the window
HANDLE stoppedEvent = nullptr;
volatile LONG stoppedCode = 0;
bool details = false;

// Windows runs this on a thread of its own, so it shares state with the program only through
// interlocked values and the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    // Only the first event is kept: a window closed after Ctrl+C leaves the value at 1.
    InterlockedCompareExchange(&stopAsked, key ? 1 : 2, 0);
    // A closing window ends the process when this returns: first the ringer
    // off and the settings back, for at most a few seconds.
    if (key || !stoppedEvent)
        return TRUE;
    // With the program's own code, not the one Windows gives a closed window.
    if (WaitForSingleObject(stoppedEvent, 4000) == WAIT_OBJECT_0)
        ExitProcess(UINT(stoppedCode));
    return TRUE;
}

} // namespace

std::string SystemText(unsigned long code)
{
    wchar_t text[512] = L"";
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied".
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' || text[n - 1] == L'.'))
        text[--n] = 0;
    return n > 0 ? Utf8FromWide(text) : "error " + std::to_string(code);
}

void Say(const char* format, ...)
{
    char fixed[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(fixed, sizeof fixed, format, args);
    va_end(args);
    std::string line;
    if (n >= 0 && size_t(n) < sizeof fixed) {
        line = fixed;
    } else if (n > 0) {
        // One more than the text, for the terminator vsnprintf writes: 1023 bytes still fit in
        // fixed, 1024 come here. The argument list is started afresh because the first pass used
        // it up.
        line.resize(size_t(n) + 1);
        va_start(args, format);
        vsnprintf(&line[0], line.size(), format, args);
        va_end(args);
        line.resize(size_t(n));
    }
    line += "\r\n";

    EnterCriticalSection(OutputLock());
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    // GetConsoleMode succeeds only for a console, so a file or pipe takes the other branch and
    // gets the UTF-8 bytes unchanged.
    if (out != INVALID_HANDLE_VALUE && out && GetConsoleMode(out, &mode)) {
        std::wstring wide = WideFromUtf8(line);
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
    } else if (out != INVALID_HANDLE_VALUE && out) {
        WriteFile(out, line.data(), DWORD(line.size()), &written, nullptr);
    }
    LeaveCriticalSection(OutputLock());
}

bool OwnsConsole()
{
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return false;
    DWORD processes[2];
    // The result counts all processes on the console, even beyond the array's size, so 1 means
    // this program alone.
    return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForEnter()
{
    Say("Press Enter to close this window.");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(in);
    wchar_t buffer[64];
    DWORD got = 0;
    ReadConsoleW(in, buffer, 64, &got, nullptr);
}

bool InputIsConsole()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

ConsoleKey WaitForConsoleKey(unsigned limitMs, bool forgetTypedAhead)
{
    if (!InputIsConsole())
        return ConsoleKey::kNone;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (forgetTypedAhead)
        FlushConsoleInputBuffer(in);
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps to zero.
    while (!StopAsked() && GetTickCount() - start < limitMs) {
        DWORD left = limitMs - (GetTickCount() - start);
        // Waits in slices of at most 50 ms, so that a stop is noticed soon: a limit of 120 gives
        // about 50, 50 and 20.
        if (WaitForSingleObject(in, left < 50 ? left : 50) != WAIT_OBJECT_0)
            continue;
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0)
            break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        if (record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
            return ConsoleKey::kEnter;
        if (record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE)
            return ConsoleKey::kEscape;
    }
    return ConsoleKey::kNone;
}

void WatchForStop()
{
    // Manual reset, so it stays set even if the handler starts waiting later.
    stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopAsked()
{
    return InterlockedCompareExchange(&stopAsked, 0, 0) != 0;
}

bool StoppedByWindow()
{
    return InterlockedCompareExchange(&stopAsked, 0, 0) == 2;
}

void SetDetails(bool on)
{
    details = on;
}

bool ShowDetails()
{
    return details;
}

void StoppedCleanly(int exitCode)
{
    // Stored before the event is set, as the handler reads it right after waking.
    InterlockedExchange(&stoppedCode, exitCode);
    if (stoppedEvent)
        SetEvent(stoppedEvent);
}
