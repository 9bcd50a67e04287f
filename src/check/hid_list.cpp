#include "check/hid_list.h"

#include <windows.h>

#include <setupapi.h>
// mingw-w64's hidsdi.h declares hid.dll's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check/text_out.h"
#include "handset/handset_identity.h"
#include "hid/hid_device.h"

namespace {

const ULONG kStringBytes = 512;

// "Access is denied. (error 5)": the system's own words, and the number.
std::string ErrorText(DWORD code)
{
    return SystemText(code) + ". (error " + std::to_string(code) + ")";
}

std::string ReadString(HANDLE device, BOOLEAN(__stdcall* get)(HANDLE, PVOID, ULONG))
{
    wchar_t text[kStringBytes / sizeof(wchar_t)] = {};
    if (!get(device, text, kStringBytes))
        return "";
    text[kStringBytes / sizeof(wchar_t) - 1] = 0;
    return Utf8FromWide(text);
}

bool Identify(HANDLE device, HidInterfaceInfo& info)
{
    HIDD_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(device, &attributes))
        return false;
    info.idsKnown = true;
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    info.manufacturer = ReadString(device, HidD_GetManufacturerString);
    info.product = ReadString(device, HidD_GetProductString);
    return true;
}

int HexDigits(const std::string& text, size_t at)
{
    if (at + 4 > text.size())
        return -1;
    char digits[5] = {text[at], text[at + 1], text[at + 2], text[at + 3], 0};
    char* end = nullptr;
    long value = strtol(digits, &end, 16);
    return *end == 0 ? int(value) : -1;
}

// Windows names a USB HID interface "...#vid_0471&pid_2013#...": the IDs of
// one that cannot be opened to ask.
void IdsFromPath(HidInterfaceInfo& info)
{
    std::string path = info.path;
    for (char& c : path)
        c = char(tolower((unsigned char)c));
    size_t vid = path.find("vid_");
    size_t pid = path.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos)
        return;
    int vendor = HexDigits(path, vid + 4);
    int product = HexDigits(path, pid + 4);
    if (vendor < 0 || product < 0)
        return;
    info.idsKnown = true;
    info.idsFromPath = true;
    info.vendorId = uint16_t(vendor);
    info.productId = uint16_t(product);
}

void Inspect(const char* path, HidInterfaceInfo& info)
{
    info.path = path;
    // As the plug-in opens it: reading and writing, shared with other programs.
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
        info.opens = true;
        Identify(device, info);
        CloseHandle(device);
        return;
    }
    info.openError = ErrorText(GetLastError());
    // Without access to its data a device held by another program, or kept
    // by Windows (keyboards, mice), still tells what it is.
    device = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
        Identify(device, info);
        CloseHandle(device);
    }
    if (!info.idsKnown)
        IdsFromPath(info);
}

} // namespace

bool HasHandsetIds(const HidInterfaceInfo& info)
{
    return info.idsKnown && info.vendorId == kHandsetVendorId && info.productId == kHandsetProductId;
}

bool ListHidInterfaces(std::vector<HidInterfaceInfo>& interfaces, std::string& error)
{
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    HDEVINFO set = SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        error = ErrorText(GetLastError());
        return false;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof data);
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &data))
            break;
        HidInterfaceInfo info;
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = nullptr;
        if (required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(calloc(1, required));
        if (detail) {
            // The fixed part only, as the call wants it.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
                Inspect(detail->DevicePath, info);
            else
                info.path = "(no path: " + ErrorText(GetLastError()) + ")";
            free(detail);
        } else {
            info.path = "(no path)";
        }
        if (info.path.empty() || info.path[0] == '(')
            info.openError = "the system gives no path to open";
        interfaces.push_back(info);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

int InterfaceThePluginTakes(const std::vector<HidInterfaceInfo>& interfaces)
{
    HidDevice device;
    if (device.Open(kHandsetVendorId, kHandsetProductId, nullptr, nullptr) != HID_OK)
        return -1;
    std::string taken = device.DevicePath();
    device.Close();
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (_stricmp(interfaces[i].path.c_str(), taken.c_str()) == 0)
            return int(i);
    return -1;
}
