// A connected tick of the comm thread, step by step as its loop runs it:
// display when due, ring when changed, one read, the 50 ms pause.
#pragma once
#include "bench/cost_api.h"
#include "handset/display.h"
#include "handset/keys.h"
#include "hid/hid_device.h"
#include "platform/thread.h"

inline int ConnectedTick(HidDevice& device, unsigned tick, KeyState& keys)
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

// The tick number that makes a refresh due (a multiple of 4) or not.
inline unsigned TickNumberFor(int kind)
{
    return kind == TICK_CLOCK || kind == TICK_TEXT ? 4u : 1u;
}
