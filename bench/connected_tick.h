// A connected tick of the comm thread, step by step as its loop runs it:
// display when due, ring when changed, one read, the 50 ms pause.
#pragma once
#include "handset/keys.h"
#include "hid/hid_device.h"

int ConnectedTick(HidDevice& device, unsigned tick, KeyState& keys);

// The tick number that makes a refresh due (a multiple of 4) or not.
unsigned TickNumberFor(int kind);
