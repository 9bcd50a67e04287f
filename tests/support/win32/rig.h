// The contract of the end-to-end rigs: what a rig gives the programs that
// play the unmodified plug-in DLL (rig_host.h) against a handset. Declared
// once here, each function's promise beside it; each rig defines them for
// its handset:
//   e2e_rig.cpp  the virtual handset driver under Wine's own HID stack
//   usb_rig.cpp  the handset emulated on the USB wire of the QEMU guest
//   pipe_rig.cpp the pipe rig's emulator behind our setupapi.dll and hid.dll:
//                the part marked "every rig" and PlugHandset, nothing else
// What each rig has beyond this is in its own header. Built on the contract
// and defined once (rig_records.cpp and here): the record shapes, WaitFor,
// WaitRecord and IntoNextRead. The scenarios both handset rigs run are in
// scenarios.h.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/driver/hid_interface_paths.h"
#include "testbed/handset/handset_state.h"

// Every rig.

// The rig's clock, in milliseconds: records, log lines and key events are
// stamped on it, so that they compare.
double RigNowMs();

// Brings the rig to its starting state before the DLL is loaded, whatever an
// earlier program left: no handset plugged in, no fault, no records. False,
// after a failed check, when the rig cannot be used.
bool RigSetUp();

// Checks that the plug-in's setupapi.dll and hid.dll are the ones the rig
// plays through.
bool RigDllsInUse();

// Leaves nothing of the rig behind for the next program.
void RigCleanUp();

// Plugs the handset in and waits until the system lists its interface; false
// after a failed check.
bool PlugHandset();

// The handset rigs: the virtual driver and the USB wire.

// An output record as the handset took it.
struct Record {
    double timeMs;              // its arrival, on the rig's clock
    std::vector<uint8_t> bytes; // the four data bytes, no report ID
};

// The records since RigSetUp, in order of arrival; GetRecord past the end
// gives an empty record.
int RecordCount();
Record GetRecord(int index);

// Unplugs the handset and waits until the system no longer lists it; false
// after a failed check.
bool UnplugHandset();

// One input report of the handset: its data bytes, no report ID. The time it
// went out, on the rig's clock, or -1 after a failed check; *atOnce tells
// whether it went at once (into a waiting read of the class driver, or on
// the polled USB endpoint) rather than waiting in the handset. *earliestMs:
// the earliest it can have gone out, whatever the error of a clock offset:
// a latency taken from it cannot come out below the true one (the virtual
// driver stamps on our clock; the USB rig bounds it by the push's own
// command, asked at that time).
double PushReport(const std::vector<uint8_t>& data, bool* atOnce = nullptr, double* earliestMs = nullptr);

// The HID interfaces the system lists now, in its order: HidInterfacePaths
// (testbed/driver/hid_interface_paths.h), the same walk on every rig.

// What the handset shows and sounds now, decoded from the records.
HandsetState GetHandsetState();

// How long after a display update's closing record arrives a report pushed
// meets the read that follows it (the plug-in pauses 10 ms, then reads for
// up to 100 ms): at least the way back from the handset to the plug-in.
double RigIntoTheReadMs();

// Beats of the 50 ms idle metronome (scenarios.cpp) an open attempt of the
// plug-in may take beside the 100 ticks of its schedule: one that finds no
// handset only lists the interfaces, one that opens it does much more.
int RigFailedAttemptBeats();
int RigOpeningAttemptBeats();

// Built on the contract, once.

// The data bytes of a key report: byte 0, the raw code high and low, byte 3.
std::vector<uint8_t> KeyBytes(uint16_t rawCode, uint8_t byte0 = 0, uint8_t byte3 = 0);

// PushReport of KeyBytes(rawCode).
double PushKeys(uint16_t rawCode, bool* atOnce = nullptr, double* earliestMs = nullptr);

// The first and the last record of every display update.
bool IsLeadIn(const Record& r);
bool IsClosing(const Record& r);

// Polls cond every millisecond for up to timeoutMs on the rig's clock.
template <class Cond> bool WaitFor(Cond cond, double timeoutMs)
{
    double end = RigNowMs() + timeoutMs;
    for (;;) {
        if (cond())
            return true;
        if (RigNowMs() > end)
            return false;
        Sleep(1);
    }
}

// Waits until the rig's clock reads atMs; the last stretch spins.
void SleepUntil(double atMs);

// The index of the first record at or after from that matches, or -1 after
// timeoutMs.
template <class Match> int WaitRecord(int from, Match match, double timeoutMs)
{
    int found = -1;
    WaitFor(
        [&] {
            for (int i = from; i < RecordCount(); ++i) {
                if (match(GetRecord(i))) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

int WaitClosing(int from, double timeoutMs);

// Sleeps until the read after the next display update waits; false after a
// failed check naming what was to come.
bool IntoNextRead(const char* what);
