// The logic over the table platform, as a module of its own: its symbols stay
// inside it, so it can sit in one process beside the same logic over the
// simulated platform. Only OwnCostInterface is exported.
#include "bench/connected_tick.h"
#include "bench/cost_api.h"
#include "bench/quiet_host.h"
#include "bench/table_platform.h"
#include "handset/handset_identity.h"
#include "handset/keys.h"
#include "hid/hid_device.h"
#include "plugin/call_state.h"
#include "plugin/exports/phone.h"
#include "plugin/log.h"

namespace {

// Created by the first call of Device and kept across Close, so later preparations open the same
// object again.
HidDevice* device = nullptr;
KeyState keys = {0, false, false};
int32_t ringState = 0;
uint16_t nextCode = 0x0100;

HidDevice& Device()
{
    if (!device)
        device = new HidDevice;
    return *device;
}

void UseInterfaces(int count)
{
    table::UseInterfaces(count);
}

int Open()
{
    return Device().Open(kHandsetVendorId, kHandsetProductId, nullptr, nullptr);
}

// The order matters: the quiet callbacks are in place before the logic runs, and the bus is set up
// before Open searches it. The change flag is cleared after SetCallState, so the first tick starts
// with no state change pending.
void PrepareTicks(int kind)
{
    InstallQuietHost();
    table::UseInterfaces(1);
    Open();
    keys = KeyState{0, false, false};
    SetCallState(1, kind == TICK_TEXT ? "CALL FROM ALICE AT +4930 1234567" : "");
    sharedCallState.stateChanged = false;
    table::NextReadTimesOut();
}

int Tick(int kind)
{
    if (kind == TICK_RING) {
        // Flips between 0 and 1, so each call of this kind hands Ring a new value.
        ringState = !ringState;
        Ring(ringState);
    }
    if (kind == TICK_KEY) {
        // The read's answer must be set before the tick that consumes it. The codes run 0x0100, 0,
        // 0x0100 and so on.
        table::NextReadDelivers(nextCode);
        nextCode = nextCode ? 0 : 0x0100;
    } else {
        table::NextReadTimesOut();
    }
    return ConnectedTick(Device(), TickNumberFor(kind), keys);
}

void FinishTicks()
{
    Device().Close();
    Ring(0);
    // Cleared after Ring(0), so that no ring change is left over for the next run.
    sharedCallState.ringChanged = false;
}

void LogLine()
{
    CLog::Instance()->Log("Philips 1511: REPORT_IN received: %02X %02X %02X %02X, code 0x%04X, prev code 0x%04X [%s]",
                          0, 1, 0, 0, 0x0100, 0, "filled");
}

int WriteReport()
{
    const uint8_t record[4] = {0x50, 0x9C, 0x07, 0x8D};
    return Device().WriteReport(REPORT_OUT, 0, record, 4);
}

int ReadReport()
{
    table::NextReadDelivers(0x0100);
    uint8_t data[4];
    int len = 4;
    return Device().ReadReport(REPORT_IN, 0, data, &len, 100);
}

const CostApi api = {UseInterfaces, Open, PrepareTicks, Tick, FinishTicks, LogLine, WriteReport, ReadReport};

} // namespace

// C linkage keeps the name unmangled, so dlsym finds it by OWN_COST_ENTRY_NAME.
extern "C" __attribute__((visibility("default"))) const CostApi* OwnCostInterface(void)
{
    return &api;
}
