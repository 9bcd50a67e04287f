// What the harness needs from the system besides module loading: a thread,
// pauses, whether stdin is a terminal, a watchdog, a hard exit, and natively
// the simulated system's virtual clock and message boxes. Its clock is the
// platform's PlatformClockMs: natively the simulated one (virtual under
// --virtual-clock), on Windows the performance counter; its locks are the
// platform's PlatformLock, as the plug-in's are.
#pragma once
#include <string>
#include <vector>

#include "platform/thread.h"

// The program's arguments in UTF-8. On Windows they come from the wide
// command line, so that a folder named in any script reaches the loader whole.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// A thread of the harness's own, running fn(parameter); null when the
// system gave none. Natively a platform thread, so that under a virtual
// clock its pauses keep step; CreateThread on Windows.
PlatformThread StartHostThread(PlatformThreadFunction fn, void* parameter);
// Waits for it to end and releases it; takes null.
void JoinHostThread(PlatformThread thread);

// Makes the clock virtual for the rest of the run. Call on the main thread
// before the module is loaded. False, with the reason, where there is none
// (Windows).
bool StartVirtualClock(std::string& error);
// After the module is unloaded: every platform thread has ended by then.
void StopVirtualClock();

// Prints the message boxes the plug-in showed since the last call. On
// Windows they are real windows, and this prints nothing.
void ReportMessageBoxes();

// The platform's pause natively, so that under a virtual clock it takes no
// real time; Sleep on Windows.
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
