// Every record the plug-in sends to the handset, by name. A record is four
// bytes, carried as the data of one output report with report ID 0 (five
// bytes on the wire), and followed by a 10 ms pause: the handset needs the gap.
//
// A display update is one run of records: lead-in 1, the ringing state,
// lead-in 2, then either the text (text records, up to and including a zero
// byte) or the clock (clock start and three clock digits), then the closing
// record. The ring records stand on their own. What the handset does with
// the lead-ins beyond accepting the update is not known; they are sent as
// the handset expects them.
#pragma once
#include <stdint.h>

struct OutputRecord {
    uint8_t bytes[4];
};

// Byte 0: 0x10 opens a display update, 0x50 is every other record.
const uint8_t HANDSET_CLASS_FIRST = 0x10;
const uint8_t HANDSET_CLASS = 0x50;

// Byte 1, the command.
const uint8_t HANDSET_CMD_LEAD_IN_1 = 0x00;     // 10 00 00 30: first record of every display update
const uint8_t HANDSET_CMD_RINGING_STATE = 0x9A; // 50 9A 04 01 while ringing, 50 9A 00 01 otherwise
const uint8_t HANDSET_CMD_LEAD_IN_2 = 0x89;     // 50 89 00 00: third record of every display update
const uint8_t HANDSET_CMD_TEXT = 0x97;          // 50 97 c1 c2: two bytes of the text; 0x00 ends it
const uint8_t HANDSET_CMD_CLOCK_START = 0x8B;   // 50 8B 01 00: the update shows the clock, not a text
const uint8_t HANDSET_CMD_CLOCK_DIGITS = 0x8C;  // 50 8C d1 d2: ASCII tens and units; hour, minute, second
const uint8_t HANDSET_CMD_CLOSING = 0x9E;       // 50 9E 00 04: last record of every display update
const uint8_t HANDSET_CMD_RING = 0x9C;          // 50 9C tt 8D rings with pattern tt; 50 9C 00 00 stops

// Bytes 2 and 3.
const uint8_t HANDSET_ARG_NONE = 0x00;
const uint8_t HANDSET_LEAD_IN_1_ARG = 0x30;
const uint8_t HANDSET_RINGING_ON = 0x04;
const uint8_t HANDSET_RINGING_OFF = 0x00;
const uint8_t HANDSET_RINGING_STATE_ARG = 0x01;
const uint8_t HANDSET_CLOCK_START_ARG = 0x01;
const uint8_t HANDSET_TEXT_END = 0x00;
const uint8_t HANDSET_CLOSING_ARG = 0x04;
const uint8_t HANDSET_RING_PATTERN_BASE = 7; // ring types 0..4 are patterns 0x07..0x0B
const uint8_t HANDSET_RING_ON_ARG = 0x8D;

constexpr OutputRecord LeadIn1Record()
{
    return {{HANDSET_CLASS_FIRST, HANDSET_CMD_LEAD_IN_1, HANDSET_ARG_NONE, HANDSET_LEAD_IN_1_ARG}};
}

constexpr OutputRecord RingingStateRecord(bool ringing)
{
    return {{HANDSET_CLASS, HANDSET_CMD_RINGING_STATE, ringing ? HANDSET_RINGING_ON : HANDSET_RINGING_OFF,
             HANDSET_RINGING_STATE_ARG}};
}

constexpr OutputRecord LeadIn2Record()
{
    return {{HANDSET_CLASS, HANDSET_CMD_LEAD_IN_2, HANDSET_ARG_NONE, HANDSET_ARG_NONE}};
}

constexpr OutputRecord TextRecord(uint8_t first, uint8_t second)
{
    return {{HANDSET_CLASS, HANDSET_CMD_TEXT, first, second}};
}

constexpr OutputRecord ClockStartRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_CLOCK_START, HANDSET_CLOCK_START_ARG, HANDSET_ARG_NONE}};
}

constexpr OutputRecord ClockDigitsRecord(uint8_t tens, uint8_t units)
{
    return {{HANDSET_CLASS, HANDSET_CMD_CLOCK_DIGITS, tens, units}};
}

constexpr OutputRecord ClosingRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_CLOSING, HANDSET_ARG_NONE, HANDSET_CLOSING_ARG}};
}

// The pattern byte is the low 8 bits of the ring type + 7.
constexpr OutputRecord RingOnRecord(unsigned ringType)
{
    return {{HANDSET_CLASS, HANDSET_CMD_RING, uint8_t(ringType + HANDSET_RING_PATTERN_BASE), HANDSET_RING_ON_ARG}};
}

constexpr OutputRecord RingOffRecord()
{
    return {{HANDSET_CLASS, HANDSET_CMD_RING, HANDSET_ARG_NONE, HANDSET_ARG_NONE}};
}
