// The records the plug-in sends to the handset, by name, with what the handset
// does with each. A record is four bytes (class, command, two arguments),
// carried as the data of one output report with report ID 0: five bytes on the
// wire. The handset needs a 10 ms pause after every record.
//
// A display update is one run of records: update begin, ringing, lead-in,
// then the text (text records, up to and including a zero byte) or the clock
// (clock mode and three clock digits), then update end. The handset shows
// nothing of an update before its end. The ringer record stands on its own.
#pragma once
#include <stdint.h>

struct OutputRecord {
    uint8_t bytes[4]; // class, command, first argument, second argument
};

// Byte 0: the class.
const uint8_t HANDSET_CLASS_BEGIN = 0x10; // the first record of a display update
const uint8_t HANDSET_CLASS = 0x50;       // every other record

// Byte 1: the command.
// 10 00 00 30: starts a display update; the handset collects what follows.
const uint8_t HANDSET_CMD_UPDATE_BEGIN = 0x00;
// 50 9A xx 01: the display's ringing indicator, on (xx 04) or off (xx 00),
// shown with the update.
const uint8_t HANDSET_CMD_RINGING = 0x9A;
// 50 89 00 00: the end of the lead-in that every update carries; nothing it
// does on its own is known.
const uint8_t HANDSET_CMD_LEAD_IN = 0x89;
// 50 97 c1 c2: two characters of the text, in the host's 8-bit bytes; a zero
// byte ends the text.
const uint8_t HANDSET_CMD_TEXT = 0x97;
// 50 8B 01 00: this update shows the clock instead of a text.
const uint8_t HANDSET_CMD_CLOCK_MODE = 0x8B;
// 50 8C d1 d2: two ASCII digits, tens then units; three of them give the
// hour, the minute and the second, in this order.
const uint8_t HANDSET_CMD_CLOCK_DIGITS = 0x8C;
// 50 9E 00 04: ends the update; the handset now shows it.
const uint8_t HANDSET_CMD_UPDATE_END = 0x9E;
// 50 9C tt 8D: the ringer rings with built-in pattern tt (the ring type + 7);
// 50 9C 00 00: the ringer stops. Works outside display updates.
const uint8_t HANDSET_CMD_RINGER = 0x9C;

// The arguments.
const uint8_t HANDSET_ARG_NONE = 0x00;
const uint8_t HANDSET_UPDATE_BEGIN_ARG = 0x30;
const uint8_t HANDSET_RINGING_ON = 0x04;
const uint8_t HANDSET_RINGING_OFF = 0x00;
const uint8_t HANDSET_RINGING_ARG = 0x01;
const uint8_t HANDSET_CLOCK_MODE_ARG = 0x01;
const uint8_t HANDSET_TEXT_END = 0x00;
const uint8_t HANDSET_UPDATE_END_ARG = 0x04;
const uint8_t HANDSET_RING_TYPE_BASE = 7; // ring type 0..4 is pattern 7..11
const uint8_t HANDSET_RINGER_ON = 0x8D;

// The records as sent.
constexpr OutputRecord UpdateBeginRecord()
{
    return {{HANDSET_CLASS_BEGIN, HANDSET_CMD_UPDATE_BEGIN, HANDSET_ARG_NONE, HANDSET_UPDATE_BEGIN_ARG}};
}

constexpr OutputRecord RingingRecord(bool ringing)
{
    return {
        {HANDSET_CLASS, HANDSET_CMD_RINGING, ringing ? HANDSET_RINGING_ON : HANDSET_RINGING_OFF, HANDSET_RINGING_ARG}};
}

constexpr OutputRecord LeadInRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_LEAD_IN, HANDSET_ARG_NONE, HANDSET_ARG_NONE}};
}

constexpr OutputRecord TextRecord(uint8_t first, uint8_t second)
{
    return {{HANDSET_CLASS, HANDSET_CMD_TEXT, first, second}};
}

constexpr OutputRecord ClockModeRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_CLOCK_MODE, HANDSET_CLOCK_MODE_ARG, HANDSET_ARG_NONE}};
}

constexpr OutputRecord ClockDigitsRecord(uint8_t tens, uint8_t units)
{
    return {{HANDSET_CLASS, HANDSET_CMD_CLOCK_DIGITS, tens, units}};
}

constexpr OutputRecord UpdateEndRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_UPDATE_END, HANDSET_ARG_NONE, HANDSET_UPDATE_END_ARG}};
}

// The pattern byte is the low 8 bits of ring type + 7.
constexpr OutputRecord RingerOnRecord(unsigned ringType)
{
    return {{HANDSET_CLASS, HANDSET_CMD_RINGER, uint8_t(ringType + HANDSET_RING_TYPE_BASE), HANDSET_RINGER_ON}};
}

constexpr OutputRecord RingerOffRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_RINGER, HANDSET_ARG_NONE, HANDSET_ARG_NONE}};
}
