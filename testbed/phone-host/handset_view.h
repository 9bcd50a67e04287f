// What a person at the simulated handset sees and hears, and how the harness
// words it: the status line of a terminal session, and the transcript lines
// that tell of each change.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/handset/handset_state.h"

struct HandsetView {
    HandsetState handset;  // as its double reports it
    bool open = false;     // the plug-in holds it open
    uint16_t keysDown = 0; // what hold left down
};

// A handset just plugged in: plugged, nothing shown, nothing ringing.
HandsetView PluggedInView();

// What to compare with when the handset was plugged in again since it was
// last reported: one just powered up, with the count of unknown records its
// model keeps across plugs.
HandsetView PluggedInAgain(const HandsetView& reported);

// "\"ALICE\"", "clock 12:00:01" or "blank"; bytes a terminal cannot show as \xNN.
std::string DescribeDisplay(const HandsetView& view);

// One line, for the bottom of a terminal.
std::string StatusLine(const HandsetView& view);

// The lines that report what changed from before to after, one aspect each.
// None while unplugged (the unplug says it), and none for the seconds of the
// clock, which tick on their own.
std::vector<std::string> ChangeLines(const HandsetView& before, const HandsetView& after);
