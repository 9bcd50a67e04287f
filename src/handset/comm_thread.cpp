#include "handset/comm_thread.h"

#include <atomic>

#include "handset/display.h"
#include "handset/handset_identity.h"
#include "handset/keys.h"
#include "handset/log_texts.h"
#include "hid/hid_device.h"
#include "platform/lock.h"
#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/log.h"

namespace {

const unsigned kTickPauseMs = 50;
const unsigned kOpenEveryTicks = 100;
const unsigned kStopPollMs = 50;

// What the loop is to do, changed only by compare-exchange where two threads
// may race: a host thread's stop is never undone, a callback's stop is undone
// by a Connect from a callback of the same thread.
enum RunState { kRunning, kStopFromCallback, kStopFromHost };

std::atomic<int> runState{kStopFromHost};
std::atomic<bool> threadStopped{true};
// Who runs the loop, so that a callback calling Connect or Disconnect is
// recognised and a thread ended from outside is seen gone; 0 while no
// thread has started.
std::atomic<unsigned long> commThreadId{0};
// Held by a host thread in Connect or Disconnect, so that exactly one of them
// waits for the thread to stop. Never taken by the comm thread.
PlatformLock threadControl;

void DropConnection(HidDevice& device, bool& connected, KeyState& keys)
{
    // Nothing is sent to the handset: the connection is already gone or unusable.
    device.Close();
    connected = false;
    keys.prevValid = false;
    keys.pressPending = false;
}

} // namespace

void RunTick(HidDevice& device, unsigned tick, bool& connected, KeyState& keys)
{
    CLog* log = CLog::Instance();
    if (!connected) {
        if (tick % kOpenEveryTicks != 0)
            return;
        int status = device.Open(kHandsetVendorId, kHandsetProductId, nullptr, nullptr);
        if (status == HID_OK) {
            log->Log(HANDSET_LOG_CONNECTED);
            connected = true;
            // The ringer may hold the state of a write lost with the old
            // connection, or of none at all after a replug: put it in the
            // host's state at the first connected tick, as if just reported.
            sharedCallState.ringChanged = true;
        } else {
            log->Log(HANDSET_LOG_OPEN_FAILED, HidDevice::GetErrorDescription(status));
        }
        return;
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
        return;
    }

    status = PollKeys(device, keys);
    if (status != HID_OK && status != HID_TIMEOUT) {
        log->Log(HANDSET_LOG_READ_FAILED);
        DropConnection(device, connected, keys);
    }
}

namespace {

void RunLoop(HidDevice& device)
{
    CLog::Instance()->Log("Running Philips VOIP1511 comm thread");
    unsigned tick = 0;
    bool connected = false;
    KeyState keys = {0, false, false};
    // Only this thread undoes a stop from its callbacks, and only inside the
    // tick, so the stop seen here is final.
    while (runState == kRunning) {
        try {
            RunTick(device, tick, connected, keys);
        } catch (...) {
            // Out of memory inside a tick: give the handset up and open it
            // again on the usual schedule; the host's process must go on.
            if (connected)
                DropConnection(device, connected, keys);
        }
        ++tick;
        PlatformSleepMs(kTickPauseMs);
    }
    device.Close();
}

unsigned long PLATFORM_THREAD_CALL CommThreadBody(void*)
{
    commThreadId = PlatformThreadCurrentId();
    try {
        HidDevice device;
        RunLoop(device);
        // Set only once the handset is closed, so it is free when Disconnect
        // returns. From here on the thread touches nothing of ours: what is
        // left is its way out of the module, which may need the loader lock.
        threadStopped = true;
    } catch (...) {
        // Out of memory outside a tick: the device's destructor has closed it.
        threadStopped = true;
    }
    return 0;
}

bool OnCommThread()
{
    return !threadStopped && commThreadId == PlatformThreadCurrentId();
}

// Waits until a thread asked to stop has closed the handset; never for its
// exit, which needs the loader lock that a host calling from DllMain holds.
// A thread ended from outside (at process exit the system ends it before any
// DllMain runs) never sets threadStopped: its being gone ends the wait too.
// Called with threadControl held.
void WaitUntilStopped()
{
    while (!threadStopped && !PlatformThreadGone(commThreadId))
        PlatformSleepMs(kStopPollMs);
    threadStopped = true;
}

} // namespace

bool CommThreadStopAsked()
{
    // No thread at all (the benchmark runs ticks by themselves): nothing to stop.
    return !threadStopped && runState != kRunning;
}

void StartCommThread()
{
    if (OnCommThread()) {
        // From a callback: undo that thread's own stop, if one was asked; a
        // host thread's stop stands.
        int asked = kStopFromCallback;
        runState.compare_exchange_strong(asked, kRunning);
        return;
    }
    PlatformLockGuard guard(threadControl);
    if (!threadStopped) {
        if (runState == kRunning)
            return; // already running
        // Stopped from its own callback and still finishing that tick.
        runState = kStopFromHost;
        WaitUntilStopped();
    }
    commThreadId = 0; // a host thread may now have the old thread's identity
    threadStopped = false;
    runState = kRunning;
    PlatformThread thread = PlatformThreadStart(CommThreadBody, nullptr);
    if (!thread) {
        runState = kStopFromHost;
        threadStopped = true;
        return;
    }
    // The identity is known from here on, before the thread has run, so that
    // a Disconnect at once waits for it rather than finding no thread. It is
    // looked up only while threadStopped is false, and a thread that ends
    // normally sets it first, so an identity passed on is not mistaken for it.
    // Nobody ever waits for the thread's exit, so the handle is not kept: a
    // thread stopped from its callback and left by an unloading host leaves
    // nothing behind.
    commThreadId = PlatformThreadId(thread);
    PlatformThreadRelease(thread);
}

void StopCommThread()
{
    if (OnCommThread()) {
        // Waiting here would wait for ourselves: ask, and let the thread end
        // after this tick.
        int running = kRunning;
        runState.compare_exchange_strong(running, kStopFromCallback);
        return;
    }
    PlatformLockGuard guard(threadControl);
    if (threadStopped)
        return;
    // Stored under the lock, so that a Connect on another thread cannot
    // start the thread again behind our back.
    runState = kStopFromHost;
    WaitUntilStopped();
}
