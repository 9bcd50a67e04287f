// What the handset shows and sounds, as every double of it reports it: the
// simulated handset, the virtual handset driver, the USB handset emulator
// and the harness's view all fill this one type from HandsetModel. The text
// form carries it over the USB emulator's command port.
#pragma once
#include <string>

struct HandsetState {
    bool plugged = false;
    bool clockMode = false;
    std::string display; // the text, or the clock digits "HH:MM:SS"
    bool ringingIndicator = false;
    bool ringerOn = false;
    int ringType = 0;       // of the last ring on
    int displayUpdates = 0; // completed since the handset was plugged in
    int unknownRecords = 0; // records of no known form, or out of order
};

bool operator==(const HandsetState& a, const HandsetState& b);

// One line of words: plugged 1 clock 0 display "ALICE" ringing 0 ringer 1
// ringtype 0 updates 3 unknown 0. The display's bytes below 0x20, from 0x7F
// on, the quote and the backslash are written \xNN.
std::string HandsetStateText(const HandsetState& state);

// The line HandsetStateText writes; false, leaving *state alone, when a word
// is missing, unknown or malformed, or the line goes on after the last.
bool ParseHandsetState(const std::string& text, HandsetState* state);
