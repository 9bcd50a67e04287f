// The schedule explorer's side of the simulated platform. During a run, the
// threads it spawns and every thread they start through PlatformThreadStart
// run one at a time, and the scheduler chooses who runs next only at the
// platform's switch points: a thread's start and first step, a lock, a pause
// or any other wait, a HID call, a host callback (Switch). Time is virtual:
// it moves on only when no thread can run, straight to the next deadline.
// A schedule is the list of choices at the points where two or more threads
// could run; past its end each point keeps the thread that ran, or takes the
// first in order when that one waits. Threads are numbered in the order they
// were made. One run per process: threads left waiting when it stops stay so.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace sim {
namespace explore {

// A point where two or more threads could run.
struct Decision {
    int previous; // the thread that ran up to here, if it can go on; else -1
    int chosen;
    std::vector<int> enabled; // in thread order
    std::string at;           // the thread that ran, and the switch point or wait it had reached
};

struct Event {
    uint64_t timeMs;
    int thread;
    std::string what;
};

struct Outcome {
    std::vector<Decision> decisions;
    std::vector<Event> trace;
    std::vector<std::string> threadNames;
    std::string stop;     // empty: every spawned thread ended and the settle time passed
    bool followed = true; // every choice of the schedule was possible
};

// Starts a run at virtual time 0. It ends settleMs after the last spawned
// thread has ended, or with a reason: at horizonMs, when no thread can ever
// run again while a spawned one has not ended, or when the run is still going
// after wallLimitMs of real time or kMostDecisions choice points (a thread
// that spins, with or without switch points, names where it was).
void Begin(const std::vector<int>& schedule, uint64_t settleMs, uint64_t horizonMs, uint64_t wallLimitMs);
const size_t kMostDecisions = 100000;
// A thread of the run (a host thread of the row), before Go.
void Spawn(const std::string& name, std::function<void()> body);
// The name the next PlatformThreadStart of the calling thread gives its thread
// ("comm" by default, for the plug-in's own).
void NameNextThread(const std::string& name);
// Runs it; on the thread that called Begin, which takes no part.
Outcome Go();

// From a thread of the run: a line in the trace, a switch point, the time.
void Note(const std::string& what);
void Switch(const char* what);
uint64_t Now();
int CurrentThread();
// Waits until ready() (read under the world's lock) or timeoutMs have passed,
// as a host's SendMessage waits for another thread; Changed() after any
// change ready() reads. Returns ready().
bool WaitFor(const std::function<bool()>& ready, uint64_t timeoutMs);
void Changed();

} // namespace explore
} // namespace sim
