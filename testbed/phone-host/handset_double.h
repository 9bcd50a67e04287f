// The handset the harness drives, one for each build: what simulation.cpp's
// commands need of it. Natively the simulated handset on the simulated HID
// bus, the one the tests use. On Windows the virtual handset driver of the
// test rig (testbed/driver), which the plug-in reaches through the system's
// own setupapi.dll, hid.dll and HID class driver; its device node comes and
// goes with plug and unplug, and the prefix must have the driver installed
// (./run and tools/wine-session install it).
//
// simulation.cpp calls all of these under its one handset lock. The key
// reports go out through SendHandsetKeys and SendHandsetReport
// (key_commands.h), which each build's file defines as well.
#pragma once
#include <string>
#include <vector>

#include "handset_view.h"

bool DoublePlugged();
// Plugs it in, saying so first; says why when it did not come up.
void PlugDouble();
// Unplugs it; a write fault goes with it.
void UnplugDouble();
// Unplugs it if plugged, and lets it go: before the module is unloaded.
void DropDouble();

// What it shows and sounds, and whether the plug-in holds it open; keysDown
// is the simulation's to fill in.
HandsetView LookAtDouble();

// Says why the key or report command in words cannot reach the plug-in on
// this handset, and returns true; false when it can.
bool DoubleRefuses(const std::vector<std::string>& words);

// The faults, each saying what it set. Write n from now on: natively it
// fails, once; on Windows it is held back in the driver until the fault is
// cleared (Wine's class driver cannot cancel it, so the plug-in's bounded wait
// runs out and its cancel waits: the write ends, counted failed, at clear).
void FailDoubleWrite(unsigned n);
// The next read fails, once; where there is no such fault, says so.
void FailDoubleRead();
// Writes work again, and a held write goes through; says nothing.
void ClearDoubleWriteFault();
// What "fault cleared" adds when a write fault was set, and the usage line.
extern const char* const kDoubleClearedNote;
extern const char* const kDoubleFaultUsage;
// A failing write fault stays set after it has failed its write: once the
// plug-in has closed the handset after it, the simulation lifts it. False
// where a fault ends only at fault clear.
extern const bool kDoubleWriteFaultSpends;
