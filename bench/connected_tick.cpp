#include "bench/connected_tick.h"

#include "bench/cost_api.h"
#include "handset/display.h"
#include "platform/thread.h"

int ConnectedTick(HidDevice& device, unsigned tick, KeyState& keys)
{
    int status = HID_OK;
    if (DisplayUpdateDue(tick))
        status = UpdateDisplay(device);
    if (status == HID_OK && RingUpdateDue())
        status = UpdateRing(device);
    if (status == HID_OK)
        status = PollKeys(device, keys);
    PlatformSleepMs(50);
    return status;
}

unsigned TickNumberFor(int kind)
{
    return kind == TICK_CLOCK || kind == TICK_TEXT ? 4u : 1u;
}
