// The handset of the Win32 build: the virtual handset driver of the test
// rig (testbed/driver), which the plug-in reaches through the system's
// own setupapi.dll, hid.dll and HID class driver. plug and unplug add and
// remove its device node; the driver must be installed in the prefix (the
// run script's start_wine does it).
#include "simulation.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "handset_view.h"
#include "handset_words.h"
#include "key_commands.h"
#include "output.h"
#include "testbed/driver/virtual_handset.h"

namespace {

// Finer than the plug-in's 50 ms tick, so every change shows on its own.
const DWORD kWatchEveryMs = 10;

// The commands run on the main thread, the watch looks from its own;
// handsetLock guards what they share. watchLock is taken first.
CRITICAL_SECTION handsetLock;
CRITICAL_SECTION watchLock;
uint16_t keysDown = 0; // left down by hold
bool writeFault = false;
int plugs = 0; // every plug-in starts a fresh view

HandsetView reported;
int reportedPlug = 0;
bool statusLineShown = false;
HANDLE watchThread = nullptr;
volatile LONG watching = 0;

void InitLocks()
{
    static bool done = [] {
        InitializeCriticalSection(&handsetLock);
        InitializeCriticalSection(&watchLock);
        return true;
    }();
    (void)done;
}

class Guard {
public:
    explicit Guard(CRITICAL_SECTION& s) :
        section(s)
    {
        EnterCriticalSection(&section);
    }
    ~Guard() { LeaveCriticalSection(&section); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION& section;
};

HandsetView Look()
{
    VirtualNodeStats stats = VirtualHandsetStats();
    HandsetView view;
    view.handset = VirtualHandsetGetState();
    // Wine's own input handling keeps one open of every HID device: the
    // plug-in opens three.
    view.open = view.handset.plugged && stats.opens - stats.closes >= 3;
    Guard guard(handsetLock);
    view.keysDown = keysDown;
    return view;
}

void ReportChangesLocked()
{
    HandsetView view = Look();
    int plug;
    {
        Guard guard(handsetLock);
        plug = plugs;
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
    reported = view;
}

DWORD WINAPI WatchBody(void*)
{
    while (InterlockedCompareExchange(&watching, 0, 0)) {
        {
            Guard guard(watchLock);
            ReportChangesLocked();
        }
        Sleep(kWatchEveryMs);
    }
    return 0;
}

void Describe()
{
    HandsetView view = Look();
    const HandsetState& h = view.handset;
    std::string shown = DescribeDisplay(view);
    char held[32] = "";
    if (view.keysDown)
        snprintf(held, sizeof held, ", keys down 0x%04X", view.keysDown);
    Say("handset %s, display %s, ringing indicator %s, ringer %s, ring type %d%s%s",
        h.plugged ? "plugged in" : "unplugged", shown.c_str(), h.ringingIndicator ? "on" : "off",
        h.ringerOn ? "on" : "off", h.ringType, held, h.plugged && !view.open ? ", not open" : "");
}

// A write fault holds the write back in the driver. Wine's class driver
// cannot cancel it, so the plug-in's bounded wait runs out but its cancel
// waits: the write ends, and the plug-in counts it failed, at fault clear.
void Fault(const std::vector<std::string>& words)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "write" && words.size() == 3) {
        unsigned n = 0;
        if (!ParseCount(words[2], 1, 1000000, n)) {
            SayError("fault write: '%s' is not a count of writes from 1 up", words[2].c_str());
            return;
        }
        Say("fault set: output write %u from now is held back; the plug-in gives up on it after its bound, but "
            "Wine cannot cancel it: fault clear ends it",
            n);
        VirtualHandsetHoldWrites(n - 1);
        writeFault = true;
    } else if (what == "clear" && words.size() == 2) {
        Say("fault cleared: writes work%s", writeFault ? " (a held write goes through now)" : "");
        VirtualHandsetClearWriteFault();
        writeFault = false;
    } else if (what == "read" && words.size() == 2) {
        SayError("fault read: not available on the virtual handset (unplug breaks reads and writes)");
    } else {
        SayError("usage: fault write N | fault clear");
    }
}

// Each command says what it does before it does it: the plug-in may answer
// at once from its own thread.
void Run(const std::vector<std::string>& words)
{
    const std::string& name = words[0];
    if (name == "display") {
        Describe();
        return;
    }
    if (name == "plug") {
        if (VirtualHandsetPlugged()) {
            SayError("plug: the handset is already plugged in");
            return;
        }
        Say("handset plugged in");
        std::string error;
        {
            Guard guard(handsetLock);
            ++plugs;
        }
        if (!VirtualHandsetPlug(&error))
            SayError("plug: %s (is the virtual handset driver installed in this prefix? ./run does it)", error.c_str());
        return;
    }
    if (!VirtualHandsetPlugged()) {
        SayError("%s: the handset is not plugged in", name.c_str());
        return;
    }
    if (name == "unplug") {
        Say("handset unplugged%s", writeFault ? " (its write fault goes with it)" : "");
        VirtualHandsetUnplug();
        VirtualHandsetClearWriteFault();
        Guard guard(handsetLock);
        keysDown = 0;
        writeFault = false;
        return;
    }
    if (name == "fault") {
        Fault(words);
        return;
    }
    if (name == "short") {
        SayError("short: Wine's HID class driver drops input reports shorter than the handset's, so none can "
                 "reach the plug-in here");
        return;
    }
    if (name == "report" && words.size() != 5) {
        SayError("report: the handset's input reports have 4 data bytes here; the HID class driver passes no "
                 "other length");
        return;
    }
    uint16_t keys;
    {
        Guard guard(handsetLock);
        keys = keysDown;
    }
    RunKeyCommand(words, keys);
    Guard guard(handsetLock);
    keysDown = keys;
}

} // namespace

void SendHandsetKeys(uint16_t pattern, unsigned delayMs)
{
    VirtualHandsetSendKeys(pattern, delayMs);
}

void SendHandsetReport(const std::vector<uint8_t>& report)
{
    VirtualHandsetSendInput(report);
}

bool StartVirtualClock(std::string& error)
{
    error = "--virtual-clock is only available in the native build";
    return false;
}

void StopVirtualClock() {}

void RunHandsetCommand(const std::vector<std::string>& words)
{
    InitLocks();
    Run(words);
}

// The plug-in's message boxes are real windows here.
void ReportMessageBoxes() {}

void DropHandset()
{
    if (VirtualHandsetPlugged())
        VirtualHandsetUnplug();
    VirtualHandsetClearWriteFault();
}

void StartHandsetWatch(bool statusLine)
{
    InitLocks();
    Guard guard(watchLock);
    if (statusLine) {
        reported = Look();
        StartStatusLine(StatusLine(reported));
        statusLineShown = true;
    }
    InterlockedExchange(&watching, 1);
    watchThread = CreateThread(nullptr, 0, WatchBody, nullptr, 0, nullptr);
    if (!watchThread)
        InterlockedExchange(&watching, 0); // the session goes on; changes show after each command
}

void StopHandsetWatch()
{
    InitLocks();
    InterlockedExchange(&watching, 0);
    if (watchThread) {
        WaitForSingleObject(watchThread, INFINITE);
        CloseHandle(watchThread);
        watchThread = nullptr;
    }
    Guard guard(watchLock);
    ReportChangesLocked();
    if (statusLineShown) {
        StopStatusLine();
        statusLineShown = false;
    }
}

void ReportHandsetChanges()
{
    InitLocks();
    Guard guard(watchLock);
    ReportChangesLocked();
}
