// The simulated platform's clock. By default it follows the real clock; a
// VirtualClock makes every pause and wait of the simulation take no real time:
// time moves on only when every thread taking part is waiting, and then jumps
// straight to the earliest deadline. That keeps tests of the 50 ms tick and the
// 100-tick open schedule both exact and fast.
#pragma once
#include <stdint.h>

#include <functional>

namespace sim {

const uint64_t kForever = ~uint64_t(0);

// Milliseconds since the simulation started (virtual or real).
uint64_t NowMs();

// While one exists, the clock is virtual. The thread that creates it takes part
// (holds the clock while it runs), as do threads started through PlatformThreadStart.
// Create it before any thread is started and destroy it after they have ended.
class VirtualClock {
public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
};

// The next `count` thread creations fail.
void FailThreadCreations(int count);
// The next thread creation that succeeds runs `work` on the creating thread
// just before it returns, as if that thread were interrupted there.
void AfterNextThreadStart(std::function<void()> work);

// Threads started through PlatformThreadStart that have not yet ended.
int RunningThreads();
// Handles given by PlatformThreadStart and neither joined nor released.
int ThreadHandles();
// The loader lock, as a host that calls from DllMain holds it (a DLL's static
// destructor on FreeLibrary): while one thread holds it, no other thread
// started through PlatformThreadStart takes its first step or exits. Taken
// again by its holder, it is left after as many leaves.
void EnterLoaderLock();
void LeaveLoaderLock();
class LoaderLockHeld {
public:
    LoaderLockHeld() { EnterLoaderLock(); }
    ~LoaderLockHeld() { LeaveLoaderLock(); }
    LoaderLockHeld(const LoaderLockHeld&) = delete;
    LoaderLockHeld& operator=(const LoaderLockHeld&) = delete;
};
// Ends every other thread started through PlatformThreadStart from outside,
// as the system does at process exit (and TerminateThread one): from now on
// PlatformThreadEnded says so, and none runs another step, its end included;
// once its handles are closed its identity passes on. Outside an explorer run
// each is held at its next pause: returns once each is.
void TerminateThreads();
// SendMessageTimeout to a window of the thread whose PlatformThreadCurrentId
// is threadId: blocks until that thread has run work inside
// PlatformSleepServingSentMessagesMs; false, with work never run, when it has
// not begun it within limitMs (kForever: SendMessage, for ever).
bool SendToThread(unsigned long threadId, const std::function<void()>& work, uint64_t limitMs = kForever);
// Works sent and not yet served.
int UnservedSends();

} // namespace sim
