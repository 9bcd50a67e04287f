// Key reports of the handset turned into the host's key presses and releases.
#pragma once
#include <stdint.h>

class HidDevice;

struct KeyState {
    uint16_t prevCode; // last raw key code accepted; survives a dropped connection
    bool prevValid;    // a report has been accepted since the handset was opened
    bool pressPending; // a press of prevCode not yet passed to the host
};

// Reads at most one input report (100 ms) and acts on it; returns the read's status.
int PollKeys(HidDevice& device, KeyState& keys);
void UpdateButtons(uint16_t rawCode, bool down);
// The host's key number for a raw key code, -1 when the table has none.
int KeyNumberForRawCode(uint16_t rawCode);
