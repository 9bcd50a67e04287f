// Test double of hid.dll: the six functions the plug-in imports. A handle is
// matched back to its interface through the name of the pipe it opened; the
// handset emulator answers with the handset's identity (only the handset's
// pipes open). Built only for the test rig; never shipped or installed
// beside the product.
#include <windows.h>

#include <string.h>

// mingw-w64's hidsdi.h declares hid.dll's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include "testbed/pipe/handset_emulator.h"

extern "C" {
void WINAPI DoubleGetHidGuid(LPGUID guid);
BOOLEAN WINAPI DoubleGetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOLEAN WINAPI DoubleGetManufacturerString(HANDLE device, PVOID buffer, ULONG bytes);
BOOLEAN WINAPI DoubleGetProductString(HANDLE device, PVOID buffer, ULONG bytes);
BOOLEAN WINAPI DoubleGetFeature(HANDLE device, PVOID buffer, ULONG bytes);
BOOLEAN WINAPI DoubleSetFeature(HANDLE device, PVOID buffer, ULONG bytes);
}

namespace {

const GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool Identify(HANDLE device, HandsetEmuIdentity* identity)
{
    // FILE_NAME_INFO and room for the name and a terminating NUL.
    alignas(FILE_NAME_INFO) unsigned char info[sizeof(FILE_NAME_INFO) + 512 * sizeof(WCHAR)] = {};
    if (!GetFileInformationByHandleEx(device, FileNameInfo, info, sizeof info - sizeof(WCHAR)))
        return HandsetEmuIdentify(nullptr, identity) != 0; // asked all the same: the emulator counts the calls
    FILE_NAME_INFO* name = reinterpret_cast<FILE_NAME_INFO*>(info);
    name->FileName[name->FileNameLength / sizeof(WCHAR)] = 0;
    return HandsetEmuIdentify(name->FileName, identity) != 0;
}

BOOLEAN CopyString(const wchar_t* text, PVOID buffer, ULONG bytes)
{
    size_t need = (wcslen(text) + 1) * sizeof(wchar_t);
    if (!buffer || bytes < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, text, need);
    return TRUE;
}

} // namespace

void WINAPI DoubleGetHidGuid(LPGUID guid)
{
    if (guid)
        *guid = kHidClass;
}

BOOLEAN WINAPI DoubleGetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    HandsetEmuIdentity identity;
    if (!attributes || !Identify(device, &identity)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    attributes->VendorID = identity.vendorId;
    attributes->ProductID = identity.productId;
    attributes->VersionNumber = identity.versionNumber;
    return TRUE;
}

BOOLEAN WINAPI DoubleGetManufacturerString(HANDLE device, PVOID buffer, ULONG bytes)
{
    HandsetEmuIdentity identity;
    if (!Identify(device, &identity)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CopyString(identity.manufacturer, buffer, bytes);
}

BOOLEAN WINAPI DoubleGetProductString(HANDLE device, PVOID buffer, ULONG bytes)
{
    HandsetEmuIdentity identity;
    if (!Identify(device, &identity)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CopyString(identity.product, buffer, bytes);
}

// The handset has no feature reports.
BOOLEAN WINAPI DoubleGetFeature(HANDLE, PVOID, ULONG)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOLEAN WINAPI DoubleSetFeature(HANDLE, PVOID, ULONG)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
