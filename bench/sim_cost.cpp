/*
 * Runs single operations of the handset logic over the simulated bus and offers them as one table
 * of function pointers. One device, one simulated handset, the key state and the transfer counter
 * are shared by the whole table. UseInterfaces or PrepareTicks has to run before Tick, WriteReport
 * and ReadReport, which use the handset built there. FinishTicks ends a run of ticks: it closes
 * the device, stops the ring and goes back to the real local time.
 */
#include "bench/sim_cost.h"

#include <memory>

#include "bench/connected_tick.h"
#include "bench/quiet_host.h"
#include "handset/handset_identity.h"
#include "handset/keys.h"
#include "hid/hid_device.h"
#include "plugin/call_state.h"
#include "plugin/exports/phone.h"
#include "plugin/log.h"
#include "testbed/handset/sim_handset.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_system.h"

namespace {

std::unique_ptr<HidDevice> device;
std::unique_ptr<sim::VirtualClock> clock;
std::unique_ptr<SimHandset> handset;
sim::InterfaceId handsetId = -1;
KeyState keys = {0, false, false};
int32_t ringState = 0;
uint16_t nextCode = 0x0100;
unsigned ticks = 0;

HidDevice& Device()
{
    if (!device)
        device.reset(new HidDevice);
    return *device;
}

void UseInterfaces(int count)
{
    // The device lets go of its handle, and the old handset goes, before the bus under them is
    // reset.
    Device().Close();
    handset.reset();
    sim::ResetBus();
    for (int i = 0; i < count - 1; ++i) {
        sim::InterfaceSpec other;
        other.path =
            "\\\\?\\hid#vid_1000&pid_0100#other" + std::to_string(i) + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        other.vendorId = uint16_t(0x1000 + i % 256);
        other.productId = 0x0100;
        sim::AddInterface(other);
    }
    handset.reset(new SimHandset);
    handset->Plug();
    handsetId = handset->Interface();
}

int Open()
{
    return Device().Open(kHandsetVendorId, kHandsetProductId, nullptr, nullptr);
}

void PrepareTicks(int kind)
{
    InstallQuietHost();
    sim::SetLocalTime(12, 34, 56);
    UseInterfaces(1);
    clock.reset(new sim::VirtualClock);
    Open();
    keys = KeyState{0, false, false};
    SetCallState(1, kind == TICK_TEXT ? "CALL FROM ALICE AT +4930 1234567" : "");
    // With the flag cleared, DisplayUpdateDue goes by the tick number alone.
    sharedCallState.stateChanged = false;
}

int Tick(int kind)
{
    if (kind == TICK_RING) {
        ringState = !ringState;
        Ring(ringState);
    }
    if (kind == TICK_KEY) {
        handset->SendKeys(nextCode);
        // The codes run 0x0100, 0, 0x0100, so each key tick brings a change.
        nextCode = nextCode ? 0 : 0x0100;
    }
    // The logs of the bus and of the handset model grow with every transfer.
    if (++ticks % 1024 == 0) {
        sim::ClearTransfers(handsetId);
        handset->ClearRecords();
    }
    return ConnectedTick(Device(), TickNumberFor(kind), keys);
}

void FinishTicks()
{
    Device().Close();
    Ring(0);
    // Drops a pending ring change, so that RingUpdateDue is false for what runs next.
    sharedCallState.ringChanged = false;
    clock.reset();
    sim::UseRealLocalTime();
}

void LogLine()
{
    CLog::Instance()->Log("Philips 1511: REPORT_IN received: %02X %02X %02X %02X, code 0x%04X, prev code 0x%04X [%s]",
                          0, 1, 0, 0, 0x0100, 0, "filled");
}

int WriteReport()
{
    // Ringer on with pattern 7, which is ring type 0.
    const uint8_t record[4] = {0x50, 0x9C, 0x07, 0x8D};
    if (++ticks % 1024 == 0) {
        sim::ClearTransfers(handsetId);
        handset->ClearRecords();
    }
    return Device().WriteReport(REPORT_OUT, 0, record, 4);
}

int ReadReport()
{
    // Sent ahead of the read, so that a report is there to take.
    handset->SendKeys(0x0100);
    if (++ticks % 1024 == 0)
        sim::ClearTransfers(handsetId);
    uint8_t data[4];
    int len = 4;
    return Device().ReadReport(REPORT_IN, 0, data, &len, 100);
}

// Filled by position: the order must be that of the fields in CostApi.
const CostApi api = {UseInterfaces, Open, PrepareTicks, Tick, FinishTicks, LogLine, WriteReport, ReadReport};

} // namespace

const CostApi* SimCostInterface()
{
    return &api;
}
