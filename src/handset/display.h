// The handset's display and ringer kept in step with what the host reported.
#pragma once

class HidDevice;

// Due on every fourth tick, or at once after the host reported a change.
bool DisplayUpdateDue(unsigned tick);
bool RingUpdateDue();

// Both return 0 when every record was written, else the failed write's status.
int UpdateDisplay(HidDevice& device);
int UpdateRing(HidDevice& device);
