// The Win32 side of the USB handset emulator's command port
// (usb_commands.h), for the test programs that run under Wine in the QEMU
// guest: the emulator is on the host, reached as VOIP1511_USB_EMULATOR
// (10.0.2.2:PORT through QEMU's user networking). Times are converted to this
// process's clock (the performance counter, in ms) with the offset of the
// quickest of a number of pings, so that they compare with the rig's own
// stamps. Every call that sends a command returns whether the emulator
// answered it "ok"; LastError() then says why not.
// Test equipment only.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/handset/handset_state.h"
#include "testbed/usb/usb_words.h"

namespace usb {

struct Output {
    double timeMs; // arrival at the emulator, on this process's clock
    OutputWay way;
    unsigned value; // SET_REPORT's wValue; 0 on interrupt OUT
    OutputAnswer answer;
    std::vector<uint8_t> bytes;
};

struct Event {
    double timeMs;
    std::string text;
};

// The error answer of the last command that failed, or why it got none.
const std::string& LastError();

// Connects (once), resets the emulator for this program (usb_commands.h:
// reset) and measures the clock offset.
bool Connect();
// The answer's lines, "ok" first for a one-line answer; false on an error
// answer or a lost connection.
bool Command(const std::string& line, std::vector<std::string>* answer = nullptr);
// Measures the offset again; returns the quickest round trip in ms.
double Sync();
double RoundTripMs();
double ToLocal(double emulatorMs);

bool Plug(OutputWay way);
bool Unplug();
bool UnplugAfterOutputs(unsigned count);
// The next SET_REPORT is answered ms late (or cancelled by the host first).
bool HoldNextOutput(unsigned ms);
// *atMs: the time of the push on this process's clock; 0 when it waits for a poll.
bool PushInput(const std::vector<uint8_t>& report, double* atMs);
bool FailNextInput();
// Outputs after `after` more taken are refused (kStalled or kFailed), count of
// them (0: until cleared).
bool SetOutputFault(OutputAnswer refusal, unsigned after, unsigned count);
bool ClearOutputFault();

bool Outputs(size_t from, std::vector<Output>* outputs);
bool Events(size_t from, std::vector<Event>* events);
bool GetState(HandsetState* state);

} // namespace usb
