// The Win32 side of the USB handset emulator's command port, for the test
// programs that run under Wine in the QEMU guest: the emulator is on the
// host, reached as VOIP1511_USB_EMULATOR (10.0.2.2:PORT through QEMU's user
// networking). Times are converted to this process's clock (the performance
// counter, in ms) with the offset of the quickest of a number of pings, so
// that they compare with the rig's own stamps.
// Test equipment only.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace usb {

struct Output {
    double timeMs; // arrival at the emulator, on this process's clock
    char via;      // 'c' SET_REPORT, 'i' interrupt OUT
    unsigned value;
    char answer; // 'o' taken, 'h' taken and answered late, 's' stalled, 'e' error
    std::vector<uint8_t> bytes;
};

struct Event {
    double timeMs;
    std::string text;
};

struct State {
    bool plugged = false;
    bool polled = false;
    bool clockMode = false;
    std::string display;
    bool ringingIndicator = false;
    bool ringerOn = false;
    int ringType = 0;
    int displayUpdates = 0;
    int unknownRecords = 0;
    std::string line; // the whole answer
};

// Connects and measures the clock offset; false with the reason.
bool Connect(std::string* error);
// The answer's lines; an error answer or a lost connection gives "error ...".
std::vector<std::string> Command(const std::string& line);
// Measures the offset again; returns the quickest round trip in ms.
double Sync();
double RoundTripMs();
double ToLocal(double emulatorMs);

bool Plug(bool interruptOut, std::string* error = nullptr);
void Unplug();
void UnplugAfterOutputs(unsigned count);
// The next SET_REPORT is answered ms late (or cancelled by the host first).
void HoldNextOutput(unsigned ms);
// The time of the push on this process's clock; 0 when it waits for a poll.
double PushInput(const std::vector<uint8_t>& report);
double PushKeys(uint16_t rawCode);
void FailNextInput();
// "stall" or "error" (after, count), or "clear".
void SetOutputFault(const char* kind, unsigned after = 0, unsigned count = 0);

std::vector<Output> Outputs(size_t from);
std::vector<Event> Events(size_t from);
State GetState();

} // namespace usb
