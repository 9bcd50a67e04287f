// The simulated platform's clock. By default it follows the real clock; a
// VirtualClock makes every pause and wait of the simulation take no real time:
// time moves on only when every thread taking part is waiting, and then jumps
// straight to the earliest deadline. That keeps tests of the 50 ms tick and the
// 100-tick open schedule both exact and fast.
#pragma once
#include <stdint.h>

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

// Threads started through PlatformThreadStart that have not yet ended.
int RunningThreads();
// Handles given by PlatformThreadStart and neither joined nor released.
int ThreadHandles();
// From now on, a thread whose function has returned takes ms more (on the
// clock) to end, as a thread waits for the loader lock on its way out.
void DelayThreadExits(uint64_t ms);
// While on, a thread started through PlatformThreadStart waits before its
// first step, until LetHeldThreadsStart.
void HoldThreadStarts(bool hold);
void LetHeldThreadsStart();
// Ends every other thread started through PlatformThreadStart from outside,
// as the system does at process exit: from now on PlatformThreadGone says so
// and each is held at its next pause, doing nothing more, until
// ResumeTerminatedThreads lets it go on (so that a test can end it cleanly).
// Returns once each is held.
void TerminateThreads();
void ResumeTerminatedThreads();

} // namespace sim
