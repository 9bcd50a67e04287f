// The check's system on Windows: SetupAPI lists the HID interfaces and
// hid.dll tells what each is, the calls the plug-in itself makes, and only
// those, so that the check runs on any Windows with the real handset.
#include "check_platform.h"

#include <windows.h>

#include <setupapi.h>
// mingw-w64's hidsdi.h declares hid.dll's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const ULONG kStringBytes = 512;

std::string Utf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return "";
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(size_t(size - 1));
    return out;
}

// "Access is denied. (error 5)": the system's own words, in the user's language.
std::string ErrorText(DWORD code)
{
    wchar_t text[512] = L"";
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' '))
        text[--n] = 0;
    char number[32];
    snprintf(number, sizeof number, "(error %lu)", static_cast<unsigned long>(code));
    std::string words = Utf8(text);
    return words.empty() ? number : words + " " + number;
}

std::string ReadString(HANDLE device, BOOLEAN(__stdcall* get)(HANDLE, PVOID, ULONG))
{
    wchar_t text[kStringBytes / sizeof(wchar_t)] = {};
    if (!get(device, text, kStringBytes))
        return "";
    text[kStringBytes / sizeof(wchar_t) - 1] = 0;
    return Utf8(text);
}

// IDs and strings through a handle; false when the device does not answer.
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
}

} // namespace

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

bool PrepareCheckSystem(const CheckOptions& options, std::string& error)
{
    if (options.simBusGiven || !options.simPresses.empty()) {
        error = "--sim-bus and --sim-press are for the native build's simulated handset";
        return false;
    }
    return true;
}

void CheckKeyTestStarted(const CheckOptions&) {}
