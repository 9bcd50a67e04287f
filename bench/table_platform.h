// A platform that answers from a prebuilt table and does no work of its own:
// a list of HID interfaces with their paths and IDs, writes that are taken at
// once, reads that end as told, pauses that return at once. What the logic
// costs over it is the logic's own cost.
#pragma once
#include <stdint.h>

namespace table {

// count - 1 other devices, then the handset (vendor 0x0471, product 0x2013).
void UseInterfaces(int count);
// The next read times out (as a pending read that is cancelled) or
// completes at once with this key code.
void NextReadTimesOut();
void NextReadDelivers(uint16_t rawCode);
int OpenHandles();

} // namespace table
