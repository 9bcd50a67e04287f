/*
 * Creates, removes and looks up root device nodes through SetupAPI and finds the .inf that gives
 * them a driver. DriverInfPath searches upward from the running program's folder, and its result
 * is meant for CreateDeviceNode, which registers a node and then installs the driver on it.
 * Functions returning unsigned long give 0 for success or a Win32 error code. No state is kept
 * between calls: each opens its own device information set and destroys it before returning.
 */
#include "simhandset/driver/device_nodes.h"

#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

namespace {

// The HID class of the .inf.
const GUID kHidClassInstall = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};

std::string ModuleFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::string DriverInfPath()
{
    // The programs live in build/win32/e2e or build/win32 (and below); the
    // driver in build/win32/driver.
    std::string folder = ModuleFolder();
    // Tries at most four folders, the program's own first. From build\win32\e2e the first miss is
    // e2e\driver, then the parent gives build\win32\driver. An empty result means no .inf was
    // found.
    for (int up = 0; up < 4 && !folder.empty(); ++up) {
        std::string inf = folder + "\\driver\\voip1511sim.inf";
        if (FileExists(inf))
            return inf;
        size_t slash = folder.find_last_of("\\/");
        if (slash == std::string::npos)
            break;
        folder = folder.substr(0, slash);
    }
    return std::string();
}

unsigned long CreateDeviceNode(const DeviceNode& node, const std::string& infPath, std::string* error)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kHidClassInstall, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        *error = "SetupDiCreateDeviceInfoList";
        return GetLastError();
    }
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    unsigned long status = 0;
    std::string ids;
    for (const std::string& id : node.hardwareIds)
        ids += id + '\0';
    // The hardware ID property is a REG_MULTI_SZ: IDs "A" and "B" become A\0B\0\0, the last NUL
    // ending the list.
    ids += '\0';
    if (!SetupDiCreateDeviceInfoA(set, node.instanceId.c_str(), &kHidClassInstall, nullptr, nullptr, 0, &data)) {
        // Each error code is saved at once, since the cleanup call below may overwrite the
        // thread's last error.
        status = GetLastError();
        *error = "SetupDiCreateDeviceInfo";
    } else if (!SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID,
                                                  reinterpret_cast<const BYTE*>(ids.data()), DWORD(ids.size()))) {
        status = GetLastError();
        *error = "SetupDiSetDeviceRegistryProperty";
    } else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data)) {
        status = GetLastError();
        *error = "DIF_REGISTERDEVICE";
    }
    SetupDiDestroyDeviceInfoList(set);
    if (status)
        return status;
    // The driver is matched by the first hardware ID only, so hardwareIds must not be empty. The
    // node has to be registered by now for the update to find it.
    BOOL reboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, node.hardwareIds.front().c_str(), infPath.c_str(),
                                            INSTALLFLAG_FORCE, &reboot)) {
        status = GetLastError();
        *error = "UpdateDriverForPlugAndPlayDevices";
        // Takes the registered node back out, so a failed install leaves none behind; status keeps
        // the install's error, not the removal's.
        RemoveDeviceNode(node.instanceId);
    }
    return status;
}

unsigned long RemoveDeviceNode(const std::string& instanceId)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return GetLastError();
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    unsigned long status = 0;
    // A node that cannot be opened leaves status at 0, so removing an absent one counts as
    // success.
    if (SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &data)) {
        if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &data))
            status = GetLastError();
    }
    SetupDiDestroyDeviceInfoList(set);
    return status;
}

bool DeviceNodeExists(const std::string& instanceId)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    bool found = SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &data) != FALSE;
    SetupDiDestroyDeviceInfoList(set);
    return found;
}
