// The USB rig: the plug-in DLL (rig_host.h) in the QEMU guest under Wine,
// against the handset emulated on the USB wire (testbed/usb), through the
// guest kernel's usbhid and hidraw, Wine's winebus.sys, HID class driver,
// setupapi.dll and hid.dll. The emulator's times are converted to the rig's
// clock (usb_channel.h), so records, log lines and key events compare.
#pragma once

#include "tests/support/win32/rig_host.h"

#include <windows.h>

#include <string>
#include <vector>

#include "testbed/usb/usb_channel.h"

typedef usb::Output Record;

double RigNowMs();

// The two ways the handset takes output reports; each program runs on both.
struct OutputVariant {
    const char* name;
    bool interruptOut;
};
extern const OutputVariant kOutputVariants[2];

// Connects to the emulator; false (and a failed check) when it cannot.
bool ConnectEmulator();

// Every output the emulator took or refused since it started.
int RecordCount();
Record GetRecord(int index);
bool IsLeadIn(const Record& r);
bool IsClosing(const Record& r);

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

// The HID interfaces SetupAPI lists now, in its order.
std::vector<std::string> HidInterfacePaths();
// The listed path of the handset (vid_0471&pid_2013), or "".
std::string HandsetPath();

// Plugs the handset in on the wire and waits until Wine lists its interface;
// the time that took, or -1.
double PlugHandset(bool interruptOut);
// Unplugs it and waits until Wine no longer lists it; the time, or -1.
double UnplugHandset();

usb::State HandsetState();

bool RigDllsInUse();
void RigCleanUp();
