/*
 * Makes, removes and looks up plug and play nodes through SetupAPI. Each call works on a device
 * information set of its own and destroys it before returning, so nothing is kept between calls.
 * The .inf path, found by searching upward from the program, is handed to the creation, which
 * first registers the node and then has the driver installed on it by hardware ID. When that
 * second step fails, the removal takes the node out again.
 */
#include "testbed/driver/device_nodes.h"

#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

#include <vector>

namespace {

// The HID class of the .inf.
const GUID kHidClassInstall = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};

// Wide: the programs may live in a folder whose name the ANSI code page
// cannot hold (the package test unpacks into one), and the ANSI path would
// carry '?' for those letters.
std::wstring ModuleFolder()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return std::wstring();
        // A result equal to the buffer size means that the path was cut, so only a smaller one is
        // taken; otherwise the buffer doubles, 260 to 520 to 1040 characters, and the call is
        // repeated.
        if (n < path.size()) {
            std::wstring folder(path.data(), n);
            size_t slash = folder.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
        }
        path.resize(path.size() * 2);
    }
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Widened(const std::string& ascii)
{
    // Each byte becomes one wide character, which is right for ASCII only.
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

std::wstring DriverInfPath()
{
    // The programs live in build/win32/e2e or build/win32 (and below); the
    // driver in build/win32/driver.
    std::wstring folder = ModuleFolder();
    // Tries the program's own folder and at most three above it: from build\win32\e2e the first
    // try is e2e\driver, the second win32\driver.
    for (int up = 0; up < 4 && !folder.empty(); ++up) {
        std::wstring inf = folder + L"\\driver\\voip1511sim.inf";
        if (FileExists(inf))
            return inf;
        size_t slash = folder.find_last_of(L"\\/");
        if (slash == std::wstring::npos)
            break;
        folder = folder.substr(0, slash);
    }
    return std::wstring();
}

unsigned long CreateDeviceNode(const DeviceNode& node, const std::wstring& infPath, std::string* error)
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
    // The property is a list of strings: a NUL ends each ID and one more ends the list, so "A" and
    // "B" give five bytes, A NUL B NUL NUL.
    for (const std::string& id : node.hardwareIds)
        ids += id + '\0';
    ids += '\0';
    if (!SetupDiCreateDeviceInfoA(set, node.instanceId.c_str(), &kHidClassInstall, nullptr, nullptr, 0, &data)) {
        // Read at once, since destroying the set below may change the thread's last error.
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
    BOOL reboot = FALSE;
    // Finds the node by hardware ID, not through the set, which is already gone; front() needs at
    // least one ID.
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, Widened(node.hardwareIds.front()).c_str(), infPath.c_str(),
                                            INSTALLFLAG_FORCE, &reboot)) {
        status = GetLastError();
        *error = "UpdateDriverForPlugAndPlayDevices";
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
    // A node that cannot be opened counts as gone and leaves status at 0.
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
