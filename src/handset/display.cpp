#include "handset/display.h"

#include <ctype.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "handset/handset_records.h"
#include "handset/log_texts.h"
#include "hid/hid_device.h"
#include "platform/local_time.h"
#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/log.h"
#include "plugin/settings.h"

namespace {

const unsigned kDisplayEveryTicks = 4;
const unsigned kRecordPauseMs = 10; // the handset needs the gap between records

int SendRecord(HidDevice& device, const OutputRecord& record)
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

void AppendClock(std::vector<OutputRecord>& records)
{
    LocalClockTime now = {0, 0, 0};
    if (!PlatformLocalTimeNow(&now))
        now = LocalClockTime{0, 0, 0}; // no local time: show zeros rather than stop
    records.push_back(ClockStartRecord());
    for (int value : {now.hour, now.minute, now.second})
        records.push_back(ClockDigitsRecord(Digit(value / 10), Digit(value)));
}

void AppendText(std::vector<OutputRecord>& records, const std::string& text)
{
    // The text and one zero byte, padded to whole records.
    size_t n = text.size();
    for (size_t i = 0; i < n; i += 2) {
        uint8_t first = UpperCase(text[i]);
        uint8_t second = i + 1 < n ? UpperCase(text[i + 1]) : HANDSET_TEXT_END;
        records.push_back(TextRecord(first, second));
    }
    if (n % 2 == 0)
        records.push_back(TextRecord(HANDSET_TEXT_END, HANDSET_TEXT_END));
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

int UpdateDisplay(HidDevice& device, bool (*stopAsked)())
{
    std::string text;
    if (!TakeDisplayState(text)) {
        sharedCallState.stateChanged = true; // no memory for the copy: try again next tick
        return HID_OK;
    }
    bool ringing = sharedCallState.ringState != 0;

    std::vector<OutputRecord> records;
    // Three lead-in records, the body (four clock records, or the text with
    // its terminator), the closing record.
    records.reserve(3 + (text.empty() ? 4 : text.size() / 2 + 1) + 1);
    records.push_back(LeadIn1Record());
    records.push_back(RingingStateRecord(ringing));
    records.push_back(LeadIn2Record());
    if (text.empty())
        AppendClock(records);
    else
        AppendText(records, text);
    records.push_back(ClosingRecord());

    for (const OutputRecord& record : records) {
        int status = SendRecord(device, record);
        if (status != HID_OK) {
            CLog::Instance()->Log("Philips: UpdateDisplay status/error = %d", status);
            return status;
        }
        PlatformSleepMs(kRecordPauseMs);
        // A long text takes seconds: a stop ends it after the record in
        // flight, and the whole text goes out again if the thread runs on.
        if (stopAsked && stopAsked()) {
            sharedCallState.stateChanged = true;
            break;
        }
    }
    return HID_OK;
}

int UpdateRing(HidDevice& device)
{
    int32_t state = TakeRingState();
    unsigned ringType = customConf.ringType;
    CLog::Instance()->Log(HANDSET_LOG_RING, state, ringType);
    OutputRecord record = state != 0 ? RingOnRecord(ringType) : RingOffRecord();
    int status = SendRecord(device, record);
    PlatformSleepMs(kRecordPauseMs);
    return status;
}
