/*
 * Decodes the handset's five-byte output reports into display, indicator and ringer state, and
 * converts between key numbers, raw key codes and input reports. OnOutputReport stores each
 * well-formed record and passes it to Apply, which gathers display changes in the pending fields
 * from an opening record on and publishes them together at the closing one. Ringer records take
 * effect at once. Nothing here locks, so callers that share a model between threads have to
 * serialise access themselves.
 */
#include "testbed/handset/handset_model.h"

#include <stdio.h>

namespace {

struct KeyEntry {
    uint16_t rawCode;
    int keyNumber;
};

// The handset's keys as the host numbers them: the model's own copy, so that
// it judges the plug-in's table instead of sharing it. The digit block is a
// telephone keypad (1 2 3 / 4 5 6 / 7 8 9 / * 0 #) whose codes run down its
// columns; the rest are function keys, named by their numbers.
const KeyEntry kKeys[] = {
    {0x0100, 1},  // 1
    {0x0200, 4},  // 4
    {0x0400, 7},  // 7
    {0x0800, 10}, // *
    {0x1000, 2},  // 2
    {0x2000, 5},  // 5
    {0x4000, 8},  // 8
    {0x8000, 0},  // 0
    {0x0001, 3},  // 3
    {0x0002, 6},  // 6
    {0x0004, 9},  // 9
    {0x0008, 11}, // #
    {0x0010, 18}, // function key 18
    {0x0020, 19}, // function key 19
    {0x0040, 15}, // function key 15
    {0x0080, 14}, // function key 14
    {0x2200, 17}, // function key 17, two bits
    {0x8800, 20}, // function key 20, two bits
};

} // namespace

void HandsetModel::PowerOn()
{
    // The unknown count outlives a replug as the records do; both are set aside because the
    // assignment resets every member to its default.
    std::vector<HandsetRecord> kept;
    kept.swap(records);
    int unknown = unknownRecords;
    *this = HandsetModel();
    records.swap(kept);
    unknownRecords = unknown;
}

void HandsetModel::OnOutputReport(const uint8_t* report, size_t size, uint64_t timeMs)
{
    // The size is tested first, so an empty report is not read. A rejected report is counted but
    // not stored in records.
    if (size != 5 || report[0] != 0) {
        ++unknownRecords;
        return;
    }
    HandsetRecord record;
    record.timeMs = timeMs;
    for (int i = 0; i < 4; ++i)
        record.bytes[i] = report[1 + i];
    records.push_back(record);
    Apply(record.bytes);
}

void HandsetModel::Apply(const uint8_t* r)
{
    // An opening record inside an open update starts over and drops what was gathered; the visible
    // display stays until a close.
    if (r[0] == 0x10 && r[1] == 0x00 && r[2] == 0x00 && r[3] == 0x30) {
        inUpdate = true;
        pendingClock = false;
        pendingRinging = false;
        pendingText.clear();
        textEnded = false;
        pendingDigits.clear();
        return;
    }
    if (r[0] != 0x50) {
        ++unknownRecords;
        return;
    }
    switch (r[1]) {
    case 0x9C: // the ringer works outside display updates
        if (r[2] == 0 && r[3] == 0) {
            ringerOn = false;
        } else if (r[3] == 0x8D && r[2] >= 7) {
            ringerOn = true;
            // The type is offset by 7: r[2] = 9 gives ring type 2. Switching off leaves ringType
            // as it was.
            ringType = r[2] - 7;
        } else {
            ++unknownRecords;
        }
        return;
    case 0x9A:
        if (inUpdate && (r[2] == 0x04 || r[2] == 0x00) && r[3] == 0x01) {
            pendingRinging = r[2] == 0x04;
            return;
        }
        break;
    case 0x89:
        if (inUpdate && r[2] == 0 && r[3] == 0)
            return;
        break;
    case 0x97:
        if (inUpdate) {
            // Two characters per record. The first zero byte ends the text for the rest of the
            // update: "AL" then "I" and zero gives "ALI".
            for (int i = 2; i < 4; ++i) {
                if (r[i] == 0)
                    textEnded = true;
                else if (!textEnded)
                    pendingText.push_back(char(r[i]));
            }
            return;
        }
        break;
    case 0x8B:
        if (inUpdate && r[2] == 0x01 && r[3] == 0x00) {
            pendingClock = true;
            return;
        }
        break;
    case 0x8C:
        if (inUpdate && pendingClock) {
            // Digit pairs are joined by colons: 12, 34, 56 become "12:34:56".
            if (!pendingDigits.empty())
                pendingDigits.push_back(':');
            pendingDigits.push_back(char(r[2]));
            pendingDigits.push_back(char(r[3]));
            return;
        }
        break;
    case 0x9E:
        if (inUpdate && r[2] == 0x00 && r[3] == 0x04) {
            // The closing record makes the update visible.
            inUpdate = false;
            ringingIndicator = pendingRinging;
            clockMode = pendingClock;
            if (clockMode)
                clockDigits = pendingDigits;
            else
                displayText = pendingText;
            ++displayUpdates;
            return;
        }
        break;
    default:
        break;
    }
    // Reached by each break above, for instance when a display record arrives outside an update.
    ++unknownRecords;
}

std::vector<uint8_t> HandsetModel::KeyReport(uint16_t rawCode)
{
    // High byte first: 0x2200 becomes 00 00 22 00 00, and code 0 means no key down.
    return std::vector<uint8_t>{0x00, 0x00, uint8_t(rawCode >> 8), uint8_t(rawCode & 0xFF), 0x00};
}

uint16_t HandsetModel::RawCodeForKey(int keyNumber)
{
    for (const KeyEntry& entry : kKeys)
        if (entry.keyNumber == keyNumber)
            return entry.rawCode;
    return 0;
}

int HandsetModel::KeyForRawCode(uint16_t rawCode)
{
    // Whole codes are compared, so 0x2200 is key 17, not keys 4 and 5 together.
    for (const KeyEntry& entry : kKeys)
        if (entry.rawCode == rawCode)
            return entry.keyNumber;
    return -1;
}
