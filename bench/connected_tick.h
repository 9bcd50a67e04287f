// A connected tick of the comm thread: the product's own RunTick, with the
// handset already open. The pause between ticks belongs to the loop, not to
// the tick, and is not measured.
#pragma once
#include "handset/keys.h"
#include "hid/hid_device.h"

// HID_OK while the handset stays connected; HID_IO_ERROR once the tick has
// dropped it.
int ConnectedTick(HidDevice& device, unsigned tick, KeyState& keys);

// The tick number that makes a refresh due (a multiple of 4) or not.
unsigned TickNumberFor(int kind);
