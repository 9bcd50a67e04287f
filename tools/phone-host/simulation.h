// The simulated side of the native build: the virtual clock, the simulated
// handset and the message boxes the plug-in shows. The Windows build has none
// of it yet, and says so.
#pragma once
#include <string>
#include <vector>

// Makes the clock virtual for the rest of the run. Call on the main thread
// before the module is loaded. False, with the reason, where there is none.
bool StartVirtualClock(std::string& error);
// After the module is unloaded: every platform thread has ended by then.
void StopVirtualClock();

// words[0] is one of plug, unplug, press, hold, release, display.
void RunHandsetCommand(const std::vector<std::string>& words);

// Prints the message boxes shown since the last call.
void ReportMessageBoxes();

// Unplugs and drops the handset; before the module is unloaded.
void DropHandset();
