#include "handset/comm_thread.h"

#include <stdint.h>

#include <string>

#include "handset/display.h"
#include "handset/handset_identity.h"
#include "handset/keys.h"
#include "handset/log_texts.h"
#include "hid/hid_device.h"
#include "platform/atomic.h"
#include "platform/lock.h"
#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/callbacks.h"
#include "plugin/in_use.h"
#include "plugin/log.h"

namespace {

const unsigned kTickPauseMs = 50;
const unsigned kOpenEveryTicks = 100;
const unsigned kStopPollMs = 50;

// The comm thread's life, one word: the state in the low four bits, the note
// "start again" in bit 4 (only beside kStopWhileAway and kClosing), the
// generation above. A generation is one thread: Connect counts it up when it
// starts one, so a thread that was claimed before its first step, or
// replaced, knows it.
// Every change is one compare-exchange, marked "step:" with its name, the
// name docs/architecture.md's table and the model give it; the comment of
// each state says who may make which.
//
// Disconnect waits only in the states of a thread that holds the handset open
// or runs a callback of ours (kRunning, kStopAsked, kClosing): work that
// needs no loader lock. Away from the handset the thread may be in the
// system's calls that do need it (an open attempt, naming the module), so
// there it is only told to stop, and it passes into kRunning by a
// compare-exchange that fails once told.
enum CommState : unsigned {
    // No thread runs at this generation: at load, after a failed start, once
    // a run is over (the thread only leaves), after a start claimed before
    // its first step, or once a thread is found ended from outside.
    // Connect: to kStarting of the next generation, and starts a thread.
    kIdle = 0,
    // Started, not yet begun: CreateThread has returned (or is about to) and
    // the thread has not taken its first step, which may wait for the loader
    // lock. Its first step: to kAway. Disconnect: to kIdle (claimed; the
    // thread ends at its first step without opening anything).
    kStarting = 1,
    // The loop runs without the handset: starting a run, inside an open
    // attempt, or pausing until the next. No callback runs. Disconnect: to
    // kStopWhileAway, and returns. The thread, to log or once it has opened
    // the handset: to kRunning.
    kAway = 2,
    // The loop runs with the handset open, or the thread is in a callback.
    // Disconnect: to kStopAsked (a host thread then waits). The thread, once
    // it has closed the handset or its line is logged: back to kAway.
    kRunning = 3,
    // Disconnect came while the thread was away; nobody waits. Connect: adds
    // kAgain (a fresh run, tick 0, as a new thread would make); Disconnect
    // takes it away. The thread: never to kRunning, so what it opened it
    // closes at once; then, or at the top of its next tick: to kClosing,
    // with kAgain if it is there.
    kStopWhileAway = 4,
    // Disconnect came while the thread was running: it stops after this
    // tick, and a host thread's Disconnect waits (polling) until it is away
    // or closed. Connect (any thread): back to kRunning, which ends that
    // wait. The thread, at the top of its next tick: to kClosing; once away:
    // to kStopWhileAway, which ends it too.
    kStopAsked = 5,
    // The thread is closing the handset. Connect: adds kAgain; Disconnect
    // takes it away. The thread, once closed: to kIdle, or with kAgain, to
    // kAway for a fresh run.
    kClosing = 6,
};
const unsigned kKind = 15;
const unsigned kAgain = 16;
const unsigned kGenerationShift = 5;

PlatformAtomic<unsigned> commState{kIdle};

unsigned KindOf(unsigned word)
{
    return word & kKind;
}

unsigned GenerationOf(unsigned word)
{
    return word >> kGenerationShift;
}

unsigned Word(unsigned generation, unsigned kind)
{
    return (generation << kGenerationShift) | kind;
}

// The running thread's generation and identity, so that a callback calling
// Connect or Disconnect is recognised. Stored by the thread after its first
// step, before any callback; an identity of an older generation never counts,
// and the kept handle (below) keeps the running thread's identity from passing
// to another thread while its run can still count.
PlatformAtomic<uint64_t> commThread{0};

// The handle of the latest thread, kept until a later Connect or Disconnect
// finds its run over, so that a thread ended from outside (a host's
// TerminateThread, or the system at process exit) is seen ended: it never
// closes the handset nor says so. Owned by whoever took it out of `kept`.
struct KeptThread {
    PlatformThread handle;
    unsigned generation;
};
PlatformAtomic<KeptThread*> kept{nullptr};

// Whether the run of this generation can no longer count: over, or replaced.
bool RunOver(unsigned generation)
{
    unsigned word = commState.load();
    return GenerationOf(word) != generation || KindOf(word) == kIdle;
}

// Closes the handle of a run that is over, or puts it back for the next call.
// Put back, it may push out an older one, which is then over.
void Keep(KeptThread* thread)
{
    while (thread) {
        if (RunOver(thread->generation)) {
            PlatformThreadRelease(thread->handle);
            delete thread;
            return;
        }
        thread = kept.exchange(thread);
    }
}

// A thread ended from outside leaves its run for ever where it was: makes it
// kIdle, so that the caller goes on as after a normal end. Never waits. A
// thread that had begun held the module's object: it is given up first,
// while only this call can end the run, so no later run holds it yet.
void NoteThreadEndedFromOutside()
{
    KeptThread* thread = kept.exchange(nullptr);
    if (thread && !RunOver(thread->generation) && PlatformThreadEnded(thread->handle)) {
        unsigned word = commState.load();
        if (GenerationOf(word) == thread->generation && KindOf(word) != kStarting)
            UnmarkInUse();
        while (GenerationOf(word) == thread->generation && KindOf(word) != kIdle &&
               !commState.compare_exchange_weak(word, Word(thread->generation, kIdle))) { // step: ended-found
        }
    }
    Keep(thread);
}

// The module's last word on the kept handle, as it is unloaded.
struct KeptThreadCloser {
    ~KeptThreadCloser() { Keep(kept.exchange(nullptr)); }
} keptThreadCloser;

// Away to running, to log or to serve the handset just opened: fails once a
// stop was asked, and then nothing is said or sent.
bool EnterRunning()
{
    unsigned word = commState.load();
    while (KindOf(word) == kAway)
        if (commState.compare_exchange_weak(word, Word(GenerationOf(word), kRunning))) // step: enter-running
            return true;
    return false;
}

// Back to away, once the handset is closed or the line logged. A stop asked
// meanwhile becomes kStopWhileAway, for the top of the next tick: a waiting
// Disconnect returns, and a Connect cannot make an away thread kRunning.
void LeaveRunning()
{
    unsigned word = commState.load();
    for (;;) {
        unsigned generation = GenerationOf(word);
        if (KindOf(word) == kRunning) {
            if (commState.compare_exchange_weak(word, Word(generation, kAway))) // step: leave-running
                return;
        } else if (KindOf(word) == kStopAsked) {
            if (commState.compare_exchange_weak(word, Word(generation, kStopWhileAway))) // step: leave-stopped
                return;
        } else {
            return;
        }
    }
}

void DropConnection(HidDevice& device, bool& connected, KeyState& keys)
{
    // Nothing is sent to the handset: the connection is already gone or unusable.
    device.Close();
    connected = false;
    keys.prevValid = false;
    keys.pressPending = false;
    LeaveRunning();
}

} // namespace

bool RunTick(HidDevice& device, unsigned tick, bool& connected, KeyState& keys)
{
    CLog* log = CLog::Instance();
    if (!connected) {
        if (tick % kOpenEveryTicks != 0)
            return true;
        // Away: the attempt may wait for the loader lock, so no Disconnect
        // waits for it.
        int status = device.Open(kHandsetVendorId, kHandsetProductId, nullptr, nullptr);
        if (!EnterRunning()) {
            // Told to stop meanwhile: what was opened is closed unused.
            device.Close();
            return false;
        }
        if (status == HID_OK) {
            log->Log(HANDSET_LOG_CONNECTED);
            connected = true;
            // The ringer may hold the state of a write lost with the old
            // connection, or of none at all after a replug: put it in the
            // host's state at the first connected tick, as if just reported.
            sharedCallState.ringChanged = true;
        } else {
            log->Log(HANDSET_LOG_OPEN_FAILED, HidDevice::GetErrorDescription(status));
            LeaveRunning();
        }
        return true;
    }

    int status = HID_OK;
    if (DisplayUpdateDue(tick))
        status = UpdateDisplay(device, CommThreadStopAsked);
    // Tested only now, so a ring request that lands during the display update
    // is still served in this tick.
    if (status == HID_OK && RingUpdateDue())
        status = UpdateRing(device);
    if (status != HID_OK) {
        log->Log(HANDSET_LOG_WRITE_FAILED, HidDevice::GetErrorDescription(status));
        DropConnection(device, connected, keys);
        return true;
    }

    status = PollKeys(device, keys);
    if (status != HID_OK && status != HID_TIMEOUT) {
        log->Log(HANDSET_LOG_READ_FAILED);
        DropConnection(device, connected, keys);
    }
    return true;
}

namespace {

// At the top of a tick: whether to go on. A stop (asked while running or
// while away) becomes kClosing here, by this thread alone; a stop undone
// meanwhile by a Connect is seen as running or away.
bool KeepRunning(unsigned generation)
{
    unsigned word = commState.load();
    while (KindOf(word) == kStopAsked || KindOf(word) == kStopWhileAway)
        if (commState.compare_exchange_weak(word, Word(generation, kClosing) | (word & kAgain))) // step: stop-seen
            return false;
    return true;
}

// After the close: kIdle, or a fresh run for a Connect that came meanwhile
// (the word is kClosing, with kAgain or without; only Connect adds it and
// only Disconnect takes it away).
bool StartAgainAfterClose(unsigned generation)
{
    unsigned word = Word(generation, kClosing);
    for (;;) {
        if (word & kAgain) {
            if (commState.compare_exchange_weak(word, Word(generation, kAway))) // step: close-starts-again
                return true;
        } else if (commState.compare_exchange_weak(word, Word(generation, kIdle))) { // step: close-ends
            return false;
        }
    }
}

void RunLoop(HidDevice& device, unsigned generation, const std::string& inUseName)
{
    do {
        // Held by the thread, not by Connect, and while away: naming it
        // asked the loader for the module's file.
        MarkInUse(inUseName);
        // The line is a callback: said only from running, or not at all when
        // the run is stopped before it.
        bool begun;
        while (!(begun = EnterRunning()) && KeepRunning(generation)) {
        }
        if (begun) {
            CLog::Instance()->Log("Running Philips VOIP1511 comm thread");
            LeaveRunning();
        }
        unsigned tick = 0;
        bool connected = false;
        KeyState keys = {0, false, false};
        // Callbacks run only inside a tick, on this thread, so a stop seen
        // here has been asked before it.
        while (begun && KeepRunning(generation)) {
            try {
                // An attempt told to stop ends the run at once.
                if (!RunTick(device, tick, connected, keys))
                    continue;
            } catch (...) {
                // Out of memory inside a tick: give the handset up and open it
                // again on the usual schedule; the host's process must go on.
                if (connected)
                    DropConnection(device, connected, keys);
                else
                    LeaveRunning();
            }
            ++tick;
            PlatformSleepMs(kTickPauseMs);
        }
        device.Close();
        UnmarkInUse(); // before the run is over, so none is left when Disconnect returns
    } while (StartAgainAfterClose(generation));
}

unsigned long PLATFORM_THREAD_CALL CommThreadBody(void* parameter)
{
    unsigned generation = unsigned(reinterpret_cast<uintptr_t>(parameter));
    // Named before the first step, as it asks the loader: a Disconnect that
    // holds the loader lock then claims this start rather than waits for a
    // run that waits for the lock.
    std::string inUseName = ThisModuleInUseName();
    // The first step: begin, unless a Disconnect claimed this start or a
    // newer Connect replaced it. Then nothing of ours is touched.
    unsigned word = Word(generation, kStarting);
    if (!commState.compare_exchange_strong(word, Word(generation, kAway))) // step: first-step
        return 0;
    commThread.store((uint64_t(generation) << 32) | PlatformThreadCurrentId());
    try {
        HidDevice device;
        RunLoop(device, generation, inUseName);
    } catch (...) {
        // Out of memory outside a tick: the device's destructor has closed
        // it. The run is over, whatever was asked.
        UnmarkInUse();
        word = commState.load();
        while (GenerationOf(word) == generation && KindOf(word) != kIdle &&
               !commState.compare_exchange_weak(word, Word(generation, kIdle))) { // step: out-of-memory-ends
        }
    }
    // The run is over. A Disconnect that returned while the thread was away
    // left its handle kept: it is closed here. Then the thread touches nothing
    // of ours: what is left is its way out of the module, which needs the
    // loader lock.
    Keep(kept.exchange(nullptr));
    return 0;
}

bool OnCommThread()
{
    unsigned word = commState.load();
    if (KindOf(word) != kRunning && KindOf(word) != kStopAsked)
        return false;
    return commThread.load() == ((uint64_t(GenerationOf(word)) << 32) | PlatformThreadCurrentId());
}

// Waits until the thread of this generation has closed the handset (its run
// is over, or it is away and told), or a later Connect has undone the stop, or the
// thread is found ended from outside. Only a running thread is waited for,
// and only for what it does before it is away or gone, which needs no loader
// lock: never for an open attempt, nor for its exit.
void WaitUntilClosed(unsigned generation)
{
    for (;;) {
        unsigned word = commState.load();
        if (GenerationOf(word) != generation || (KindOf(word) != kStopAsked && KindOf(word) != kClosing))
            return;
        NoteThreadEndedFromOutside();
        if (RunOver(generation))
            return;
        // A callback in progress may be waiting for this very thread (a
        // SendMessage to its window): it is served while we wait.
        PlatformSleepServingSentMessagesMs(kStopPollMs);
    }
}

} // namespace

bool CommThreadStopAsked()
{
    // No thread at all (the benchmark runs ticks by themselves): nothing to stop.
    unsigned kind = KindOf(commState.load());
    return kind == kStopAsked || kind == kStopWhileAway;
}

void StartCommThread()
{
    // Once a stop is asked, no callback of ours begins.
    HoldCallbacksWhile(CommThreadStopAsked);
    // The same from every thread, callbacks included: the last call wins.
    NoteThreadEndedFromOutside();
    unsigned word = commState.load();
    unsigned next;
    do {
        switch (KindOf(word)) {
        case kStarting:
        case kAway:
        case kRunning:
            return; // already started
        case kStopWhileAway:
        case kClosing:
            if (word & kAgain)
                return;
            // The thread starts a fresh run once closed.
            next = word | kAgain; // step: connect-notes-again
            break;
        case kStopAsked:
            // The stop is undone.
            next = Word(GenerationOf(word), kRunning); // step: connect-undoes-stop
            break;
        default:                                            // kIdle
            next = Word(GenerationOf(word) + 1, kStarting); // step: connect-starts
            break;
        }
    } while (!commState.compare_exchange_weak(word, next));
    if (KindOf(next) != kStarting)
        return;

    unsigned generation = GenerationOf(next);
    PlatformThread thread = PlatformThreadStart(CommThreadBody, reinterpret_cast<void*>(uintptr_t(generation)));
    if (!thread) {
        // Nobody will take the first step: back to no thread, unless a
        // Disconnect has claimed the start already.
        commState.compare_exchange_strong(next, Word(generation, kIdle)); // step: start-fails
        return;
    }
    KeptThread* keep = nullptr;
    try {
        keep = new KeptThread{thread, generation};
    } catch (...) {
    }
    if (!keep) {
        // No memory to keep it: a thread ended from outside will not be seen.
        PlatformThreadRelease(thread);
        return;
    }
    Keep(keep);
}

void StopCommThread()
{
    // A window procedure handling what a callback sent it does that
    // callback's work: waiting would wait for the callback, which waits for it.
    bool fromCallback = OnCommThread() || (HostCallbackRunning() && PlatformThreadInSentMessage());
    NoteThreadEndedFromOutside();
    unsigned word = commState.load();
    unsigned next;
    do {
        unsigned generation = GenerationOf(word);
        switch (KindOf(word)) {
        case kStarting:
            // Claimed before its first step.
            next = Word(generation, kIdle); // step: disconnect-claims-start
            break;
        case kAway:
            // Told, not waited for.
            next = Word(generation, kStopWhileAway); // step: disconnect-tells-away
            break;
        case kRunning:
            next = Word(generation, kStopAsked); // step: disconnect-asks-stop
            break;
        case kStopWhileAway:
        case kClosing:
            // A Connect's note "start again" is taken away.
            next = Word(generation, KindOf(word)); // step: disconnect-drops-again
            break;
        default: // kStopAsked: asked already; kIdle: nothing runs
            next = word;
            break;
        }
    } while (next != word && !commState.compare_exchange_weak(word, next));
    // From a callback, waiting would wait for ourselves: the thread ends after
    // this tick.
    if (fromCallback)
        return;
    if (KindOf(next) == kStopAsked || KindOf(next) == kClosing)
        WaitUntilClosed(GenerationOf(next));
    // The run is over: its handle is closed now, not at the next call.
    Keep(kept.exchange(nullptr));
}
