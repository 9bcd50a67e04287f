/*
 * Implements the platform functions the logic calls with answers from memory, so that a timing
 * shows the logic's own work. UseInterfaces fills two parallel tables, paths and entries; opening
 * a path yields a handle that encodes its index, and the ID query decodes it again. Reads follow
 * one switch, either timing out or delivering a stored report at once, while writes succeed
 * immediately. Sleeps, threads and events do nothing; only the locks and the file functions do
 * real work. The tables and the switch have no lock, so they are meant for a single thread.
 */
#include "bench/table_platform.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <new>
#include <vector>

#include "platform/atomic.h"
#include "platform/files.h"
#include "platform/hid.h"
#include "platform/local_time.h"
#include "platform/lock.h"
#include "platform/message_box.h"
#include "platform/module_path.h"
#include "platform/named_object.h"
#include "platform/thread.h"

struct HidIoRequest {
    HidHandle event = nullptr;
    bool pending = false;
};

// The enumeration has no state of its own: one static object stands for every set, and the index
// alone selects the entry.
struct HidInterfaceSet {
    int unused = 0;
};

namespace {

// Paths live in one block at a fixed stride, so a path pointer gives its
// index without a search.
const size_t kPathStride = 96;

// The IDs of the interface whose path has the same index; UseInterfaces writes both, and they must
// stay in step.
struct Entry {
    uint16_t vendorId;
    uint16_t productId;
};

// The logic gets pointers straight into this block, and they become invalid at the next
// UseInterfaces.
std::vector<char> paths;
std::vector<Entry> entries;
HidInterfaceSet theSet;
int openHandles = 0;
// Holds until it is changed: despite the names of the two setters, all later reads follow it, not
// just the next.
bool readTimesOut = true;
uint8_t readReport[5] = {};
// Handle values end in 0, 1 or 2 (the access); the event value ends in 8.
HidHandle const kEvent = reinterpret_cast<HidHandle>(uintptr_t(0x8));

// Handle values: the entry index and the access, never the invalid value.
HidHandle MakeHandle(size_t index, HidAccess access)
{
    // Index 0 with access 2 gives 0x12, and index 5 gives 0x62. Adding 1 keeps each handle at 0x10
    // or above, clear of kEvent; the access must fit in the low four bits.
    return reinterpret_cast<HidHandle>(uintptr_t((index + 1) << 4 | unsigned(access)));
}

size_t IndexOf(HidHandle h)
{
    // Undoes MakeHandle: 0x62 shifted right by four is 6, less 1 is index 5. The access bits drop
    // out.
    return (reinterpret_cast<uintptr_t>(h) >> 4) - 1;
}

} // namespace

namespace table {

void UseInterfaces(int count)
{
    paths.assign(size_t(count) * kPathStride, '\0');
    entries.clear();
    for (int i = 0; i < count; ++i) {
        // The handset comes last, so a search in index order has to pass all the others first.
        bool handset = i == count - 1;
        // The other vendor IDs run from 0x1000 to 0x10ff and repeat after 256 entries: entry 300
        // gets 0x102c. None can equal the handset's. A path with a three-digit index has 73
        // characters, which leaves room in the stride.
        snprintf(&paths[size_t(i) * kPathStride], kPathStride,
                 "\\\\?\\hid#vid_%04x&pid_%04x#table%d#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                 handset ? 0x0471 : 0x1000 + i % 256, handset ? 0x2013 : 0x0100, i);
        entries.push_back(Entry{uint16_t(handset ? 0x0471 : 0x1000 + i % 256), uint16_t(handset ? 0x2013 : 0x0100)});
    }
}

void NextReadTimesOut()
{
    readTimesOut = true;
}

void NextReadDelivers(uint16_t rawCode)
{
    readTimesOut = false;
    // The code goes in with its high byte first, at offsets 2 and 3: 0x0100 becomes 00 00 01 00
    // 00.
    uint8_t report[5] = {0x00, 0x00, uint8_t(rawCode >> 8), uint8_t(rawCode & 0xFF), 0x00};
    memcpy(readReport, report, sizeof report);
}

int OpenHandles()
{
    return openHandles;
}

} // namespace table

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
    return index < entries.size();
}

const char* PlatformHidInterfacePath(HidInterfaceSet*, unsigned index)
{
    return index < entries.size() ? &paths[size_t(index) * kPathStride] : nullptr;
}

void PlatformHidEndEnumerate(HidInterfaceSet*) {}

HidHandle PlatformHidOpen(const char* path, HidAccess access)
{
    // Only pointers into the table can be opened. The offset divided by the stride gives the
    // index, so offset 192 is entry 2, and no string is compared.
    if (path < paths.data() || path >= paths.data() + paths.size())
        return HID_INVALID_HANDLE;
    ++openHandles;
    return MakeHandle(size_t(path - paths.data()) / kPathStride, access);
}

void PlatformHidClose(HidHandle)
{
    --openHandles;
}

bool PlatformHidGetIds(HidHandle device, uint16_t* vendorId, uint16_t* productId)
{
    // Needs a handle from PlatformHidOpen, opened since the last UseInterfaces; the index is not
    // checked here.
    const Entry& e = entries[IndexOf(device)];
    *vendorId = e.vendorId;
    *productId = e.productId;
    return true;
}

bool PlatformHidGetManufacturer(HidHandle, uint16_t* buffer, size_t)
{
    // An empty, terminated string; the buffer needs room for at least one element.
    buffer[0] = 0;
    return true;
}

bool PlatformHidGetProduct(HidHandle, uint16_t* buffer, size_t)
{
    buffer[0] = 0;
    return true;
}

HidHandle PlatformHidCreateEvent()
{
    return kEvent;
}

void PlatformHidCloseEvent(HidHandle) {}
void PlatformHidResetEvent(HidHandle) {}

HidWaitResult PlatformHidWait(HidHandle, uint32_t)
{
    // The handle and the time limit are ignored: the switch that made the read pending also
    // decides how its wait ends.
    return readTimesOut ? HID_WAIT_TIMEOUT : HID_WAIT_SIGNALLED;
}

HidIoRequest* PlatformHidNewRequest()
{
    return new (std::nothrow) HidIoRequest;
}

void PlatformHidFreeRequest(HidIoRequest* request)
{
    delete request;
}

void PlatformHidBindRequest(HidIoRequest* request, HidHandle event)
{
    request->event = event;
}

HidIoStart PlatformHidStartRead(HidHandle, HidIoRequest* request, uint8_t* buffer, uint32_t size, uint32_t* transferred)
{
    // A read that is to time out goes the whole way: pending here, timed out in PlatformHidWait,
    // then collected through PlatformHidResult after the cancel. A delivered one is done in this
    // call.
    if (readTimesOut) {
        request->pending = true;
        return HID_IO_PENDING;
    }
    // Copies at most the five bytes of the report; a smaller buffer gets only its beginning.
    uint32_t n = size < sizeof readReport ? size : uint32_t(sizeof readReport);
    memcpy(buffer, readReport, n);
    *transferred = n;
    return HID_IO_DONE;
}

HidIoStart PlatformHidStartWrite(HidHandle, HidIoRequest*, const uint8_t*, uint32_t size, uint32_t* transferred)
{
    *transferred = size;
    return HID_IO_DONE;
}

void PlatformHidCancel(HidHandle) {}

bool PlatformHidResult(HidHandle, HidIoRequest* request, bool, uint32_t* transferred)
{
    // Only a cancelled read is ever waited for here.
    request->pending = false;
    *transferred = 0;
    return false;
}

HidIoStart PlatformHidResultWithin(HidHandle, HidIoRequest* request, uint32_t, uint32_t* transferred)
{
    // Writes are taken at once here: nothing is ever left to collect.
    request->pending = false;
    *transferred = 0;
    return HID_IO_FAILED;
}

bool PlatformHidSetFeature(HidHandle, uint8_t*, uint32_t)
{
    return true;
}

bool PlatformHidGetFeature(HidHandle, uint8_t*, uint32_t)
{
    return true;
}

// ---- the rest of the platform: nothing that takes time -------------------

// A plain mutex: the simulated platform's lock waits on its clock.
PlatformLock::PlatformLock()
{
    // Builds the mutex inside the object's own storage, so creating a lock allocates nothing. The
    // destructor must end it by an explicit call, as no delete does so.
    new (storage) std::mutex;
}

PlatformLock::~PlatformLock()
{
    reinterpret_cast<std::mutex*>(storage)->~mutex();
}

void PlatformLock::Enter()
{
    // A std::mutex is not recursive, so a thread that holds the lock must not enter it again.
    reinterpret_cast<std::mutex*>(storage)->lock();
}

void PlatformLock::Leave()
{
    reinterpret_cast<std::mutex*>(storage)->unlock();
}

PlatformThread PlatformThreadStart(PlatformThreadFunction, void*)
{
    return nullptr; // the benchmark runs the tick itself
}

void PlatformThreadJoin(PlatformThread) {}

void PlatformThreadRelease(PlatformThread) {}

bool PlatformThreadEnded(PlatformThread)
{
    return true; // no thread is ever started
}

unsigned long PlatformThreadCurrentId()
{
    return 1;
}

void PlatformSleepMs(unsigned) {}
void PlatformSleepServingSentMessagesMs(unsigned) {}
bool PlatformThreadInSentMessage()
{
    return false;
}

// No other thread: nothing to switch to.
void PlatformAtomicSwitch(const char*) {}

// The time stands still at 12:34:56, so each clock refresh starts from the same input.
bool PlatformLocalTimeNow(LocalClockTime* out)
{
    *out = LocalClockTime{12, 34, 56};
    return true;
}

bool PlatformLocalTimeAt(int64_t, LocalClockTime* out)
{
    return PlatformLocalTimeNow(out);
}

bool PlatformModuleFileName(const void*, std::string* path)
{
    path->clear();
    return false;
}

int PlatformMessageBoxShow(void*, const char*, const char*)
{
    return 1;
}

void* PlatformNamedObjectCreate(const char*)
{
    return nullptr;
}

void PlatformNamedObjectClose(void*) {}

bool PlatformNamedObjectExists(const char*)
{
    return false;
}

// The file functions go to the real file system, so their cost would show in a figure that
// includes them.
FILE* PlatformFileOpen(const char* path, const char* mode)
{
    return fopen(path, mode);
}

bool PlatformFileClose(FILE* file)
{
    return fclose(file) == 0;
}

bool PlatformFileReplace(const char* from, const char* to)
{
    // On POSIX, rename replaces an existing target in one step.
    return rename(from, to) == 0;
}

bool PlatformFileRemove(const char* path)
{
    return remove(path) == 0;
}

bool PlatformFileIdentity(const char* path, std::string* identity)
{
    identity->clear();
    struct stat info;
    // Device and inode number together identify a file, so two paths to the same file give the
    // same text, for example "2049:131". If stat fails, the identity stays empty.
    if (stat(path, &info) != 0)
        return false;
    *identity = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                std::to_string(static_cast<unsigned long long>(info.st_ino));
    return true;
}
