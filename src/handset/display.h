// The handset's display and ringer kept in step with what the host reported.
#pragma once

class HidDevice;

// Due on every fourth tick, or at once after the host reported a change.
bool DisplayUpdateDue(unsigned tick);
bool RingUpdateDue();

// Both return 0 when every record was written, else the failed write's status.
// The display update also returns 0 when stopAsked (may be null) said yes
// after a record: the rest is not sent.
int UpdateDisplay(HidDevice& device, bool (*stopAsked)() = nullptr);
int UpdateRing(HidDevice& device);
