// The operations HidDevice needs from the system's HID stack. Win32 maps them
// to SetupAPI, hid.dll and kernel32; natively a simulated bus answers them.
// Each declaration below carries its contract: what it returns, whether it
// waits, and the Win32 call whose semantics it follows. README.md beside this
// file says what "at once", "blocks" and "bounded" mean.
//
// Caller: the comm thread (HidDevice, in the plug-in) and the user's
// program's main thread (src/check/: it lists the interfaces, asks them what
// they are and opens the handset with HidDevice as the plug-in would, before
// it connects the DLL, which runs its own copy of this layer). One call at a
// time in each program, so a back end needs no locking of its own for their
// sake.
//
// What HidDevice relies on across the calls:
// - At most one read and one write are pending at any time, each on its own
//   request and event (HidDevice keeps two of each for its whole life,
//   across reopenings).
// - An unplugged device fails every request that is pending or starts later,
//   and PlatformHidOpen of its path fails.
// - A cancelled read is collected with PlatformHidResult(..., wait = true,
//   ...): every stack ends it at once. A cancelled write is given a bounded
//   grace (PlatformHidResultWithin): a stack may lose the cancel (Wine's HID
//   class driver never passes it to the minidriver's request), and then the
//   write, with its buffer, request and event on the heap, is left to the
//   system; HidDevice frees them once the request is seen ended, or keeps them
//   for good if it never is.
#pragma once
#include <stddef.h>
#include <stdint.h>

// HANDLE on Windows, an opaque value elsewhere.
typedef void* HidHandle;
// A failed PlatformHidOpen, as CreateFile fails with INVALID_HANDLE_VALUE. A
// failed PlatformHidCreateEvent gives null instead, as CreateEvent does.
#define HID_INVALID_HANDLE ((HidHandle)(intptr_t)-1)

// The HID device interface class: a GUID's layout.
struct HidInterfaceClass {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Defined by each back end. Win32: a SetupAPI device information set with the
// last detail record it handed out.
struct HidInterfaceSet;
// Defined by each back end. Win32: an OVERLAPPED.
struct HidIoRequest;

// What a handle is for. HidDevice opens one of each of the first three kinds.
enum HidAccess {
    HID_ACCESS_READ_WRITE,       // synchronous: identity, strings, feature reports
    HID_ACCESS_READ_OVERLAPPED,  // input reports
    HID_ACCESS_WRITE_OVERLAPPED, // output reports, so that a write can be bounded
    // Neither reading nor writing: identity and strings only. The system gives
    // it where it refuses the others (a device another program or the system
    // itself holds, keyboards and mice on Windows). Optional. Caller: the
    // user's program's main thread (listing interfaces, src/check/hid_list.cpp).
    HID_ACCESS_QUERY,
};

enum HidIoStart {
    HID_IO_DONE,    // completed at once; the count is set
    HID_IO_PENDING, // ERROR_IO_PENDING: the request's event signals the end
    HID_IO_FAILED,  // nothing is left pending
};

enum HidWaitResult {
    HID_WAIT_SIGNALLED,
    HID_WAIT_TIMEOUT,
    HID_WAIT_FAILED, // the wait itself failed: no such event, say
};

// The HID interface class into *cls. Cannot fail. At once.
// Win32: HidD_GetHidGuid.
void PlatformHidGetClass(HidInterfaceClass* cls);

// A snapshot of the interfaces of that class present now, and only of that
// class. Null when no set can be had, which is not the same as an empty list.
// Blocks. Win32: SetupDiGetClassDevsA(class, NULL, NULL, DIGCF_PRESENT |
// DIGCF_DEVICEINTERFACE).
HidInterfaceSet* PlatformHidEnumerate(const HidInterfaceClass& cls);
// True while index is inside the set's list. At once.
// Win32: SetupDiEnumDeviceInterfaces.
bool PlatformHidHasInterface(HidInterfaceSet* set, unsigned index);
// The interface's path, NUL-terminated; null when it cannot be had (the
// caller skips that interface). Releases the previous index's detail record
// first; the pointer stays valid until the next call on the set or its end.
// Blocks. Win32: SetupDiGetDeviceInterfaceDetailA, once for the size, once
// for the path.
const char* PlatformHidInterfacePath(HidInterfaceSet* set, unsigned index);
// Frees the set and its last detail record. Takes null. At once.
// Win32: SetupDiDestroyDeviceInfoList.
void PlatformHidEndEnumerate(HidInterfaceSet* set);

// A handle of the given kind, or HID_INVALID_HANDLE (another program holding
// the device, a device gone since the enumeration). Blocks. Win32:
// CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
// OPEN_EXISTING, FILE_FLAG_OVERLAPPED for the two overlapped kinds), with
// access 0 for HID_ACCESS_QUERY.
HidHandle PlatformHidOpen(const char* path, HidAccess access);
// Closes the handle, which asks the system to end its pending requests (they
// complete as failed; Wine's HID class driver leaves a write the minidriver
// holds pending all the same);
// HID_INVALID_HANDLE and null are ignored. Each handle is closed once: on
// Windows its value may belong to another object afterwards. At once.
// Win32: CloseHandle.
void PlatformHidClose(HidHandle handle);
// The vendor and product ID, both set, on a read-write or query handle. False
// when the device does not answer. Blocks. Win32: HidD_GetAttributes.
bool PlatformHidGetIds(HidHandle device, uint16_t* vendorId, uint16_t* productId);
// The manufacturer or product string on a read-write or query handle: true with
// NUL-terminated UTF-16 in the buffer of `bytes` bytes, cut to fit; false when
// the device has no such string. Blocks. Win32: HidD_GetManufacturerString,
// HidD_GetProductString. HidDevice asks only when Open is given a string to
// match.
bool PlatformHidGetManufacturer(HidHandle device, uint16_t* buffer, size_t bytes);
bool PlatformHidGetProduct(HidHandle device, uint16_t* buffer, size_t bytes);

// An unnamed manual-reset event, initially signalled, or null. At once.
// Win32: CreateEventA(NULL, TRUE, TRUE, NULL).
HidHandle PlatformHidCreateEvent();
// Closes an event. Takes null. At once. Win32: CloseHandle.
void PlatformHidCloseEvent(HidHandle event);
// At once. Win32: ResetEvent.
void PlatformHidResetEvent(HidHandle event);
// HID_WAIT_SIGNALLED, HID_WAIT_TIMEOUT, or HID_WAIT_FAILED for an event that
// does not exist. Bounded by timeoutMs. Win32: WaitForSingleObject.
HidWaitResult PlatformHidWait(HidHandle event, uint32_t timeoutMs);

// A zeroed request, or null when out of memory. At once. Win32: calloc of an
// OVERLAPPED.
HidIoRequest* PlatformHidNewRequest();
// Frees a request; takes null. Never called while a request on it is
// pending: the system may still write into it. At once. Win32: free.
void PlatformHidFreeRequest(HidIoRequest* request);
// Makes the request signal that event, at file offset 0. At once.
// Win32: sets hEvent, Offset, OffsetHigh.
void PlatformHidBindRequest(HidIoRequest* request, HidHandle event);

// Starts a read (an input report) or a write (an output report) with the
// request, on a handle of the matching overlapped kind. HID_IO_DONE with
// *transferred set, HID_IO_PENDING (the request's event signals the end), or
// HID_IO_FAILED (nothing is left pending). Starting clears the request's
// event, as Windows does when the I/O begins; a request that completes at once
// may leave it signalled. After HID_IO_PENDING the buffer and the request
// belong to the system until PlatformHidResult says the request has ended. At
// once. Win32: ReadFile / WriteFile with the request; ERROR_IO_PENDING is
// HID_IO_PENDING.
HidIoStart PlatformHidStartRead(HidHandle handle, HidIoRequest* request, uint8_t* buffer, uint32_t size,
                                uint32_t* transferred);
HidIoStart PlatformHidStartWrite(HidHandle handle, HidIoRequest* request, const uint8_t* buffer, uint32_t size,
                                 uint32_t* transferred);
// Asks the system to end the calling thread's pending requests on the handle.
// Does not wait: a cancelled request is still in flight (its buffer may be
// written, its event is not yet signalled) until PlatformHidResult with wait
// has collected it, and it may still complete with data: a read then
// delivers the report that arrived between the time-out and the cancel. At
// once. Win32: CancelIo.
void PlatformHidCancel(HidHandle handle);
// True when the request ended well, with *transferred set; false while it is
// pending (without wait), or when it failed or was cancelled. With wait,
// blocks until the request has ended, a cancelled one included; without, at
// once. A request that was started is collected here before it is started
// again, rebound or freed. Win32: GetOverlappedResult.
bool PlatformHidResult(HidHandle handle, HidIoRequest* request, bool wait, uint32_t* transferred);

// As PlatformHidResult, waiting at most timeoutMs for the request to end (a
// cancelled one included): HID_IO_DONE when it ended well, with *transferred
// set; HID_IO_FAILED when it failed or was cancelled; HID_IO_PENDING when it
// is still in flight after timeoutMs, and then its buffer and the request
// still belong to the system. A request that has ended is collected by it.
// The handle is used only for the result, and may have been closed since the
// start when timeoutMs is 0. Bounded by timeoutMs. Win32: WaitForSingleObject
// of the request's event, then GetOverlappedResult(..., FALSE).
HidIoStart PlatformHidResultWithin(HidHandle handle, HidIoRequest* request, uint32_t timeoutMs, uint32_t* transferred);

// Why the call before failed: the system's own error code, for the user's
// program to show. Meaningful right after PlatformHidEnumerate,
// PlatformHidInterfacePath, PlatformHidOpen, PlatformHidGetIds,
// PlatformHidGetManufacturer or PlatformHidGetProduct reported a failure, and
// before any other call on the same thread; the code of the calling thread.
// Optional: HidDevice never asks, so the plug-in logs only its own status
// codes. At once. Caller: the user's program's main thread (listing
// interfaces, src/check/hid_list.cpp). Win32: GetLastError.
uint32_t PlatformHidLastError();

// A feature report on the read-write handle; byte 0 of the buffer is the
// report ID. True, or false on failure. Blocks. Win32: HidD_SetFeature,
// HidD_GetFeature. The plug-in sends and reads none; HidDevice's feature
// path links them.
bool PlatformHidSetFeature(HidHandle device, uint8_t* buffer, uint32_t size);
bool PlatformHidGetFeature(HidHandle device, uint8_t* buffer, uint32_t size);
