#include "handset/comm_thread.h"

#include <atomic>

#include "handset/display.h"
#include "handset/handset_identity.h"
#include "handset/keys.h"
#include "hid/hid_device.h"
#include "platform/lock.h"
#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/log.h"

namespace {

const unsigned kTickPauseMs = 50;
const unsigned kOpenEveryTicks = 100;
const unsigned kStopPollMs = 50;

std::atomic<bool> keepRunning{false};
std::atomic<bool> threadStopped{true};
// Who runs the loop, so that a callback calling Connect or Disconnect is
// recognised; 0 while no thread has started.
std::atomic<unsigned long> commThreadId{0};
// Held by a host thread in Connect or Disconnect, so that exactly one of them
// waits for a thread and releases it. Never taken by the comm thread.
PlatformLock threadControl;
PlatformThread commThread = nullptr; // guarded by threadControl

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
            log->Log("Philips VOIP1511 connected");
            connected = true;
            // The ringer may hold the state of a write lost with the old
            // connection, or of none at all after a replug: put it in the
            // host's state at the first connected tick, as if just reported.
            sharedCallState.ringChanged = true;
        } else {
            log->Log("Error opening Philips VOIP1511: %s", HidDevice::GetErrorDescription(status));
        }
        return;
    }

    int status = HID_OK;
    if (DisplayUpdateDue(tick))
        status = UpdateDisplay(device);
    // Tested only now, so a ring request that lands during the display update
    // is still served in this tick.
    if (status == HID_OK && RingUpdateDue())
        status = UpdateRing(device);
    if (status != HID_OK) {
        log->Log("Philips VOIP1511: error updating, %s", HidDevice::GetErrorDescription(status));
        DropConnection(device, connected, keys);
        return;
    }

    status = PollKeys(device, keys);
    if (status != HID_OK && status != HID_TIMEOUT) {
        log->Log("Philips VOIP1511: error reading report");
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
    while (keepRunning) {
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
        // Set only once the handset is closed, so it is free when Disconnect returns.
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

// Waits for a thread that has been asked to stop, then releases it. Called
// with threadControl held.
void ReleaseStoppedThread()
{
    while (!threadStopped)
        PlatformSleepMs(kStopPollMs);
    // The thread may still be on its way out of its function.
    if (commThread) {
        PlatformThreadJoin(commThread);
        commThread = nullptr;
    }
}

} // namespace

void StartCommThread()
{
    // From a callback: the caller is the running thread.
    if (OnCommThread())
        return;
    PlatformLockGuard guard(threadControl);
    if (commThread) {
        if (keepRunning)
            return;             // already running
        ReleaseStoppedThread(); // stopped from its own callback
    }
    commThreadId = 0; // a host thread may now have the old thread's identity
    threadStopped = false;
    keepRunning = true;
    commThread = PlatformThreadStart(CommThreadBody, nullptr);
    if (!commThread) {
        keepRunning = false;
        threadStopped = true;
    }
}

void StopCommThread()
{
    if (OnCommThread()) {
        // Waiting here would wait for ourselves: ask, and let the thread end
        // after this tick. The next Connect or Disconnect releases it.
        keepRunning = false;
        return;
    }
    PlatformLockGuard guard(threadControl);
    // Cleared under the lock, so that a Connect running meanwhile on another
    // thread cannot set it again behind our back.
    keepRunning = false;
    ReleaseStoppedThread();
}
