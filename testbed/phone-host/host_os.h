// What the harness needs from the system besides module loading: a lock for
// its output, pauses, whether stdin is a terminal, a watchdog, a hard exit.
// Its clock is the platform's PlatformClockMs: natively the simulated one
// (virtual under --virtual-clock), on Windows the performance counter.
#pragma once
#include <string>
#include <vector>

// The program's arguments in UTF-8. On Windows they come from the wide
// command line, so that a folder named in any script reaches the loader whole.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Guards the harness's output: callbacks print from the plug-in's threads.
// A critical section on Windows (the cross compiler has no std::mutex).
class OutputLock {
public:
    OutputLock();
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    void Enter();
    void Leave();

private:
    alignas(8) unsigned char storage[64];
};

void ClockSleepMs(unsigned ms);

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Width of the terminal on stdout in characters, 0 when unknown.
int TerminalColumns();

// Runs fn(arg). If it has not returned after timeoutMs of real time,
// onTimeout runs on another thread; it must end the process.
void RunWithWatchdog(void (*fn)(void*), void* arg, unsigned timeoutMs, void (*onTimeout)());

// Ends the process at once, without running the module's exit code: used
// when a call into the module hangs.
[[noreturn]] void ExitNow(int code);
