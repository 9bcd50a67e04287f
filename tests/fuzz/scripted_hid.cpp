/*
 * Answers the platform's HID calls from memory: two maps hold the open handles and the events, and
 * at most one read and one write can be pending at a time. Starting a transfer either ends it at
 * once or parks the request; a later wait, a cancel followed by the result call, or closing the
 * handle ends a parked one. For reads the current step decides which of these happens, so it must
 * be set before the read starts, and it stays in force until replaced. Misuse such as starting a
 * second read or closing an unknown handle aborts the process.
 */
#include "tests/fuzz/scripted_hid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "platform/hid.h"

// While pending is true, ok and transferred are stale; Finish fills them in when it drops the
// flag. The buffer belongs to the caller and must outlive the pending read, since the report is
// copied in only when the read ends.
struct HidIoRequest {
    HidHandle event = nullptr;
    bool pending = false;
    bool ok = false;
    uint32_t transferred = 0;
    uint8_t* buffer = nullptr; // a read's destination
    uint32_t size = 0;
    bool isRead = false;
};

struct HidInterfaceSet {
    int unused = 0;
};

namespace {

const char kPath[] = "\\\\?\\hid#vid_0471&pid_2013#scripted#{4d1e55b2-f16f-11cf-88cb-001111000030}";

[[noreturn]] void Broken(const char* what)
{
    fprintf(stderr, "scripted HID platform: %s\n", what);
    abort();
}

std::map<uintptr_t, HidAccess> files;
std::map<uintptr_t, bool> events; // signalled
uintptr_t nextHandle = 0x100;
// Borrowed pointers: the caller owns the requests. They cannot dangle, because freeing a request
// that is still pending aborts.
HidIoRequest* pendingRead = nullptr;
HidIoRequest* pendingWrite = nullptr;
bool readCancelled = false;
bool writeCancelled = false;
bool writeStalled = false;
scripted::ReadStep step{scripted::ReadEnd::TimeOut, {}};
int failWriteAt = -1;
bool pendWrites = false;
int writeAttempts = 0;
std::vector<std::vector<uint8_t>> writes;
HidInterfaceSet theSet;

// Files and events draw from one counter, so a value never names both. Reset leaves the counter
// alone, so a handle kept from an earlier input matches nothing in the new one.
HidHandle NewHandle()
{
    nextHandle += 4;
    return reinterpret_cast<HidHandle>(nextHandle);
}

bool IsOpen(HidHandle h, HidAccess access)
{
    auto it = files.find(reinterpret_cast<uintptr_t>(h));
    return it != files.end() && it->second == access;
}

void Signal(HidHandle event)
{
    // An unknown or null event is ignored, so a request without an event can still finish.
    auto it = events.find(reinterpret_cast<uintptr_t>(event));
    if (it != events.end())
        it->second = true;
}

void Finish(HidIoRequest* r, bool ok, uint32_t transferred)
{
    r->pending = false;
    r->ok = ok;
    r->transferred = transferred;
    Signal(r->event);
}

uint32_t Deliver(HidIoRequest* r)
{
    // A report shorter than the buffer gives a short read, a longer one is cut: 3 bytes into a
    // buffer of 5 transfer 3, and 8 bytes transfer 5.
    uint32_t n = std::min<uint32_t>(r->size, uint32_t(step.report.size()));
    if (n > 0)
        memcpy(r->buffer, step.report.data(), n);
    return n;
}

void EndRead(bool ok, uint32_t transferred)
{
    HidIoRequest* r = pendingRead;
    pendingRead = nullptr;
    // Cleared with the read it belonged to; left set, it would make the next read look cancelled
    // before its wait began.
    readCancelled = false;
    Finish(r, ok, transferred);
}

} // namespace

namespace scripted {

void Reset()
{
    // Dropping a pending request here would leave its pending flag set with nothing able to end
    // it.
    if (pendingRead || pendingWrite)
        Broken("reset with a request pending");
    files.clear();
    events.clear();
    step = ReadStep{ReadEnd::TimeOut, {}};
    readCancelled = false;
    writeCancelled = false;
    writeStalled = false;
    failWriteAt = -1;
    pendWrites = false;
    writeAttempts = 0;
    writes.clear();
}

void SetNextRead(const ReadStep& next)
{
    step = next;
}

void FailWriteAt(int index)
{
    failWriteAt = index;
}

void PendWrites(bool pend)
{
    pendWrites = pend;
}

const std::vector<std::vector<uint8_t>>& Writes()
{
    return writes;
}

int WriteAttempts()
{
    return writeAttempts;
}

bool RequestPending()
{
    return pendingRead || pendingWrite;
}

int OpenHandles()
{
    return int(files.size());
}

int LiveEvents()
{
    return int(events.size());
}

} // namespace scripted

void PlatformHidGetClass(HidInterfaceClass* cls)
{
    *cls = HidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

HidInterfaceSet* PlatformHidEnumerate(const HidInterfaceClass&)
{
    return &theSet;
}

bool PlatformHidHasInterface(HidInterfaceSet*, unsigned index)
{
    return index == 0;
}

const char* PlatformHidInterfacePath(HidInterfaceSet*, unsigned index)
{
    return index == 0 ? kPath : nullptr;
}

void PlatformHidEndEnumerate(HidInterfaceSet*) {}

HidHandle PlatformHidOpen(const char* path, HidAccess access)
{
    // Only the exact path handed out by the enumeration opens. Each open adds its own handle, and
    // its access mode decides which calls accept it.
    if (strcmp(path, kPath) != 0)
        return HID_INVALID_HANDLE;
    HidHandle h = NewHandle();
    files[reinterpret_cast<uintptr_t>(h)] = access;
    return h;
}

void PlatformHidClose(HidHandle handle)
{
    auto it = files.find(reinterpret_cast<uintptr_t>(handle));
    if (it == files.end())
        Broken("closing a handle that is not open");
    // Closing ends the handle's requests, as on Windows.
    if (pendingRead && it->second == HID_ACCESS_READ_OVERLAPPED)
        EndRead(false, 0);
    // Only the handle with the matching access mode ends a transfer; closing the read handle
    // leaves a pending write running.
    if (pendingWrite && it->second == HID_ACCESS_WRITE_OVERLAPPED) {
        Finish(pendingWrite, false, 0);
        pendingWrite = nullptr;
        writeCancelled = false;
        writeStalled = false;
    }
    files.erase(it);
}

bool PlatformHidGetIds(HidHandle device, uint16_t* vendorId, uint16_t* productId)
{
    if (!IsOpen(device, HID_ACCESS_READ_WRITE))
        return false;
    *vendorId = 0x0471;
    *productId = 0x2013;
    return true;
}

static bool CopyString(HidHandle device, const char16_t* text, uint16_t* buffer, size_t bytes)
{
    if (!IsOpen(device, HID_ACCESS_READ_WRITE) || bytes < 2)
        return false;
    size_t i = 0;
    // The size is in bytes but the text is in 16-bit units, with one kept for the terminator: 8
    // bytes hold 4 units, so "Philips" becomes "Phi" and a zero.
    for (; text[i] && i + 1 < bytes / 2; ++i)
        buffer[i] = uint16_t(text[i]);
    buffer[i] = 0;
    return true;
}

bool PlatformHidGetManufacturer(HidHandle device, uint16_t* buffer, size_t bytes)
{
    return CopyString(device, u"Philips", buffer, bytes);
}

bool PlatformHidGetProduct(HidHandle device, uint16_t* buffer, size_t bytes)
{
    return CopyString(device, u"VOIP 1511B/10", buffer, bytes);
}

HidHandle PlatformHidCreateEvent()
{
    HidHandle h = NewHandle();
    // A new event starts signalled, so a wait on it returns at once until a reset or a started
    // transfer clears it.
    events[reinterpret_cast<uintptr_t>(h)] = true;
    return h;
}

void PlatformHidCloseEvent(HidHandle event)
{
    if (!events.erase(reinterpret_cast<uintptr_t>(event)))
        Broken("closing an event that does not exist");
}

void PlatformHidResetEvent(HidHandle event)
{
    auto it = events.find(reinterpret_cast<uintptr_t>(event));
    if (it == events.end())
        Broken("resetting an event that does not exist");
    it->second = false;
}

// The time limit is ignored: the script gives the answer immediately. A time-out or a failed wait
// leaves the read pending, so the caller still has to cancel it and collect its result.
HidWaitResult PlatformHidWait(HidHandle event, uint32_t)
{
    auto it = events.find(reinterpret_cast<uintptr_t>(event));
    if (it == events.end())
        return HID_WAIT_FAILED;
    if (pendingRead && pendingRead->event == event && !readCancelled) {
        switch (step.end) {
        case scripted::ReadEnd::Signalled:
            EndRead(true, Deliver(pendingRead));
            return HID_WAIT_SIGNALLED;
        case scripted::ReadEnd::CompletionFails:
            EndRead(false, 0);
            return HID_WAIT_SIGNALLED;
        case scripted::ReadEnd::WaitFails:
            return HID_WAIT_FAILED;
        default:
            return HID_WAIT_TIMEOUT;
        }
    }
    // A stalled or cancelled write is not completed here. It falls through to the event's flag,
    // which was cleared when the write started, and so times out.
    if (pendingWrite && pendingWrite->event == event && !writeCancelled && !writeStalled) {
        Finish(pendingWrite, true, pendingWrite->size);
        pendingWrite = nullptr;
        return HID_WAIT_SIGNALLED;
    }
    return it->second ? HID_WAIT_SIGNALLED : HID_WAIT_TIMEOUT;
}

HidIoRequest* PlatformHidNewRequest()
{
    return new HidIoRequest;
}

void PlatformHidFreeRequest(HidIoRequest* request)
{
    if (!request)
        return;
    if (request->pending)
        Broken("request freed while pending");
    delete request;
}

void PlatformHidBindRequest(HidIoRequest* request, HidHandle event)
{
    request->event = event;
}

HidIoStart PlatformHidStartRead(HidHandle handle, HidIoRequest* request, uint8_t* buffer, uint32_t size,
                                uint32_t* transferred)
{
    if (!IsOpen(handle, HID_ACCESS_READ_OVERLAPPED))
        return HID_IO_FAILED;
    if (request->pending || pendingRead)
        Broken("read started while one is pending");
    if (step.end == scripted::ReadEnd::StartFails)
        return HID_IO_FAILED;
    if (request->event)
        events[reinterpret_cast<uintptr_t>(request->event)] = false;
    request->pending = true;
    request->isRead = true;
    request->buffer = buffer;
    request->size = size;
    pendingRead = request;
    // The read is made pending first even though it ends at once, because EndRead works on
    // pendingRead. The outcome is also stored in the request, so a later result call reports the
    // same count.
    if (step.end == scripted::ReadEnd::AtOnce) {
        uint32_t n = Deliver(request);
        EndRead(true, n);
        *transferred = n;
        return HID_IO_DONE;
    }
    return HID_IO_PENDING;
}

HidIoStart PlatformHidStartWrite(HidHandle handle, HidIoRequest* request, const uint8_t* buffer, uint32_t size,
                                 uint32_t* transferred)
{
    if (!IsOpen(handle, HID_ACCESS_WRITE_OVERLAPPED))
        return HID_IO_FAILED;
    if (request->pending || pendingWrite)
        Broken("write started while one is pending");
    // Failed writes are counted too, but not logged: with FailWriteAt(1), three writes give 3
    // attempts and 2 logged reports.
    int index = writeAttempts++;
    bool fails = index == failWriteAt;
    if (fails && !pendWrites)
        return HID_IO_FAILED;
    // The event may still be signalled from its creation or an earlier transfer; without this,
    // waiting on a stalled write would report it as finished.
    if (request->event)
        events[reinterpret_cast<uintptr_t>(request->event)] = false;
    if (fails) {
        // A stalled handset: the write stays pending until it is cancelled.
        request->pending = true;
        request->size = size;
        pendingWrite = request;
        writeStalled = true;
        return HID_IO_PENDING;
    }
    // Logged when accepted, not when completed, so a pending write stays in the log even if it is
    // later cancelled or its handle closed.
    writes.emplace_back(buffer, buffer + size);
    if (!pendWrites) {
        *transferred = size;
        Signal(request->event);
        return HID_IO_DONE;
    }
    request->pending = true;
    request->isRead = false;
    request->size = size;
    pendingWrite = request;
    return HID_IO_PENDING;
}

// Only marks the request. It stays pending, and its event unsignalled, until PlatformHidResult is
// called with wait set or the handle is closed.
void PlatformHidCancel(HidHandle handle)
{
    auto it = files.find(reinterpret_cast<uintptr_t>(handle));
    if (it == files.end())
        return;
    // As CancelIo: the request ends later, when the caller waits for it.
    if (pendingRead && it->second == HID_ACCESS_READ_OVERLAPPED)
        readCancelled = true;
    if (pendingWrite && it->second == HID_ACCESS_WRITE_OVERLAPPED)
        writeCancelled = true;
}

// An ended request can be asked repeatedly and gives the same stored outcome. A pending one
// returns false without wait, leaving the count untouched; with wait it must have been cancelled
// first.
bool PlatformHidResult(HidHandle, HidIoRequest* request, bool wait, uint32_t* transferred)
{
    if (request->pending) {
        if (!wait)
            return false;
        if (request == pendingRead && readCancelled) {
            // The report that lands between the time-out and the cancel completes the read.
            if (step.end == scripted::ReadEnd::ReportOnCancel)
                EndRead(true, Deliver(pendingRead));
            else
                EndRead(false, 0);
        } else if (request == pendingWrite && writeCancelled) {
            Finish(pendingWrite, false, 0);
            pendingWrite = nullptr;
            writeCancelled = false;
            // The stall ends with the cancelled write, so the next write can complete in its wait
            // again.
            writeStalled = false;
        } else {
            // Nothing in the script ends a request that nobody cancels.
            Broken("waiting for a request that nothing will end");
        }
    }
    *transferred = request->transferred;
    return request->ok;
}

// The time limit is unused and HID_IO_PENDING is never returned; a pending request that was not
// cancelled aborts, as in PlatformHidResult.
HidIoStart PlatformHidResultWithin(HidHandle handle, HidIoRequest* request, uint32_t, uint32_t* transferred)
{
    // The script's stack never loses a cancel: a cancelled write ends at once.
    bool ok = PlatformHidResult(handle, request, true, transferred);
    return ok ? HID_IO_DONE : HID_IO_FAILED;
}

bool PlatformHidSetFeature(HidHandle device, uint8_t*, uint32_t)
{
    return IsOpen(device, HID_ACCESS_READ_WRITE);
}

// Succeeds on an open read-write handle without filling the buffer, so the caller sees its own
// bytes again.
bool PlatformHidGetFeature(HidHandle device, uint8_t*, uint32_t)
{
    return IsOpen(device, HID_ACCESS_READ_WRITE);
}
