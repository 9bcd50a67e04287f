// The HID interfaces the system lists, walked with SetupAPI by the test
// equipment itself, not through the product's platform HID service: the rigs
// judge what the plug-in finds, so a fault in that service must not hide the
// same interfaces from both. Shared by the virtual handset's user-mode side
// and the USB rig. Test equipment only.
#pragma once
#include <string>
#include <vector>

// The paths of the HID interfaces present now, in the system's order.
std::vector<std::string> HidInterfacePaths();
