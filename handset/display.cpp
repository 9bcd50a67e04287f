#include "handset/display.h"

#include <ctype.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "platform/local_time.h"
#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/log.h"
#include "plugin/settings.h"

namespace {

const unsigned kDisplayEveryTicks = 4;
const unsigned kRecordPauseMs = 10; // the handset needs the gap between records

struct Record {
    uint8_t bytes[4];
};

int SendRecord(HidDevice& device, const Record& record)
{
    return device.WriteReport(REPORT_OUT, 0, record.bytes, 4);
}

// Only a to z change: the host's locale must not touch bytes 0x80 to 0xFF.
uint8_t UpperCase(char c)
{
    unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? uint8_t(toupper(byte)) : byte;
}

uint8_t Digit(int value)
{
    return uint8_t('0' + value % 10);
}

void AppendClock(std::vector<Record>& records)
{
    LocalClockTime now = {0, 0, 0};
    if (!PlatformLocalTimeNow(&now))
        now = LocalClockTime{0, 0, 0}; // no local time: show zeros rather than stop
    records.push_back({{0x50, 0x8B, 0x01, 0x00}});
    for (int value : {now.hour, now.minute, now.second})
        records.push_back({{0x50, 0x8C, Digit(value / 10), Digit(value)}});
}

void AppendText(std::vector<Record>& records, const std::string& text)
{
    // The text and one zero byte, padded to whole records.
    size_t n = text.size();
    for (size_t i = 0; i < n; i += 2) {
        uint8_t first = UpperCase(text[i]);
        uint8_t second = i + 1 < n ? UpperCase(text[i + 1]) : 0;
        records.push_back({{0x50, 0x97, first, second}});
    }
    if (n % 2 == 0)
        records.push_back({{0x50, 0x97, 0x00, 0x00}});
}

} // namespace

bool DisplayUpdateDue(unsigned tick)
{
    return tick % kDisplayEveryTicks == 0 || sharedCallState.stateChanged;
}

bool RingUpdateDue()
{
    return sharedCallState.ringChanged;
}

int UpdateDisplay(HidDevice& device)
{
    std::string text;
    if (!TakeDisplayState(text)) {
        sharedCallState.stateChanged = true; // no memory for the copy: try again next tick
        return HID_OK;
    }
    bool ringing = sharedCallState.ringState != 0;

    std::vector<Record> records;
    // Three lead-in records, the body (four clock records, or the text with
    // its terminator), the closing record.
    records.reserve(3 + (text.empty() ? 4 : text.size() / 2 + 1) + 1);
    records.push_back({{0x10, 0x00, 0x00, 0x30}});
    records.push_back({{0x50, 0x9A, uint8_t(ringing ? 0x04 : 0x00), 0x01}});
    records.push_back({{0x50, 0x89, 0x00, 0x00}});
    if (text.empty())
        AppendClock(records);
    else
        AppendText(records, text);
    records.push_back({{0x50, 0x9E, 0x00, 0x04}});

    for (const Record& record : records) {
        int status = SendRecord(device, record);
        if (status != HID_OK) {
            CLog::Instance()->Log("Philips: UpdateDisplay status/error = %d", status);
            return status;
        }
        PlatformSleepMs(kRecordPauseMs);
    }
    return HID_OK;
}

int UpdateRing(HidDevice& device)
{
    int32_t state = TakeRingState();
    unsigned ringType = customConf.ringType;
    CLog::Instance()->Log("Philips 1511: UpdateRing: state = %d, type = %u", state, ringType);
    Record record = state != 0 ? Record{{0x50, 0x9C, uint8_t(ringType + 7), 0x8D}} : Record{{0x50, 0x9C, 0x00, 0x00}};
    int status = SendRecord(device, record);
    PlatformSleepMs(kRecordPauseMs);
    return status;
}
