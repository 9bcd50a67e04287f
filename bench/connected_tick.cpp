/*
 * Calls RunTick with the connected flag already set and turns the flag it leaves into a status.
 */
#include "bench/connected_tick.h"

#include "bench/cost_api.h"
#include "handset/comm_thread.h"

int ConnectedTick(HidDevice& device, unsigned tick, KeyState& keys)
{
    bool connected = true;
    RunTick(device, tick, connected, keys);
    return connected ? HID_OK : HID_IO_ERROR;
}

unsigned TickNumberFor(int kind)
{
    return kind == TICK_CLOCK || kind == TICK_TEXT ? 4u : 1u;
}
