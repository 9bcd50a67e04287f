// The USB rig (rig.h): the plug-in DLL (rig_host.h) in the QEMU guest under
// Wine, against the handset emulated on the USB wire (testbed/usb), through
// the guest kernel's usbhid and hidraw, Wine's winebus.sys, HID class driver,
// setupapi.dll and hid.dll. The emulator's times are converted to the rig's
// clock (usb_channel.h), so records, log lines and key events compare.
// RigSetUp connects to the emulator and resets it, so that what one program
// left behind cannot fail the next.
#pragma once

#include "tests/support/win32/rig_host.h"
#include "tests/support/win32/scenarios.h"

#include <string>
#include <vector>

#include "testbed/usb/usb_channel.h"

// The two ways the handset takes output reports; each program runs on both.
struct OutputVariant {
    const char* name;
    usb::OutputWay way;
};
extern const OutputVariant kOutputVariants[2];

// The way the next PlugHandset presents the handset (SET_REPORT at first).
void UseOutputVariant(const OutputVariant& variant);

// Starts the rig on the DLL, then for each output variant: plugs the handset
// in that way, runs body, checks that every record had a known form and
// unplugs it; at the end prints the figures and finishes the rig.
void RunOnEachVariant(const char* dll, void (*body)(Rig& rig, const OutputVariant& variant, Figures* figures));

// The time the last PlugHandset or UnplugHandset took from the wire to
// Wine's listing.
double LastPlugMs();

// Checks an answer of the emulator: ok, or a failed check with its error.
bool Emulator(bool ok, const char* what);
// The same for the answers polled in loops: silent while they are ok.
bool EmulatorAnswered(bool ok, const char* what);

// Every output the emulator took or refused since RigSetUp, by the index of
// its record (RecordCount, GetRecord).
usb::Output OutputAt(int index);

// The emulator's events from index from on (empty after a failed check).
std::vector<usb::Event> EmulatorEvents(size_t from);

// The listed path of the handset (vid_0471&pid_2013), or "".
std::string HandsetPath();
