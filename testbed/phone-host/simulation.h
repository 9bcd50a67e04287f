// The simulated side of the harness: natively the virtual clock, the
// simulated handset and the message boxes the plug-in shows; in the Windows
// build the virtual handset driver, real message boxes and no virtual clock.
#pragma once
#include <string>
#include <vector>

// Makes the clock virtual for the rest of the run. Call on the main thread
// before the module is loaded. False, with the reason, where there is none.
bool StartVirtualClock(std::string& error);
// After the module is unloaded: every platform thread has ended by then.
void StopVirtualClock();

// words[0] names a handset command (plug, unplug, press, hold, release,
// chord, report, short, fault, display); the caller has checked the number of
// words against the command table of host.cpp.
void RunHandsetCommand(const std::vector<std::string>& words);

// Prints the message boxes shown since the last call.
void ReportMessageBoxes();

// Unplugs and drops the handset; before the module is unloaded.
void DropHandset();

// Watches the handset from a thread of its own while the session runs, and
// prints a line for every change a person would notice (display, ringing
// indicator, ringer). With statusLine, a terminal's last line shows the
// handset as it is now. Stop before DropHandset.
void StartHandsetWatch(bool statusLine);
void StopHandsetWatch();
// Prints the changes at once, so they come before the next command's lines.
void ReportHandsetChanges();
