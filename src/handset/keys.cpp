#include "handset/keys.h"

#include "handset/host_keys.h"
#include "hid/hid_device.h"
#include "plugin/callbacks.h"
#include "plugin/log.h"

namespace {

const int kReadTimeoutMs = 100;
const int kReportBytes = 4;

struct KeyEntry {
    uint16_t rawCode;
    int keyNumber;
};

// host_keys.h draws the keypad.
const KeyEntry kKeyTable[] = {
    // The digit block, column by column.
    {0x0100, kHostKey1},
    {0x0200, kHostKey4},
    {0x0400, kHostKey7},
    {0x0800, kHostKeyStar},
    {0x1000, kHostKey2},
    {0x2000, kHostKey5},
    {0x4000, kHostKey8},
    {0x8000, kHostKey0},
    {0x0001, kHostKey3},
    {0x0002, kHostKey6},
    {0x0004, kHostKey9},
    {0x0008, kHostKeyHash},
    // The function keys, two of them with two bits set.
    {0x0010, kHostKeyFunction18},
    {0x0020, kHostKeyFunction19},
    {0x0040, kHostKeyFunction15},
    {0x0080, kHostKeyFunction14},
    {0x2200, kHostKeyFunction17},
    {0x8800, kHostKeyFunction20},
};

} // namespace

int KeyNumberForRawCode(uint16_t rawCode)
{
    for (const KeyEntry& entry : kKeyTable)
        if (entry.rawCode == rawCode)
            return entry.keyNumber;
    return -1;
}

void UpdateButtons(uint16_t rawCode, bool down)
{
    CLog* log = CLog::Instance();
    log->Log("Philips 1511: Update buttons, code 0x%04X, %s", rawCode, down ? "down" : "up");
    int keyNumber = KeyNumberForRawCode(rawCode);
    if (keyNumber < 0) {
        log->Log("Unhandled raw key code 0x%04X", rawCode);
        return;
    }
    CallHostKey(keyNumber, down ? 1 : 0);
}

int PollKeys(HidDevice& device, KeyState& keys)
{
    uint8_t report[kReportBytes] = {};
    int len = kReportBytes;
    int status = device.ReadReport(REPORT_IN, 0, report, &len, kReadTimeoutMs);
    if (status == HID_TIMEOUT) {
        // No new report for a whole wait: the key is held, report the press now.
        if (keys.pressPending) {
            UpdateButtons(keys.prevCode, true);
            keys.pressPending = false;
        }
        return HID_TIMEOUT;
    }
    if (status != HID_OK)
        return status;

    CLog* log = CLog::Instance();
    if (len != kReportBytes) {
        log->Log("Philips 1511: REPORT_IN unexpected length (%d bytes)", len);
        return HID_OK;
    }

    uint16_t code = uint16_t(report[1] << 8 | report[2]);
    log->Log("Philips 1511: REPORT_IN received: %02X %02X %02X %02X, code 0x%04X, prev code 0x%04X [%s]", report[0],
             report[1], report[2], report[3], code, keys.prevCode, keys.prevValid ? "filled" : "not filled");

    if (keys.prevValid && code == keys.prevCode) {
        log->Log("Philips 1511: ignoring repeated code 0x%04X", code);
        return HID_OK;
    }
    if (!keys.prevValid || keys.prevCode == 0) {
        // First report of this connection (whatever its code), or a new press:
        // hold it back until the release or the next time-out.
        keys.pressPending = true;
        keys.prevCode = code;
    } else if (code != 0) {
        // Two keys at once, or one replacing another: the larger code wins.
        uint16_t smaller = code < keys.prevCode ? code : keys.prevCode;
        uint16_t larger = code < keys.prevCode ? keys.prevCode : code;
        log->Log("Philips 1511: rejecting/ignoring code 0x%04X", smaller);
        keys.prevCode = larger;
        keys.pressPending = true;
    } else {
        if (keys.pressPending)
            UpdateButtons(keys.prevCode, true);
        UpdateButtons(keys.prevCode, false);
        keys.pressPending = false;
        keys.prevCode = 0;
    }
    keys.prevValid = true;
    return HID_OK;
}
