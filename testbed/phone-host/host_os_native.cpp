#include "host_os.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "output.h"
#include "platform/thread.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_system.h"

void ClockSleepMs(unsigned ms)
{
    PlatformSleepMs(ms);
}

PlatformThread StartHostThread(PlatformThreadFunction fn, void* parameter)
{
    return PlatformThreadStart(fn, parameter);
}

void JoinHostThread(PlatformThread thread)
{
    PlatformThreadJoin(thread);
}

namespace {

std::unique_ptr<sim::VirtualClock> virtualClock;
size_t messageBoxesSeen = 0;

} // namespace

bool StartVirtualClock(std::string&)
{
    virtualClock.reset(new sim::VirtualClock());
    return true;
}

void StopVirtualClock()
{
    // A Disconnect that found the comm thread away from the handset returns
    // while it ends its pause: let it end before the clock and the process go.
    for (int i = 0; i < 100 && sim::RunningThreads() > 0; ++i)
        PlatformSleepMs(10);
    virtualClock.reset();
}

void ReportMessageBoxes()
{
    std::vector<sim::MessageBoxCall> calls = sim::MessageBoxCalls();
    for (size_t i = messageBoxesSeen; i < calls.size(); ++i)
        Say("message box \"%s\": %s", Printable(calls[i].caption.c_str()).c_str(),
            Printable(calls[i].text.c_str()).c_str());
    messageBoxesSeen = calls.size();
}

bool StdinIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

bool StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

int TerminalColumns()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void RunWithWatchdog(void (*fn)(void*), void* arg, unsigned timeoutMs, void (*onTimeout)())
{
    // A real-time watchdog, not a platform thread: it must not take part in a
    // virtual clock, or a hang would just move virtual time on.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; }))
            onTimeout();
    });
    fn(arg);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
}

void ExitNow(int code)
{
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}
