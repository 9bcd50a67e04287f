/*
 * Supplies the harness's threads, pauses, terminal checks, watchdog, hard exit and UTF-8 arguments
 * through Win32 and C runtime calls. Time here is real: there is no virtual clock to start, so the
 * calls that would stop it or report simulated message boxes do nothing. The watchdog runs the
 * guarded call on the caller's own thread and lets a second thread time it.
 */
#include "host_os.h"

#include <windows.h>

#include <shellapi.h>

#include <io.h>
#include <stdio.h>

void ClockSleepMs(unsigned ms)
{
    Sleep(ms);
}

PlatformThread StartHostThread(PlatformThreadFunction fn, void* parameter)
{
    return CreateThread(nullptr, 0, fn, parameter, 0, nullptr);
}

void JoinHostThread(PlatformThread thread)
{
    if (!thread)
        return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

bool StartVirtualClock(std::string& error)
{
    error = "--virtual-clock is only available in the native build";
    return false;
}

void StopVirtualClock() {}

void ReportMessageBoxes() {}

bool StdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool StdoutIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

struct Watch {
    HANDLE done;
    DWORD timeoutMs;
    void (*onTimeout)();
};

DWORD WINAPI WatchThread(void* parameter)
{
    Watch* watch = static_cast<Watch*>(parameter);
    if (WaitForSingleObject(watch->done, watch->timeoutMs) == WAIT_TIMEOUT)
        watch->onTimeout();
    return 0;
}

} // namespace

void RunWithWatchdog(void (*fn)(void*), void* arg, unsigned timeoutMs, void (*onTimeout)())
{
    Watch watch = {CreateEventA(nullptr, TRUE, FALSE, nullptr), timeoutMs, onTimeout};
    HANDLE thread = watch.done ? CreateThread(nullptr, 0, WatchThread, &watch, 0, nullptr) : nullptr;
    fn(arg); // without a watchdog if the system gave none
    if (thread) {
        // The watch thread reads the structure in this stack frame, so it is woken and waited for
        // before the frame goes.
        SetEvent(watch.done);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (watch.done)
        CloseHandle(watch.done);
}

void ExitNow(int code)
{
    fflush(stdout);
    fflush(stderr);
    // Not ExitProcess: that would run the module's detach code, which may be
    // what hangs.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // Termination is asynchronous, so this loop keeps the function from returning to its caller.
    for (;;)
        Sleep(INFINITE);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        // The length -1 makes the size count the terminating null: "ab" gives 3, and the resize
        // below leaves 2. A failed conversion yields an empty argument, so later ones keep their
        // positions.
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size_t(size > 0 ? size : 1), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], size, nullptr, nullptr);
        arg.resize(size > 0 ? size_t(size - 1) : 0);
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}
