// The end-to-end rig on the virtual handset driver (rig.h): the plug-in DLL
// (rig_host.h) plays against it through the system's own setupapi.dll,
// hid.dll and HID class driver. Records, log lines and key events are
// stamped on the performance counter, as the driver stamps the output
// reports. Beyond the contract, the programs use the driver's own side
// (virtual_handset.h): decoys, write faults, node statistics.
#pragma once

#include "tests/support/win32/rig_host.h"

#include "testbed/driver/virtual_handset.h"

// Opens of the handset's HID interface not yet closed, by any process.
int HandsetOpenNow();
