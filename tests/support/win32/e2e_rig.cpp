#include "tests/support/win32/e2e_rig.h"

#include <ctype.h>
#include <stdio.h>

std::vector<uint8_t> KeyReport(uint16_t code, uint8_t byte0, uint8_t byte3)
{
    return {0x00, byte0, uint8_t(code >> 8), uint8_t(code & 0xFF), byte3};
}

double RigNowMs()
{
    return VirtualHandsetNowMs();
}

int RecordCount()
{
    return VirtualHandsetRecordCount();
}

Record GetRecord(int index)
{
    return VirtualHandsetRecord(index);
}

bool PlugHandset()
{
    std::string error;
    return EXPECT(VirtualHandsetPlug(&error), "the handset is plugged in%s%s", error.empty() ? "" : ": ",
                  error.c_str());
}

bool IsLeadIn(const Record& r)
{
    return r.bytes == Bytes({0x10, 0x00, 0x00, 0x30});
}

bool IsClosing(const Record& r)
{
    return r.bytes == Bytes({0x50, 0x9E, 0x00, 0x04});
}

int WaitClosing(int from, double timeoutMs)
{
    return WaitRecord(from, IsClosing, timeoutMs);
}

VirtualHandsetState HandsetState()
{
    return VirtualHandsetGetState();
}

int HandsetOpenNow()
{
    VirtualNodeStats s = VirtualHandsetStats();
    return s.opens - s.closes;
}

bool RigDllsInUse()
{
    return SystemHidDllsInUse();
}

void RigCleanUp()
{
    VirtualHandsetUnplug();
    VirtualHandsetRemoveDecoys();
}
