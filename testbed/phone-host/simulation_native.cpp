#include "simulation.h"

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "handset_view.h"
#include "handset_words.h"
#include "key_commands.h"
#include "output.h"
#include "platform/thread.h"
#include "testbed/handset/sim_handset.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_system.h"

namespace {

// Finer than the plug-in's 50 ms tick, so every change shows on its own.
const unsigned kWatchEveryMs = 10;

std::unique_ptr<sim::VirtualClock> virtualClock;
size_t messageBoxesSeen = 0;

// The handset and what the harness keeps about it. The main thread runs the
// commands, the watch thread looks; handsetMutex guards all of it.
std::mutex handsetMutex;
std::unique_ptr<SimHandset> handset;
uint16_t keysDown = 0; // left down by hold
struct WriteFault {
    bool armed = false;
    bool sawOpen = false; // the plug-in had the handset open since the fault was set
} writeFault;

// The watch: what was last reported, guarded by watchMutex, taken before
// handsetMutex.
std::mutex watchMutex;
HandsetView reported;
sim::InterfaceId reportedInterface = -1;
bool statusLineShown = false;
PlatformThread watchThread = nullptr;
std::atomic<bool> watching{false};

SimHandset& HandsetLocked()
{
    if (!handset)
        handset.reset(new SimHandset());
    return *handset;
}

HandsetView LookLocked()
{
    HandsetView view;
    SimHandset& phone = HandsetLocked();
    view.handset = phone.Model().State(phone.Plugged());
    // The harness never reads the records; without this they would pile up
    // for as long as the session runs.
    phone.ClearRecords();
    view.open = view.handset.plugged && sim::OpenHandleCount(phone.Interface()) > 0;
    view.keysDown = keysDown;
    return view;
}

// A write fault is spent once the plug-in has dropped the handset after it:
// the sim would go on failing every later write.
bool LiftSpentWriteFaultLocked(const HandsetView& view)
{
    if (!writeFault.armed)
        return false;
    if (view.open) {
        writeFault.sawOpen = true;
        return false;
    }
    if (!writeFault.sawOpen)
        return false;
    sim::FailWritesAfter(HandsetLocked().Interface(), -1);
    writeFault.armed = false;
    return true;
}

void ReportChangesLocked()
{
    HandsetView view;
    sim::InterfaceId current = -1;
    bool lifted = false;
    {
        std::lock_guard<std::mutex> guard(handsetMutex);
        view = LookLocked();
        current = HandsetLocked().Interface();
        lifted = LiftSpentWriteFaultLocked(view);
    }
    if (view.handset.plugged && current != reportedInterface) {
        reported = PluggedInAgain(reported);
        reportedInterface = current;
    }
    // The status line first: every line printed below redraws it.
    if (statusLineShown)
        SetStatusLine(StatusLine(view));
    for (const std::string& line : ChangeLines(reported, view))
        Say("%s", line.c_str());
    if (lifted)
        Say("fault spent: the plug-in closed the handset; writes work again");
    reported = view;
}

unsigned long PLATFORM_THREAD_CALL WatchBody(void*)
{
    while (watching) {
        {
            std::lock_guard<std::mutex> guard(watchMutex);
            ReportChangesLocked();
        }
        // The platform's pause: under --virtual-clock the watch keeps step.
        PlatformSleepMs(kWatchEveryMs);
    }
    return 0;
}

void Describe()
{
    HandsetView view = LookLocked();
    const HandsetState& h = view.handset;
    std::string held;
    if (view.keysDown) {
        char text[32];
        snprintf(text, sizeof text, ", keys down 0x%04X", view.keysDown);
        held = text;
    }
    Say("handset %s, display %s, ringing indicator %s, ringer %s, ring type %d%s",
        h.plugged ? "plugged in" : "unplugged", DescribeDisplay(view).c_str(), h.ringingIndicator ? "on" : "off",
        h.ringerOn ? "on" : "off", h.ringType, held.c_str());
}

void Fault(SimHandset& phone, const std::vector<std::string>& words)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "write" && words.size() == 3) {
        unsigned n = 0;
        if (!ParseCount(words[2], 1, 1000000, n)) {
            SayError("fault write: '%s' is not a count of writes from 1 up", words[2].c_str());
            return;
        }
        Say("fault set: output write %u from now fails, once", n);
        sim::FailWritesAfter(phone.Interface(), int(n) - 1);
        writeFault.armed = true;
        writeFault.sawOpen = sim::OpenHandleCount(phone.Interface()) > 0;
    } else if (what == "read" && words.size() == 2) {
        Say("fault set: the next input read fails, once");
        sim::FailNextRead(phone.Interface());
    } else if (what == "clear" && words.size() == 2) {
        Say("fault cleared: writes work");
        sim::FailWritesAfter(phone.Interface(), -1);
        writeFault.armed = false;
    } else {
        SayError("usage: fault write N | fault read | fault clear");
    }
}

// Each command says what it does before it does it: the plug-in may answer
// at once from its own thread.
void RunLocked(const std::vector<std::string>& words)
{
    const std::string& name = words[0];
    SimHandset& phone = HandsetLocked();
    if (name == "display") {
        Describe();
        return;
    }
    if (name == "plug") {
        if (phone.Plugged()) {
            SayError("plug: the handset is already plugged in");
            return;
        }
        phone.Plug();
        Say("handset plugged in (interface %d)", phone.Interface());
        return;
    }
    if (!phone.Plugged()) {
        SayError("%s: the handset is not plugged in", name.c_str());
        return;
    }
    if (name == "unplug") {
        Say("handset unplugged%s", writeFault.armed ? " (its write fault goes with it)" : "");
        phone.Unplug();
        keysDown = 0;
        writeFault.armed = false;
        return;
    }
    if (name == "fault") {
        Fault(phone, words);
        return;
    }
    RunKeyCommand(words, keysDown);
}

} // namespace

// Called by the key commands, under handsetMutex.
void SendHandsetKeys(uint16_t pattern, unsigned delayMs)
{
    HandsetLocked().SendKeys(pattern, sim::NowMs() + delayMs);
}

void SendHandsetReport(const std::vector<uint8_t>& report)
{
    HandsetLocked().SendRaw(report);
}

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

void RunHandsetCommand(const std::vector<std::string>& words)
{
    std::lock_guard<std::mutex> guard(handsetMutex);
    RunLocked(words);
}

void ReportMessageBoxes()
{
    std::vector<sim::MessageBoxCall> calls = sim::MessageBoxCalls();
    for (size_t i = messageBoxesSeen; i < calls.size(); ++i)
        Say("message box \"%s\": %s", Printable(calls[i].caption.c_str()).c_str(),
            Printable(calls[i].text.c_str()).c_str());
    messageBoxesSeen = calls.size();
}

void StartHandsetWatch(bool statusLine)
{
    std::lock_guard<std::mutex> guard(watchMutex);
    if (statusLine) {
        {
            std::lock_guard<std::mutex> handsetGuard(handsetMutex);
            reported = LookLocked();
        }
        StartStatusLine(StatusLine(reported));
        statusLineShown = true;
    }
    watching = true;
    watchThread = PlatformThreadStart(WatchBody, nullptr);
    if (!watchThread)
        watching = false; // the session goes on; changes show after each command
}

void StopHandsetWatch()
{
    watching = false;
    if (watchThread) {
        PlatformThreadJoin(watchThread);
        watchThread = nullptr;
    }
    std::lock_guard<std::mutex> guard(watchMutex);
    ReportChangesLocked();
    if (statusLineShown) {
        StopStatusLine();
        statusLineShown = false;
    }
}

void ReportHandsetChanges()
{
    std::lock_guard<std::mutex> guard(watchMutex);
    ReportChangesLocked();
}

void DropHandset()
{
    std::lock_guard<std::mutex> guard(handsetMutex);
    handset.reset();
}
