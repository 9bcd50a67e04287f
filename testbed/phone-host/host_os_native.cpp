#include "host_os.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/thread.h"

static_assert(sizeof(std::mutex) <= 64, "OutputLock storage too small");

OutputLock::OutputLock()
{
    new (storage) std::mutex();
}

OutputLock::~OutputLock()
{
    reinterpret_cast<std::mutex*>(storage)->~mutex();
}

void OutputLock::Enter()
{
    reinterpret_cast<std::mutex*>(storage)->lock();
}

void OutputLock::Leave()
{
    reinterpret_cast<std::mutex*>(storage)->unlock();
}

void ClockSleepMs(unsigned ms)
{
    // The platform's pause, so that under a virtual clock it takes no real time.
    PlatformSleepMs(ms);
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
