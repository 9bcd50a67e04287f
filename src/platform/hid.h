// The operations HidDevice needs from the system's HID stack. Win32 maps them
// to SetupAPI, hid.dll and kernel32; natively a simulated bus answers them.
// Semantics follow the Win32 calls named beside each one. Only the comm thread
// calls them, one at a time; platform/README.md has the whole contract.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef void* HidHandle; // HANDLE on Windows
#define HID_INVALID_HANDLE ((HidHandle)(intptr_t)-1)

// The HID device interface class (a GUID).
struct HidInterfaceClass {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct HidInterfaceSet; // the present interfaces and the one detail record held
struct HidIoRequest;    // an overlapped-I/O record

enum HidAccess {
    HID_ACCESS_READ_WRITE,       // no overlapped I/O: identity, strings, features
    HID_ACCESS_READ_OVERLAPPED,  // input reports
    HID_ACCESS_WRITE_OVERLAPPED, // output reports, so that a write can be bounded
};

enum HidIoStart {
    HID_IO_DONE,    // completed at once
    HID_IO_PENDING, // ERROR_IO_PENDING: the request's event signals completion
    HID_IO_FAILED,
};

enum HidWaitResult {
    HID_WAIT_SIGNALLED,
    HID_WAIT_TIMEOUT,
    HID_WAIT_FAILED,
};

// HidD_GetHidGuid. Cannot fail.
void PlatformHidGetClass(HidInterfaceClass* cls);

// SetupDiGetClassDevsA(class, present device interfaces): a snapshot of the
// interfaces present now. Null when no set is available.
HidInterfaceSet* PlatformHidEnumerate(const HidInterfaceClass& cls);
// SetupDiEnumDeviceInterfaces. False when index is past the end of the list.
bool PlatformHidHasInterface(HidInterfaceSet* set, unsigned index);
// SetupDiGetDeviceInterfaceDetailA, twice. Releases the detail record of the
// previous index first. Null when the path cannot be had; the pointer stays
// valid until the next call or PlatformHidEndEnumerate.
const char* PlatformHidInterfacePath(HidInterfaceSet* set, unsigned index);
// SetupDiDestroyDeviceInfoList, and the last detail record. Takes null.
void PlatformHidEndEnumerate(HidInterfaceSet* set);

// CreateFileA with share read|write, OPEN_EXISTING, and FILE_FLAG_OVERLAPPED
// for the two overlapped kinds. HID_INVALID_HANDLE on failure (another
// program holding the device, a device gone since the enumeration).
HidHandle PlatformHidOpen(const char* path, HidAccess access);
// CloseHandle; HID_INVALID_HANDLE and null are ignored. Close each handle
// once: on Windows its value may belong to another object afterwards. Closing
// ends the handle's pending requests.
void PlatformHidClose(HidHandle handle);
// HidD_GetAttributes on a read-write handle. False on failure.
bool PlatformHidGetIds(HidHandle device, uint16_t* vendorId, uint16_t* productId);
// HidD_GetManufacturerString / HidD_GetProductString on a read-write handle:
// NUL-terminated UTF-16 into `bytes` bytes. False when the device gives none.
bool PlatformHidGetManufacturer(HidHandle device, uint16_t* buffer, size_t bytes);
bool PlatformHidGetProduct(HidHandle device, uint16_t* buffer, size_t bytes);

// CreateEventA: unnamed, manual reset, initially signalled. Null on failure.
HidHandle PlatformHidCreateEvent();
// CloseHandle of an event. Takes null.
void PlatformHidCloseEvent(HidHandle event);
// ResetEvent
void PlatformHidResetEvent(HidHandle event);
// WaitForSingleObject: blocks until the event is signalled or timeoutMs has
// passed; HID_WAIT_FAILED for an event that does not exist.
HidWaitResult PlatformHidWait(HidHandle event, uint32_t timeoutMs);

// An overlapped record, zeroed; null when out of memory.
HidIoRequest* PlatformHidNewRequest();
// Never while a request on it is pending: the system may still write into it.
void PlatformHidFreeRequest(HidIoRequest* request);
// Sets the record's event and a zero file offset.
void PlatformHidBindRequest(HidIoRequest* request, HidHandle event);

// ReadFile / WriteFile with the request, on a handle of the matching
// overlapped kind; they never block. Starting clears the request's event. On
// HID_IO_DONE *transferred holds the count. After HID_IO_PENDING the buffer
// and the request belong to the system until PlatformHidResult says the
// request has ended.
HidIoStart PlatformHidStartRead(HidHandle handle, HidIoRequest* request, uint8_t* buffer, uint32_t size,
                                uint32_t* transferred);
HidIoStart PlatformHidStartWrite(HidHandle handle, HidIoRequest* request, const uint8_t* buffer, uint32_t size,
                                 uint32_t* transferred);
// CancelIo: cancels the thread's pending requests on the handle. Does not
// wait: a cancelled request is still in flight (its buffer may be written, its
// event is not yet signalled, it may still complete with data) until
// PlatformHidResult with wait has collected it.
void PlatformHidCancel(HidHandle handle);
// GetOverlappedResult. With wait, blocks until the request has ended (also a
// cancelled one). False when the request failed or was cancelled. A request
// that was started must be collected before it is started again or freed.
bool PlatformHidResult(HidHandle handle, HidIoRequest* request, bool wait, uint32_t* transferred);

// HidD_SetFeature / HidD_GetFeature on the read-write handle; byte 0 of the
// buffer is the report ID. Synchronous. False on failure.
bool PlatformHidSetFeature(HidHandle device, uint8_t* buffer, uint32_t size);
bool PlatformHidGetFeature(HidHandle device, uint8_t* buffer, uint32_t size);
