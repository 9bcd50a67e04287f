#include "simulation.h"

#include <stdio.h>

#include "handset_double.h"
#include "handset_view.h"
#include "handset_words.h"
#include "host_os.h"
#include "key_commands.h"
#include "output.h"
#include "platform/lock.h"

namespace {

// Finer than the plug-in's 50 ms tick, so every change shows on its own.
const unsigned kWatchEveryMs = 10;

// The main thread runs the commands, the watch thread looks. The handset
// lock guards the double and what the harness keeps about it; the watch lock
// guards the watch, and is taken first. Never destroyed, like the output's.
PlatformLock& HandsetLock()
{
    static PlatformLock* lock = new PlatformLock;
    return *lock;
}

PlatformLock& WatchLock()
{
    static PlatformLock* lock = new PlatformLock;
    return *lock;
}

// Under the handset lock.
uint16_t keysDown = 0; // left down by hold
int plugs = 0;         // every plug-in starts a fresh view
struct WriteFault {
    bool armed = false;
    bool sawOpen = false; // the plug-in had the handset open since the fault was set
} writeFault;

// Under the watch lock.
HandsetView reported;
int reportedPlug = 0;
bool statusLineShown = false;
bool watching = false;
PlatformThread watchThread = nullptr;

HandsetView LookLocked()
{
    HandsetView view = LookAtDouble();
    view.keysDown = keysDown;
    return view;
}

// A fault that fails its write is spent once the plug-in has dropped the
// handset after it.
bool LiftSpentWriteFaultLocked(const HandsetView& view)
{
    if (!kDoubleWriteFaultSpends || !writeFault.armed)
        return false;
    if (view.open) {
        writeFault.sawOpen = true;
        return false;
    }
    if (!writeFault.sawOpen)
        return false;
    ClearDoubleWriteFault();
    writeFault.armed = false;
    return true;
}

void ReportChangesLocked()
{
    HandsetView view;
    int plug = 0;
    bool lifted = false;
    {
        PlatformLockGuard guard(HandsetLock());
        view = LookLocked();
        plug = plugs;
        lifted = LiftSpentWriteFaultLocked(view);
    }
    if (view.handset.plugged && plug != reportedPlug) {
        reported = PluggedInAgain(reported);
        reportedPlug = plug;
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
    for (;;) {
        {
            PlatformLockGuard guard(WatchLock());
            if (!watching)
                return 0;
            ReportChangesLocked();
        }
        ClockSleepMs(kWatchEveryMs);
    }
}

void Describe()
{
    HandsetView view = LookLocked();
    const HandsetState& h = view.handset;
    char held[32] = "";
    if (view.keysDown)
        snprintf(held, sizeof held, ", keys down 0x%04X", view.keysDown);
    Say("handset %s, display %s, ringing indicator %s, ringer %s, ring type %d%s%s",
        h.plugged ? "plugged in" : "unplugged", DescribeDisplay(view).c_str(), h.ringingIndicator ? "on" : "off",
        h.ringerOn ? "on" : "off", h.ringType, held, h.plugged && !view.open ? ", not open" : "");
}

void Fault(const std::vector<std::string>& words)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "write" && words.size() == 3) {
        unsigned n = 0;
        if (!ParseCount(words[2], 1, 1000000, n)) {
            SayError("fault write: '%s' is not a count of writes from 1 up", words[2].c_str());
            return;
        }
        FailDoubleWrite(n);
        writeFault.armed = true;
        writeFault.sawOpen = LookAtDouble().open;
    } else if (what == "read" && words.size() == 2) {
        FailDoubleRead();
    } else if (what == "clear" && words.size() == 2) {
        Say("fault cleared: writes work%s", writeFault.armed ? kDoubleClearedNote : "");
        ClearDoubleWriteFault();
        writeFault.armed = false;
    } else {
        SayError("%s", kDoubleFaultUsage);
    }
}

// Each command says what it does before it does it: the plug-in may answer
// at once from its own thread.
void RunLocked(const std::vector<std::string>& words)
{
    const std::string& name = words[0];
    if (name == "display") {
        Describe();
        return;
    }
    if (name == "plug") {
        if (DoublePlugged()) {
            SayError("plug: the handset is already plugged in");
            return;
        }
        ++plugs;
        PlugDouble();
        return;
    }
    if (!DoublePlugged()) {
        SayError("%s: the handset is not plugged in", name.c_str());
        return;
    }
    if (name == "unplug") {
        Say("handset unplugged%s", writeFault.armed ? " (its write fault goes with it)" : "");
        UnplugDouble();
        keysDown = 0;
        ForgetPressedKeys();
        writeFault.armed = false;
        return;
    }
    if (name == "fault") {
        Fault(words);
        return;
    }
    if (!DoubleRefuses(words))
        RunKeyCommand(words, keysDown);
}

} // namespace

void RunHandsetCommand(const std::vector<std::string>& words)
{
    PlatformLockGuard guard(HandsetLock());
    RunLocked(words);
}

void DropHandset()
{
    PlatformLockGuard guard(HandsetLock());
    DropDouble();
}

void StartHandsetWatch(bool statusLine)
{
    PlatformLockGuard guard(WatchLock());
    if (statusLine) {
        {
            PlatformLockGuard handsetGuard(HandsetLock());
            reported = LookLocked();
        }
        StartStatusLine(StatusLine(reported));
        statusLineShown = true;
    }
    watchThread = StartHostThread(WatchBody, nullptr);
    // Without a thread the session goes on; changes show after each command.
    watching = watchThread != nullptr;
}

void StopHandsetWatch()
{
    {
        PlatformLockGuard guard(WatchLock());
        watching = false;
    }
    JoinHostThread(watchThread);
    watchThread = nullptr;
    PlatformLockGuard guard(WatchLock());
    ReportChangesLocked();
    if (statusLineShown) {
        StopStatusLine();
        statusLineShown = false;
    }
}

void ReportHandsetChanges()
{
    PlatformLockGuard guard(WatchLock());
    ReportChangesLocked();
}
