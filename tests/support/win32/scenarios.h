// The scenarios both handset rigs run, written once over the rig contract
// (rig.h) and the host side (rig_host.h): the end-to-end programs run them
// on the virtual handset driver (tests/win32/e2e), the USB programs on the
// USB wire (tests/usb). Each checks what the plug-in promises and prints
// what it measured; real-time checks in milliseconds only bound from below
// (no record sooner than 10 ms after the last, no press before the read
// time-out), the schedules are bounded on both sides in beats of a
// metronome that waits as the plug-in does (StartMetronomes), and the
// speeds go to the printed figures.
#pragma once

#include "tests/support/win32/rig_host.h"

#include <string>
#include <vector>

// Measurements gathered over a program's scenarios, printed at its end.
struct Figures {
    std::vector<double> recordGaps;       // between records of one display update, at the handset
    std::vector<double> releaseLatencies; // a release pushed into a waiting read -> lpKey
    std::vector<double> reactions;        // a fault at the handset -> the plug-in's failure line
};

// "  measured: what: min, median, max ms (n)"; nothing when there are none.
void PrintFigure(const char* what, std::vector<double> values);
void PrintFigures(const Figures& figures);

// The roads of a key press.
// 00 01 00 00, then 00 00 00 00 30 ms later into the same pause: lpKey(1, 1)
// and lpKey(1, 0) both at the release, after the two REPORT_IN lines.
void ShortPress(Rig& rig);
// 00 01 00 00, released about a second later: the press reported at the first
// read time-out, while the key is still held, the release at its report.
void HeldKey(Rig& rig, Figures* figures);
// Every raw code of the key table (the handset model's own copy), pressed and
// released: the host gets that code's key number each time, and a code
// without an entry gives it nothing.
void KeyTable(Rig& rig);

// The road of a call text: SetCallState(1, "Alice") gives the seven records,
// byte for byte, no sooner than 10 ms apart, and the handset shows ALICE.
void CallText(Rig& rig, Figures* figures);

// Idle without text: the given number of clock updates, each the eight
// records with the local time, one every fourth tick, no tick short.
void ClockMode(int updates, Figures* figures);

// The ring type from the settings file beside the DLL: Ring(1) sends ring on
// with it and the next update sets the ringing indicator, Ring(0) ring off.
void RingWithType(Rig& rig, int ringType);

// Failure lines of the comm thread, in the order it logs them.
extern const char kWriteFailed[];
extern const char kUpdateFailed[];
extern const char kReadFailed[];
extern const char kNotFound[];
extern const char kConnected[];

// Threads of this process that wait as the comm thread's ticks do, with and
// without the handset, so that ClockMode and ExpectReopened count its
// schedule in their beats, bounded on both sides; started before the
// schedule they judge (ClockMode starts them itself).
void StartMetronomes();

// Open attempts while no handset is open: one every 100 ticks of 50 ms.
const double kAttemptEveryMs = 100 * 50;

// Where a failure was logged: the time of its last line, and the index past it.
struct FailureSeen {
    double atMs;
    size_t end;
};

// Waits for lines, in order, from line from on (each within timeoutMs of the
// one before) and checks that no failure line of another kind came among
// them. False after a failed check, with the log from `from` on.
bool ExpectFailure(Rig& rig, size_t from, const std::vector<std::string>& lines, double timeoutMs, FailureSeen* seen);

// After a failure: the handset opened again on the 100-tick schedule. When
// unplugged, an attempt fails first, then the handset is plugged in again and
// the next attempt, 100 ticks on, opens it; else the next attempt opens it.
bool ExpectReopened(Rig& rig, const FailureSeen& failure, bool unplugged);

// Brings a case to the start its layout gives, whatever the case before left
// (a case that fails must not fail the next): the handset plugged in and
// listed (PlugHandset when it is not), the plug-in connected to it since its
// last failure line, a display update since, and the handset showing text
// with the ringing indicator as given. False after a failed check.
bool FromConnected(Rig& rig, const char* text, bool ringing);

// The handset shows text in text mode and the ringing indicator as given,
// within timeoutMs.
bool Shows(const char* text, bool ringing);
bool ExpectShows(const char* text, bool ringing, double timeoutMs, const char* what);

// A HID interface as any program sees it through SetupAPI and hid.dll.
struct ListedHid {
    std::string path;
    bool opened = false;
    unsigned vendorId = 0;
    unsigned productId = 0;
    bool manufacturerRead = false;
    std::wstring manufacturer;
    bool productRead = false;
    std::wstring product;
    int inputLength = 0; // report lengths with the ID byte
    int outputLength = 0;
    int featureLength = 0;
};

// Every HID interface the system lists now, opened and asked in turn.
std::vector<ListedHid> ListHid();
// The one with the handset's IDs, or nullptr.
const ListedHid* FindHandset(const std::vector<ListedHid>& all);
