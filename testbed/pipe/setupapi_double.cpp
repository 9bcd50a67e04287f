// Test double of setupapi.dll: the four functions the plug-in imports, over
// the handset emulator's list of interfaces. Built only for the test rig;
// never shipped or installed beside the product.
#include <windows.h>

#include <setupapi.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "testbed/pipe/handset_emulator.h"

// The names the plug-in links against come from setupapi.def; the functions
// here have names of their own so that they do not clash with the header's
// imported declarations.
extern "C" {
HDEVINFO WINAPI DoubleGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL WINAPI DoubleEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* classGuid, DWORD index,
                                       PSP_DEVICE_INTERFACE_DATA data);
BOOL WINAPI DoubleGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                            PDWORD requiredSize, PSP_DEVINFO_DATA device);
BOOL WINAPI DoubleDestroyDeviceInfoList(HDEVINFO set);
}

namespace {

// GUID_DEVINTERFACE_HID, as HidD_GetHidGuid gives it.
const GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const unsigned kMagic = 0x56504950; // marks our sets

// A snapshot of the present interfaces, as the real set is.
struct InterfaceSet {
    unsigned magic;
    std::vector<std::string> paths;
};

InterfaceSet* FromHandle(HDEVINFO handle)
{
    InterfaceSet* set = static_cast<InterfaceSet*>(handle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || set->magic != kMagic)
        return nullptr;
    return set;
}

} // namespace

HDEVINFO WINAPI DoubleGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags)
{
    InterfaceSet* set = new InterfaceSet();
    set->magic = kMagic;
    // Only present HID device interfaces are on this bus.
    bool hid = classGuid && memcmp(classGuid, &kHidClass, sizeof kHidClass) == 0;
    if (hid && (flags & DIGCF_DEVICEINTERFACE) && (flags & DIGCF_PRESENT)) {
        char paths[4096];
        int count = HandsetEmuListInterfaces(paths, sizeof paths);
        const char* p = paths;
        for (int k = 0; k < count; ++k) {
            set->paths.push_back(p);
            p += strlen(p) + 1;
        }
    }
    return set;
}

BOOL WINAPI DoubleEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD index,
                                       PSP_DEVICE_INTERFACE_DATA data)
{
    InterfaceSet* set = FromHandle(handle);
    if (!set || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool hid = classGuid && memcmp(classGuid, &kHidClass, sizeof kHidClass) == 0;
    if (!hid || index >= set->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = kHidClass;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index; // which interface the detail query means
    return TRUE;
}

BOOL WINAPI DoubleGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                            PDWORD requiredSize, PSP_DEVINFO_DATA)
{
    InterfaceSet* set = FromHandle(handle);
    if (!set || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved >= set->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = set->paths[data->Reserved];
    DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (requiredSize)
        *requiredSize = needed;
    if (!detail || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The caller sets the size of the fixed part, 5 in a 32-bit process.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL WINAPI DoubleDestroyDeviceInfoList(HDEVINFO handle)
{
    InterfaceSet* set = FromHandle(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    set->magic = 0;
    delete set;
    return TRUE;
}
