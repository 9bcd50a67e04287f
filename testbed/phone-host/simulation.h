// The handset side of the harness, the same in both builds: the handset
// commands and the watch that reports what the handset shows and sounds.
// Each build's handset is behind handset_double.h.
#pragma once
#include <string>
#include <vector>

// words[0] names a handset command (plug, unplug, press, hold, release,
// chord, report, short, fault, display); the caller has checked the number of
// words against the command table of host.cpp.
void RunHandsetCommand(const std::vector<std::string>& words);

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
