#include "hid/hid_device.h"

#include <string.h>

#include <new>

#include "platform/atomic.h"

namespace {

struct LeftWrite {
    HidIoRequest* request;
    HidHandle event;
    uint8_t* buffer;
    LeftWrite* next;
};

// Shared by every HidDevice of the module: a device closed after a thread's
// run has ended may still free what that run left, while another thread's
// device leaves or frees its own.
PlatformAtomic<LeftWrite*> leftWrites{nullptr};
PlatformAtomic<int> writesLeftInFlight{0};

void PushLeft(LeftWrite* left)
{
    LeftWrite* head = leftWrites.load();
    do
        left->next = head;
    while (!leftWrites.compare_exchange_weak(head, left));
}

// Frees what the system has let go of by now; never waits.
void FreeEndedWrites()
{
    LeftWrite* list = leftWrites.exchange(nullptr);
    while (list) {
        LeftWrite* left = list;
        list = list->next;
        uint32_t transferred = 0;
        if (PlatformHidResultWithin(HID_INVALID_HANDLE, left->request, 0, &transferred) == HID_IO_PENDING) {
            PushLeft(left);
            continue;
        }
        PlatformHidFreeRequest(left->request);
        PlatformHidCloseEvent(left->event);
        delete[] left->buffer;
        delete left;
        writesLeftInFlight.fetch_sub(1);
    }
}

const size_t kStringBufferBytes = 512;

// UTF-16 to one byte per code unit, in place: Latin-1 stays, the rest is '?'.
// Byte i is written only after unit i (bytes 2i and 2i+1) has been read.
void NarrowInPlace(unsigned char* text, size_t bytes)
{
    // The last unit is forced to zero, so the loop always meets a terminator; bytes must be at
    // least 2. For example, unit 0x00E9 becomes byte 0xE9 and unit 0x0416 becomes '?'.
    size_t units = bytes / 2;
    text[bytes - 2] = 0;
    text[bytes - 1] = 0;
    for (size_t i = 0; i < units; ++i) {
        unsigned unit = text[2 * i] | (unsigned(text[2 * i + 1]) << 8);
        text[i] = unit <= 0xFF ? static_cast<unsigned char>(unit) : '?';
        if (unit == 0)
            return;
    }
}

} // namespace

HidDevice::HidDevice() :
    deviceHandle(HID_INVALID_HANDLE),
    readHandle(HID_INVALID_HANDLE),
    writeHandle(HID_INVALID_HANDLE),
    readEvent(nullptr),
    overlapped(PlatformHidNewRequest()),
    hidGuid(),
    writeEvent(nullptr),
    writeOverlapped(PlatformHidNewRequest()),
    writeBuffer(new (std::nothrow) uint8_t[kMaxReportData + 1])
{
}

HidDevice::~HidDevice()
{
    Close();
    PlatformHidFreeRequest(overlapped);
    PlatformHidFreeRequest(writeOverlapped);
    delete[] writeBuffer;
    if (readEvent)
        PlatformHidCloseEvent(readEvent);
    if (writeEvent)
        PlatformHidCloseEvent(writeEvent);
}

// Tells only that all three handles are held, not that the device still answers: an unplugged one
// stays open here until Close.
bool HidDevice::IsOpen() const
{
    return deviceHandle != HID_INVALID_HANDLE && readHandle != HID_INVALID_HANDLE && writeHandle != HID_INVALID_HANDLE;
}

// The comparison is exact, case included, with wanted taken as Latin-1 bytes. An unreadable string
// gives HID_IO_ERROR, a different one HID_DEVICE_NOT_FOUND.
int HidDevice::MatchString(bool (*get)(HidHandle, uint16_t*, size_t), const char* wanted)
{
    alignas(2) unsigned char text[kStringBufferBytes] = {};
    if (!get(deviceHandle, reinterpret_cast<uint16_t*>(text), sizeof text))
        return HID_IO_ERROR;
    NarrowInPlace(text, sizeof text);
    return strcmp(reinterpret_cast<const char*>(text), wanted) == 0 ? HID_OK : HID_DEVICE_NOT_FOUND;
}

int HidDevice::Open(int vendorId, int productId, const char* manufacturer, const char* product)
{
    // Handles left from an earlier opening would otherwise be overwritten and leak.
    Close();

    // Asked here, not when made: hid.dll's query, like SetupAPI's, may need
    // the loader lock, and the comm thread makes its attempts where no
    // Disconnect waits for it.
    PlatformHidGetClass(&hidGuid);
    HidInterfaceSet* set = PlatformHidEnumerate(hidGuid);
    // Stays the answer when the set is null or no interface has the right IDs. A candidate that
    // fails on a string replaces it, so the last such candidate decides the status.
    int result = HID_DEVICE_NOT_FOUND;
    const char* path = nullptr;
    bool matched = false;
    for (unsigned index = 0; set && !matched; ++index) {
        // Every continue below leaves its candidate's handle to be closed here, even on the pass
        // that finds the list at its end. A match leaves the loop before this point and so keeps
        // its handle.
        if (deviceHandle != HID_INVALID_HANDLE) {
            PlatformHidClose(deviceHandle);
            deviceHandle = HID_INVALID_HANDLE;
        }
        if (!PlatformHidHasInterface(set, index))
            break;
        path = PlatformHidInterfacePath(set, index);
        if (!path)
            continue;
        deviceHandle = PlatformHidOpen(path, HID_ACCESS_READ_WRITE);
        if (deviceHandle == HID_INVALID_HANDLE)
            continue;
        uint16_t vendor = 0, productCode = 0;
        if (!PlatformHidGetIds(deviceHandle, &vendor, &productCode))
            continue;
        if (vendor != vendorId || productCode != productId)
            continue;
        if (manufacturer) {
            int status = MatchString(PlatformHidGetManufacturer, manufacturer);
            if (status != HID_OK) {
                result = status;
                continue;
            }
        }
        if (product) {
            int status = MatchString(PlatformHidGetProduct, product);
            if (status != HID_OK) {
                result = status;
                continue;
            }
        }
        matched = true;
    }

    if (matched) {
        // The path belongs to the set, so it is copied and used before the set is freed. The copy
        // outlives Close.
        devicePath = path;
        result = OpenPath(path);
    }
    PlatformHidEndEnumerate(set);
    // A failed opening keeps nothing open: it is retried for as long as the
    // handset is away, every few seconds, for days.
    if (result != HID_OK)
        Close();
    return result;
}

int HidDevice::OpenPath(const char* path)
{
    writeHandle = PlatformHidOpen(path, HID_ACCESS_WRITE_OVERLAPPED);
    if (writeHandle == HID_INVALID_HANDLE)
        return HID_IO_ERROR;
    readHandle = PlatformHidOpen(path, HID_ACCESS_READ_OVERLAPPED);
    if (readHandle == HID_INVALID_HANDLE)
        return HID_IO_ERROR;
    if (readEvent && writeEvent)
        return HID_OK;
    if (!writeOverlapped)
        writeOverlapped = PlatformHidNewRequest();
    if (!writeBuffer)
        writeBuffer = new (std::nothrow) uint8_t[kMaxReportData + 1];
    if (!overlapped || !writeOverlapped || !writeBuffer)
        return HID_EVENT_ERROR;
    if (!readEvent) {
        readEvent = PlatformHidCreateEvent();
        if (!readEvent)
            return HID_EVENT_ERROR;
        PlatformHidBindRequest(overlapped, readEvent);
    }
    if (!writeEvent) {
        writeEvent = PlatformHidCreateEvent();
        if (!writeEvent)
            return HID_EVENT_ERROR;
        PlatformHidBindRequest(writeOverlapped, writeEvent);
    }
    return HID_OK;
}

void HidDevice::Close()
{
    if (deviceHandle != HID_INVALID_HANDLE) {
        PlatformHidClose(deviceHandle);
        deviceHandle = HID_INVALID_HANDLE;
    }
    if (writeHandle != HID_INVALID_HANDLE) {
        PlatformHidClose(writeHandle);
        writeHandle = HID_INVALID_HANDLE;
    }
    if (readHandle != HID_INVALID_HANDLE) {
        PlatformHidClose(readHandle);
        readHandle = HID_INVALID_HANDLE;
    }
    FreeEndedWrites();
}

int HidDevice::WritesLeftInFlight()
{
    return writesLeftInFlight.load();
}

// The write's cancel was lost: the request, its event and its buffer go to
// the list; fresh ones take their place, the event at the next opening.
void HidDevice::LeaveWriteToTheSystem()
{
    writesLeftInFlight.fetch_add(1);
    LeftWrite* left = new (std::nothrow) LeftWrite{writeOverlapped, writeEvent, writeBuffer, nullptr};
    if (left)
        PushLeft(left); // else kept for good, unlisted
    writeOverlapped = PlatformHidNewRequest();
    writeEvent = nullptr;
    writeBuffer = new (std::nothrow) uint8_t[kMaxReportData + 1];
}

const char* HidDevice::GetErrorDescription(int status)
{
    switch (status) {
    case HID_INVALID_PARAM:
        return "Invalid parameter";
    case HID_DEVICE_NOT_FOUND:
        return "Device not found";
    case HID_IO_ERROR:
        return "Error calling I/O function";
    case HID_TIMEOUT:
        return "Timeout";
    default:
        return "";
    }
}

int HidDevice::WriteReport(ReportType type, uint8_t reportId, const uint8_t* data, int len)
{
    if (type != REPORT_OUT && type != REPORT_FEATURE)
        return HID_INVALID_PARAM;
    if (len < 0 || len > kMaxReportData || (len > 0 && !data))
        return HID_INVALID_PARAM;

    uint8_t sendbuf[kMaxReportData + 1] = {};
    sendbuf[0] = reportId;
    if (len > 0)
        memcpy(sendbuf + 1, data, len);

    // The extra byte is the report ID: 3 data bytes go out as 4.
    if (type == REPORT_OUT)
        return WriteOutput(sendbuf, uint32_t(len) + 1);
    // Feature reports always go out in full length.
    return PlatformHidSetFeature(deviceHandle, sendbuf, sizeof sendbuf) ? HID_OK : HID_IO_ERROR;
}

int HidDevice::WriteOutput(const uint8_t* report, uint32_t size)
{
    if (!writeOverlapped || !writeEvent || !writeBuffer)
        return HID_IO_ERROR;
    memcpy(writeBuffer, report, size);
    uint32_t transferred = 0;
    switch (PlatformHidStartWrite(writeHandle, writeOverlapped, writeBuffer, size, &transferred)) {
    case HID_IO_DONE:
        return HID_OK;
    case HID_IO_FAILED:
        return HID_IO_ERROR;
    case HID_IO_PENDING:
        break;
    }
    bool written = false;
    if (PlatformHidWait(writeEvent, kWriteTimeoutMs) == HID_WAIT_SIGNALLED) {
        written = PlatformHidResult(writeHandle, writeOverlapped, false, &transferred);
    } else {
        // Cancelled, it ends at once on Windows; a stack that loses the
        // cancel keeps the write, and it is left to the system, so that the
        // bound holds whatever the stack does.
        PlatformHidCancel(writeHandle);
        if (PlatformHidResultWithin(writeHandle, writeOverlapped, kCancelGraceMs, &transferred) == HID_IO_PENDING) {
            LeaveWriteToTheSystem();
            return HID_IO_ERROR;
        }
    }
    PlatformHidResetEvent(writeEvent);
    return written ? HID_OK : HID_IO_ERROR;
}

// For input reports reportId is not used: the next report to arrive is taken. timeoutMs bounds
// input reads only.
int HidDevice::ReadReport(ReportType type, uint8_t reportId, uint8_t* data, int* len, int timeoutMs)
{
    if (type != REPORT_IN && type != REPORT_FEATURE)
        return HID_INVALID_PARAM;
    if (!len || *len < 0 || *len > kMaxReportData || (*len > 0 && !data))
        return HID_INVALID_PARAM;
    if (type == REPORT_IN)
        return ReadInput(data, len, timeoutMs);

    uint8_t rcvbuf[kMaxReportData + 1] = {};
    rcvbuf[0] = reportId; // selects the report
    uint32_t size = uint32_t(*len) + 1;
    if (!PlatformHidGetFeature(deviceHandle, rcvbuf, size))
        return HID_IO_ERROR;
    if (*len > 0)
        memcpy(data, rcvbuf + 1, *len);
    return HID_OK;
}

int HidDevice::ReadInput(uint8_t* data, int* len, int timeoutMs)
{
    if (!overlapped)
        return HID_IO_ERROR;
    const int wanted = *len;
    uint8_t rcvbuf[kMaxReportData + 1] = {};
    uint32_t transferred = 0;
    switch (PlatformHidStartRead(readHandle, overlapped, rcvbuf, uint32_t(wanted) + 1, &transferred)) {
    case HID_IO_FAILED:
        return HID_IO_ERROR;
    case HID_IO_DONE:
        break;
    case HID_IO_PENDING: {
        // A negative timeout becomes 0, a mere check for a report already there.
        HidWaitResult wait = PlatformHidWait(readEvent, timeoutMs < 0 ? 0u : uint32_t(timeoutMs));
        if (wait == HID_WAIT_SIGNALLED) {
            PlatformHidResetEvent(readEvent);
            if (!PlatformHidResult(readHandle, overlapped, false, &transferred))
                return HID_IO_ERROR;
            break;
        }
        // The request writes into rcvbuf and the record: wait until the
        // cancelled read has really ended before either is reused.
        PlatformHidCancel(readHandle);
        bool completed = PlatformHidResult(readHandle, overlapped, true, &transferred);
        PlatformHidResetEvent(readEvent);
        // Tested before the time-out, since PollKeys takes HID_TIMEOUT to mean that a key is held.
        if (wait == HID_WAIT_FAILED)
            return HID_IO_ERROR;
        if (!completed)
            return HID_TIMEOUT;
        // The report arrived between the time-out and the cancel: deliver it
        // now rather than lose it.
        break;
    }
    }
    // Copies all the bytes asked for; those past the delivered ones are zeros from rcvbuf.
    if (wanted > 0)
        memcpy(data, rcvbuf + 1, wanted);
    // The count includes the ID byte. With 4 wanted, 5 transferred gives 4, 3 gives 2, and 0 gives
    // -1, raised to 0.
    int delivered = int(transferred) - 1;
    *len = delivered < 0 ? 0 : (delivered > wanted ? wanted : delivered);
    return HID_OK;
}
