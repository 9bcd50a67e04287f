// A model of the handset as far as its reports go: it decodes the output
// records the plug-in sends into what a person would see and hear, and builds
// the input reports the handset sends for its keys. Pure logic, no I/O, so the
// native simulation and the emulator under Wine share it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/handset/handset_state.h"

struct HandsetRecord {
    uint64_t timeMs;
    uint8_t bytes[4];
};

class HandsetModel {
public:
    // A handset just plugged in: blank display, ringer off. Records stay.
    void PowerOn();

    // One output report as written: report ID then the record.
    void OnOutputReport(const uint8_t* report, size_t size, uint64_t timeMs);

    // The display as last completed by a closing record.
    bool ClockMode() const { return clockMode; }
    const std::string& DisplayText() const { return displayText; } // text mode
    const std::string& ClockDigits() const { return clockDigits; } // "HH:MM:SS"
    // What the display shows: the text, or the clock digits.
    std::string Display() const { return clockMode ? clockDigits : displayText; }
    bool RingingIndicator() const { return ringingIndicator; }
    bool RingerOn() const { return ringerOn; }
    int RingType() const { return ringType; } // ring type of the last ring on
    int DisplayUpdates() const { return displayUpdates; }
    // Records that fit none of the known forms, or an update out of order.
    int UnknownRecords() const { return unknownRecords; }
    // All of the above as the doubles report it.
    HandsetState State(bool plugged) const
    {
        HandsetState s;
        s.plugged = plugged;
        s.clockMode = clockMode;
        s.display = Display();
        s.ringingIndicator = ringingIndicator;
        s.ringerOn = ringerOn;
        s.ringType = ringType;
        s.displayUpdates = displayUpdates;
        s.unknownRecords = unknownRecords;
        return s;
    }
    const std::vector<HandsetRecord>& Records() const { return records; }
    void ClearRecords() { records.clear(); }

    // Input report (report ID 0, then four data bytes) for a key pattern.
    static std::vector<uint8_t> KeyReport(uint16_t rawCode);
    // Raw key code of a host key number, 0 when the table has none.
    static uint16_t RawCodeForKey(int keyNumber);
    // Host key number of a raw key code, -1 when the table has none.
    static int KeyForRawCode(uint16_t rawCode);

private:
    void Apply(const uint8_t* r);

    bool inUpdate = false;
    bool pendingClock = false;
    bool pendingRinging = false;
    std::string pendingText;
    bool textEnded = false;
    std::string pendingDigits;

    bool clockMode = false;
    std::string displayText;
    std::string clockDigits;
    bool ringingIndicator = false;
    bool ringerOn = false;
    int ringType = 0;
    int displayUpdates = 0;
    int unknownRecords = 0;
    std::vector<HandsetRecord> records;
};
