// The HID operations on Win32: SetupAPI to find device interfaces, hid.dll for
// identity, strings and features, and kernel32 for files, events and
// overlapped I/O.
#include "platform/hid.h"

#include <windows.h>

#include <setupapi.h>
// mingw-w64's hidsdi.h declares hid.dll's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <stdlib.h>
#include <string.h>

// The two types are copied onto each other byte by byte, so a difference in size has to stop the
// build.
static_assert(sizeof(HidInterfaceClass) == sizeof(GUID), "HidInterfaceClass must match GUID");

// One enumeration: the device list, the class it was asked for and the block behind the last path
// handed out. PlatformHidEndEnumerate releases all three.
struct HidInterfaceSet {
    HDEVINFO info;
    GUID cls;
    // Owned by the set; null until a path has been fetched.
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail;
};

// The system writes the outcome of a pending operation in here, so the request must stay allocated
// until that operation has ended.
struct HidIoRequest {
    OVERLAPPED overlapped;
};

namespace {

GUID ToGuid(const HidInterfaceClass& cls)
{
    GUID guid;
    memcpy(&guid, &cls, sizeof(guid));
    return guid;
}

// free may touch the thread's last error; a failed call's code must survive
// its clean-up for PlatformHidLastError.
void FreeKeepingError(void* block)
{
    DWORD error = GetLastError();
    free(block);
    SetLastError(error);
}

// False past the last interface. The system checks cbSize, so it must be set before the call.
bool EnumInterface(HidInterfaceSet* set, unsigned index, SP_DEVICE_INTERFACE_DATA* data)
{
    memset(data, 0, sizeof(*data));
    data->cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    return SetupDiEnumDeviceInterfaces(set->info, NULL, &set->cls, index, data) != FALSE;
}

} // namespace

void PlatformHidGetClass(HidInterfaceClass* cls)
{
    GUID guid;
    HidD_GetHidGuid(&guid);
    memcpy(cls, &guid, sizeof(guid));
}

HidInterfaceSet* PlatformHidEnumerate(const HidInterfaceClass& cls)
{
    GUID guid = ToGuid(cls);
    // Without DIGCF_PRESENT the list would also hold devices that are no longer plugged in.
    HDEVINFO info = SetupDiGetClassDevsA(&guid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (info == INVALID_HANDLE_VALUE)
        return NULL;
    HidInterfaceSet* set = static_cast<HidInterfaceSet*>(calloc(1, sizeof(HidInterfaceSet)));
    if (set == NULL) {
        SetupDiDestroyDeviceInfoList(info);
        // Set after the clean-up, which may change the last error itself.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    set->info = info;
    set->cls = guid;
    set->detail = NULL;
    return set;
}

bool PlatformHidHasInterface(HidInterfaceSet* set, unsigned index)
{
    if (set == NULL)
        return false;
    SP_DEVICE_INTERFACE_DATA data;
    return EnumInterface(set, index, &data);
}

// The returned path lies inside set->detail: it is good until the next call for the same set or
// until PlatformHidEndEnumerate, so a caller that needs it longer must copy it.
const char* PlatformHidInterfacePath(HidInterfaceSet* set, unsigned index)
{
    if (set == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    free(set->detail);
    set->detail = NULL;

    SP_DEVICE_INTERFACE_DATA data;
    if (!EnumInterface(set, index, &data))
        return NULL;

    // The first call fails with ERROR_INSUFFICIENT_BUFFER and tells the size.
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set->info, &data, NULL, 0, &required, NULL);
    // Also catches a first call that failed for another reason and left the size at 0.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return NULL;

    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(malloc(required));
    if (detail == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    // cbSize is the fixed part only (5 in 32-bit), not the allocation.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set->info, &data, detail, required, NULL, NULL)) {
        FreeKeepingError(detail);
        return NULL;
    }
    set->detail = detail;
    return detail->DevicePath;
}

void PlatformHidEndEnumerate(HidInterfaceSet* set)
{
    if (set == NULL)
        return;
    SetupDiDestroyDeviceInfoList(set->info);
    free(set->detail);
    free(set);
}

// The overlapped modes ask for one direction each, so a read and a write can be pending on
// separate handles and PlatformHidCancel on one leaves the other running.
HidHandle PlatformHidOpen(const char* path, HidAccess access)
{
    DWORD desired = GENERIC_READ | GENERIC_WRITE;
    DWORD flags = 0;
    switch (access) {
    case HID_ACCESS_READ_WRITE:
        break;
    case HID_ACCESS_READ_OVERLAPPED:
        desired = GENERIC_READ;
        flags = FILE_FLAG_OVERLAPPED;
        break;
    case HID_ACCESS_WRITE_OVERLAPPED:
        desired = GENERIC_WRITE;
        flags = FILE_FLAG_OVERLAPPED;
        break;
    case HID_ACCESS_QUERY:
        // No access right is needed to ask for ids and strings, and such an open can succeed on a
        // device whose reading and writing another holder keeps to itself.
        desired = 0;
        break;
    }
    // Sharing both ways lets several handles to one device exist side by side.
    HANDLE handle = CreateFileA(path, desired, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, flags, NULL);
    return handle; // INVALID_HANDLE_VALUE is HID_INVALID_HANDLE
}

void PlatformHidClose(HidHandle handle)
{
    if (handle != NULL && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

// On failure neither output is written.
bool PlatformHidGetIds(HidHandle device, uint16_t* vendorId, uint16_t* productId)
{
    HIDD_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(device, &attributes))
        return false;
    *vendorId = attributes.VendorID;
    *productId = attributes.ProductID;
    return true;
}

// The size counts bytes, not characters: an array of 64 uint16_t is passed as 128.
bool PlatformHidGetManufacturer(HidHandle device, uint16_t* buffer, size_t bytes)
{
    return HidD_GetManufacturerString(device, buffer, static_cast<ULONG>(bytes)) != FALSE;
}

bool PlatformHidGetProduct(HidHandle device, uint16_t* buffer, size_t bytes)
{
    return HidD_GetProductString(device, buffer, static_cast<ULONG>(bytes)) != FALSE;
}

HidHandle PlatformHidCreateEvent()
{
    // Manual reset, so a wait does not use the signal up, and signalled from the start, so a wait
    // before any operation returns at once. Null on failure.
    return CreateEventA(NULL, TRUE, TRUE, NULL);
}

void PlatformHidCloseEvent(HidHandle event)
{
    if (event != NULL)
        CloseHandle(event);
}

void PlatformHidResetEvent(HidHandle event)
{
    ResetEvent(event);
}

HidWaitResult PlatformHidWait(HidHandle event, uint32_t timeoutMs)
{
    switch (WaitForSingleObject(event, timeoutMs)) {
    case WAIT_OBJECT_0:
        return HID_WAIT_SIGNALLED;
    case WAIT_TIMEOUT:
        return HID_WAIT_TIMEOUT;
    default:
        return HID_WAIT_FAILED;
    }
}

// Zeroed, as an OVERLAPPED must be before its first use; null when memory is out.
HidIoRequest* PlatformHidNewRequest()
{
    return static_cast<HidIoRequest*>(calloc(1, sizeof(HidIoRequest)));
}

void PlatformHidFreeRequest(HidIoRequest* request)
{
    free(request);
}

void PlatformHidBindRequest(HidIoRequest* request, HidHandle event)
{
    request->overlapped.hEvent = event;
    request->overlapped.Offset = 0;
    request->overlapped.OffsetHigh = 0;
}

namespace {

// Must run straight after the read or write, because it tells pending from failed by the last
// error. The count is passed on only when the transfer finished within the call; for a pending one
// it comes later from PlatformHidResult.
HidIoStart StartResult(BOOL ok, DWORD count, uint32_t* transferred)
{
    if (ok) {
        *transferred = count;
        return HID_IO_DONE;
    }
    return GetLastError() == ERROR_IO_PENDING ? HID_IO_PENDING : HID_IO_FAILED;
}

} // namespace

// The buffer, like the request, must outlive a pending read: the system fills it after this has
// returned.
HidIoStart PlatformHidStartRead(HidHandle handle, HidIoRequest* request, uint8_t* buffer, uint32_t size,
                                uint32_t* transferred)
{
    DWORD count = 0;
    BOOL ok = ReadFile(handle, buffer, size, &count, &request->overlapped);
    return StartResult(ok, count, transferred);
}

HidIoStart PlatformHidStartWrite(HidHandle handle, HidIoRequest* request, const uint8_t* buffer, uint32_t size,
                                 uint32_t* transferred)
{
    DWORD count = 0;
    BOOL ok = WriteFile(handle, buffer, size, &count, &request->overlapped);
    return StartResult(ok, count, transferred);
}

// CancelIo reaches only what the calling thread itself started on this handle. It does not wait
// either, so collect each operation with PlatformHidResult before freeing its request or buffer.
void PlatformHidCancel(HidHandle handle)
{
    CancelIo(handle);
}

// Without wait, an operation still running gives false with ERROR_IO_INCOMPLETE; a cancelled one
// gives false with ERROR_OPERATION_ABORTED. The count is stored even on failure, and transferred
// may be null.
bool PlatformHidResult(HidHandle handle, HidIoRequest* request, bool wait, uint32_t* transferred)
{
    DWORD count = 0;
    BOOL ok = GetOverlappedResult(handle, &request->overlapped, &count, wait ? TRUE : FALSE);
    if (transferred != NULL)
        *transferred = count;
    return ok != FALSE;
}

HidIoStart PlatformHidResultWithin(HidHandle handle, HidIoRequest* request, uint32_t timeoutMs, uint32_t* transferred)
{
    if (WaitForSingleObject(request->overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0 &&
        !HasOverlappedIoCompleted(&request->overlapped))
        return HID_IO_PENDING;
    DWORD count = 0;
    BOOL ok = GetOverlappedResult(handle, &request->overlapped, &count, FALSE);
    if (!ok && GetLastError() == ERROR_IO_INCOMPLETE)
        return HID_IO_PENDING;
    if (transferred != NULL)
        *transferred = count;
    return ok ? HID_IO_DONE : HID_IO_FAILED;
}

// The code belongs to the calling thread, and a later system call may replace it, so ask right
// after the failure.
uint32_t PlatformHidLastError()
{
    return GetLastError();
}

bool PlatformHidSetFeature(HidHandle device, uint8_t* buffer, uint32_t size)
{
    return HidD_SetFeature(device, buffer, size) != FALSE;
}

// The first byte of the buffer selects the report and must be set before the call; size includes
// it.
bool PlatformHidGetFeature(HidHandle device, uint8_t* buffer, uint32_t size)
{
    return HidD_GetFeature(device, buffer, size) != FALSE;
}
