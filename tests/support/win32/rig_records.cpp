/*
 * Builds key reports and recognises a display update's records using only the contract's calls, so
 * it holds no state of its own.
 */
#include "tests/support/win32/rig.h"

#include "tests/support/win32/expect.h"

std::vector<uint8_t> KeyBytes(uint16_t rawCode, uint8_t byte0, uint8_t byte3)
{
    // High byte first: 0x0100 gives 00 01 00 00.
    return {byte0, uint8_t(rawCode >> 8), uint8_t(rawCode & 0xFF), byte3};
}

double PushKeys(uint16_t rawCode, bool* atOnce, double* earliestMs)
{
    return PushReport(KeyBytes(rawCode), atOnce, earliestMs);
}

bool IsLeadIn(const Record& r)
{
    return r.bytes == std::vector<uint8_t>{0x10, 0x00, 0x00, 0x30};
}

bool IsClosing(const Record& r)
{
    return r.bytes == std::vector<uint8_t>{0x50, 0x9E, 0x00, 0x04};
}

int WaitClosing(int from, double timeoutMs)
{
    return WaitRecord(from, IsClosing, timeoutMs);
}

bool IntoNextRead(const char* what)
{
    // Starting at the current count passes over closings already recorded, whose read may be over.
    int closing = WaitClosing(RecordCount(), 3000);
    if (!EXPECT(closing >= 0, "a display update before %s", what))
        return false;
    // Measured from the record's own stamp, so time lost polling for it adds no delay.
    SleepUntil(GetRecord(closing).timeMs + RigIntoTheReadMs());
    return true;
}
