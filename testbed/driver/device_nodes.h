// Root-enumerated device nodes of the virtual handset driver, made and
// removed from user mode with SetupAPI, as a device installer would: the
// plug and unplug of the test rig. Test equipment only.
#pragma once
#include <string>
#include <vector>

struct DeviceNode {
    // "ROOT\VID_0471&PID_2013\0000": the HID interface path is derived from it.
    std::string instanceId;
    // The first one names the node alone (the driver is installed on it by
    // that ID); the driver reads its role from them; the last is the .inf's.
    std::vector<std::string> hardwareIds;
};

// The .inf in a driver folder beside or above the program (the build
// tree's), as a Windows path; empty when it is not found.
std::wstring DriverInfPath();

// Creates the node and installs the driver on it. 0 on success, else the
// Win32 error; *error says which step failed.
unsigned long CreateDeviceNode(const DeviceNode& node, const std::wstring& infPath, std::string* error);
// Removes the node: the driver sees a surprise removal, then the removal.
// 0 on success (also when there was no such node), else the Win32 error.
unsigned long RemoveDeviceNode(const std::string& instanceId);
bool DeviceNodeExists(const std::string& instanceId);
