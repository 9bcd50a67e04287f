// The simulated HID bus behind platform/hid.h. Requests behave as
// overlapped I/O on Windows: a read stays pending until a report is due, its
// event is signalled on completion, and a cancelled request stays in flight
// (its buffer may still be written, its event is not yet signalled) until its
// result is collected by a waiting PlatformHidResult.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>

#include "platform/hid.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_faults.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_internal.h"

// Models devices, handles, events and requests as plain tables under the world's lock, with no
// device thread behind them. Tests script an interface through the control side; the platform side
// looks handles up in the tables, records misuse as faults and starts requests. A request that
// cannot finish at once is attached to its open handle, and PumpLocked ends it later, run by
// whoever waits or changes the bus. NextDueLocked tells those waits when to look again. A request
// goes from Idle to Pending, perhaps Cancelled, then Done, and back to Idle when PlatformHidResult
// collects it.
struct HidIoRequest {
    // Pending: the device may still complete it. Cancelled: cancelled or its
    // handle closed, still in flight until collected. Done: ended, result not
    // yet collected.
    enum State { Idle, Pending, Cancelled, Done };
    HidHandle event = nullptr;
    // Only an Idle request may be started, or freed without a fault.
    State state = Idle;
    bool ok = false;
    uint32_t transferred = 0;
    // The caller's own memory, written when the report is delivered, so it must stay valid for as
    // long as the request is pending.
    uint8_t* buffer = nullptr; // a read's destination
    uint32_t size = 0;
    std::vector<uint8_t> writeData;      // a write's bytes, taken when it completes
    uint64_t completeAt = sim::kForever; // a stalled write
};

struct HidInterfaceSet {
    std::vector<sim::InterfaceId> ids;
    // Backs the pointer PlatformHidInterfacePath returns, which therefore holds only until the
    // next such call on this set or the set's end.
    std::string path;
};

namespace {

struct QueuedReport {
    std::vector<uint8_t> bytes;
    uint64_t availableAt;
};

// An unplugged interface keeps its entry with `present` false, so that handles still open on it
// can be served failures and closed.
struct Interface {
    sim::InterfaceSpec spec;
    bool present = true;
    std::deque<QueuedReport> input;
    // Used up by one read: the one pending now, or else the next one started.
    bool failNextRead = false;
    bool holdForCancel = false; // the front report waits for a cancel
    // Negative means no limit and 0 means that writes fail. With 2, two writes start, and the
    // third and later ones fail until the value is set again.
    int okWritesLeft = -1;
    // 0 completes a write inside its start call, and kForever leaves it pending until it is
    // cancelled or the device goes.
    uint64_t stallMs = 0;
    std::vector<uint8_t> feature;
    std::function<void(const sim::TransferRecord&)> listener;
    std::vector<sim::TransferRecord> transfers;
    int openHandles = 0;
    // Counts refused opens too, unlike openHandles.
    int openCalls = 0;
};

struct OpenFile {
    sim::InterfaceId id;
    HidAccess access;
    // Not owned, and set only while the request is Pending: completing, cancelling or freeing the
    // request takes it off the handle first.
    HidIoRequest* pendingRead = nullptr;
    HidIoRequest* pendingWrite = nullptr;
};

std::map<sim::InterfaceId, Interface> interfaces;
// Enumeration order, which is the order of adding. Unplugged interfaces stay listed, and the loops
// over it skip them.
std::vector<sim::InterfaceId> order;
// Not reset by ResetBus, so an ID kept from before a reset never names a newer interface.
sim::InterfaceId nextId = 1;
std::map<uintptr_t, OpenFile> files;
std::map<uintptr_t, bool> events; // signalled
std::set<HidInterfaceSet*> liveSets;
std::set<HidIoRequest*> liveRequests;
const uintptr_t kFirstHandle = 0x100;
uintptr_t nextHandle = kFirstHandle;
bool enumerationAvailable = true;
// So many calls succeed, then so many fail; after that all succeed again.
struct FailureSchedule {
    // With ok = 2 and fail = 1, the first two calls succeed, the third fails and the fourth
    // succeeds.
    int ok = 0;
    int fail = 0;

    bool NextFails()
    {
        if (ok > 0) {
            --ok;
            return false;
        }
        if (fail > 0) {
            --fail;
            return true;
        }
        return false;
    }
};

// PlatformHidLastError's code, per thread as on Windows.
thread_local uint32_t lastError = 0;

// A failure of the calls whose reason PlatformHidLastError tells.
template <typename T> T Failed(uint32_t code, T result)
{
    // Only failures write the code; a successful call leaves the previous one standing.
    lastError = code;
    return result;
}

FailureSchedule eventCreations;
FailureSchedule requestAllocations;
int eventsCreated = 0;
// Atomic, so that the control side can read these three without the world's lock.
std::atomic<int> classQueries{0};
std::atomic<int> closes{0};
std::atomic<int> enumerations{0};

// A call of the system's that may load a library: counted, then it waits
// while another thread holds the loader lock.
void LoaderCall(std::atomic<int>* begun, const char* what)
{
    // Counted before the possible block, so a test can see that a call has begun while it still
    // hangs on the loader lock. The guard's scope ends before that wait, leaving the world's lock
    // free for other threads.
    if (begun) {
        std::lock_guard<std::mutex> guard(sim::WorldMutex());
        ++*begun;
        sim::WorldChangedLocked();
    }
    sim::LoaderCall(what);
}

// Values are never given out twice, so a handle closed twice is always seen;
// on Windows the second close may hit whatever got the value meanwhile.
HidHandle NewHandleValue()
{
    // The first handle is 0x104. FaultOnHandle relies on the step of 4 and on the values only
    // growing to tell issued values from invented ones.
    nextHandle += 4;
    return reinterpret_cast<HidHandle>(nextHandle);
}

bool IsSentinel(HidHandle h)
{
    return h == nullptr || h == HID_INVALID_HANDLE;
}

std::string HandleText(HidHandle h)
{
    char text[32];
    snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    return text;
}

// What a handle that is not open of the kind wanted was; every use of one is
// a fault except the sentinels, which the calls reject as Windows does.
void FaultOnHandle(const char* call, HidHandle h)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(h);
    // After three handles nextHandle is 0x10c: 0x108 was issued, while 0x106 and 0x110 never were.
    // UseFile and UseEvent have already searched their own table, so a hit in either one below
    // means a handle of the wrong kind.
    bool issued = key > kFirstHandle && key <= nextHandle && key % 4 == 0;
    const char* what = !issued             ? "an unknown handle"
                       : files.count(key)  ? "a HID handle, not an event"
                       : events.count(key) ? "an event, not a HID handle"
                                           : "a handle already closed";
    sim::RecordFault(std::string(call) + " on " + what + " (" + HandleText(h) + ")");
}

OpenFile* FindFile(HidHandle h)
{
    // The pointer returned is into a map node, so it survives new opens but not the close of this
    // handle.
    auto it = files.find(reinterpret_cast<uintptr_t>(h));
    return it == files.end() ? nullptr : &it->second;
}

// The open HID handle, or null after recording a fault for anything but a sentinel.
OpenFile* UseFile(const char* call, HidHandle h)
{
    OpenFile* file = FindFile(h);
    if (!file && !IsSentinel(h))
        FaultOnHandle(call, h);
    return file;
}

bool UseEvent(const char* call, HidHandle h)
{
    if (events.count(reinterpret_cast<uintptr_t>(h)))
        return true;
    if (!IsSentinel(h))
        FaultOnHandle(call, h);
    return false;
}

bool KnownRequest(const char* call, HidIoRequest* r)
{
    // Compares the pointer without following it, so a request already deleted can be asked about.
    if (liveRequests.count(r))
        return true;
    sim::RecordFault(std::string(call) + " on a request that is not allocated");
    return false;
}

bool SameClass(const HidInterfaceClass& a, const HidInterfaceClass& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && memcmp(a.data4, b.data4, 8) == 0;
}

// Takes a request off the handle it was started on, without ending it.
void Detach(HidIoRequest* r)
{
    // A request does not know its handle, so every open one is searched.
    for (auto& entry : files) {
        if (entry.second.pendingRead == r)
            entry.second.pendingRead = nullptr;
        if (entry.second.pendingWrite == r)
            entry.second.pendingWrite = nullptr;
    }
}

Interface* FindInterface(sim::InterfaceId id)
{
    // Finds unplugged interfaces too; LiveInterface is the one that also demands presence.
    auto it = interfaces.find(id);
    return it == interfaces.end() ? nullptr : &it->second;
}

// The interface behind a handle, if the handle is open and the device present.
Interface* LiveInterface(OpenFile* file)
{
    if (!file)
        return nullptr;
    Interface* iface = FindInterface(file->id);
    return iface && iface->present ? iface : nullptr;
}

void Signal(HidHandle event)
{
    // An event that is null or already closed is passed over without a fault.
    auto it = events.find(reinterpret_cast<uintptr_t>(event));
    if (it != events.end())
        it->second = true;
}

void Complete(HidIoRequest* r, bool ok, uint32_t transferred)
{
    // Pending and Cancelled are the two states in flight. Callers take an attached request off its
    // handle before they come here, so that a later pump cannot complete it a second time.
    if (r->state != HidIoRequest::Pending && r->state != HidIoRequest::Cancelled) {
        sim::RecordFault("a request that had ended was completed again");
        return;
    }
    r->state = HidIoRequest::Done;
    r->ok = ok;
    r->transferred = transferred;
    Signal(r->event);
}

void Record(Interface& iface, sim::Transfer kind, const uint8_t* bytes, uint32_t size)
{
    // A null `bytes` keeps the size asked for: a read of 64 is recorded with no bytes and size 64.
    sim::TransferRecord record{sim::NowLocked(), kind,
                               bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>(), size};
    iface.transfers.push_back(record);
    // The listener runs with the world's lock held, so it must not call a function that takes that
    // lock itself, such as QueueInputReport or Transfers.
    if (kind == sim::Transfer::Output && iface.listener)
        iface.listener(record);
}

bool ReportDue(const Interface& iface, uint64_t now)
{
    // Only the front report is looked at, as reports arrive in queue order: with a front due at
    // 100 and a second due at 50, neither is delivered before 100.
    return !iface.input.empty() && !iface.holdForCancel && iface.input.front().availableAt <= now;
}

uint32_t Deliver(Interface& iface, HidIoRequest* r)
{
    const std::vector<uint8_t>& bytes = iface.input.front().bytes;
    // The whole report leaves the queue even when the buffer is shorter: a 64-byte report read
    // into 5 bytes gives the first 5, and the rest is lost. The queue must not be empty.
    uint32_t n = std::min<uint32_t>(r->size, uint32_t(bytes.size()));
    memcpy(r->buffer, bytes.data(), n);
    iface.input.pop_front();
    return n;
}

// Completes every pending request whose outcome is due by now.
void PumpLocked()
{
    uint64_t now = sim::NowLocked();
    // Handles are visited in rising order of value. When two of them have reads pending on one
    // interface, the older handle gets the first due report, and the other waits for the next.
    for (auto& entry : files) {
        OpenFile& file = entry.second;
        Interface* iface = LiveInterface(&file);
        if (HidIoRequest* r = file.pendingRead) {
            // A read on an unplugged device fails just like a scripted failure, but the script's
            // flag is used up only while the device is present.
            if (!iface || iface->failNextRead) {
                if (iface)
                    iface->failNextRead = false;
                file.pendingRead = nullptr;
                Complete(r, false, 0);
            } else if (ReportDue(*iface, now)) {
                file.pendingRead = nullptr;
                Complete(r, true, Deliver(*iface, r));
            }
        }
        if (HidIoRequest* w = file.pendingWrite) {
            if (!iface) {
                file.pendingWrite = nullptr;
                Complete(w, false, 0);
            } else if (w->completeAt <= now) {
                file.pendingWrite = nullptr;
                // A stalled write reaches the transfer list and the listener only now, so its
                // record bears the time of completion, not of the start.
                Record(*iface, sim::Transfer::Output, w->writeData.data(), uint32_t(w->writeData.size()));
                Complete(w, true, uint32_t(w->writeData.size()));
            }
        }
    }
}

// When the next pending request will be due, so that waits wake for it.
uint64_t NextDueLocked()
{
    uint64_t next = sim::kForever;
    for (auto& entry : files) {
        OpenFile& file = entry.second;
        Interface* iface = LiveInterface(&file);
        // Needs no deadline: the control calls that unplug a device or fail its read pump at once,
        // which has already ended the requests concerned.
        if (!iface)
            continue;
        // A report held for a cancel has no due time. Counting it would give waits a deadline in
        // the past at which nothing completes.
        if (file.pendingRead && !iface->input.empty() && !iface->holdForCancel)
            next = std::min(next, iface->input.front().availableAt);
        if (file.pendingWrite)
            next = std::min(next, file.pendingWrite->completeAt);
    }
    return next;
}

void ChangedLocked()
{
    // Pumped before the waiters are woken, so that they find the results in place.
    PumpLocked();
    sim::WorldChangedLocked();
}

bool GetString(HidHandle device, uint16_t* buffer, size_t bytes, bool product)
{
    // Comes before the guard, because LoaderCall takes the world's lock itself and may block.
    LoaderCall(nullptr, product ? "PlatformHidGetProduct" : "PlatformHidGetManufacturer");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile(product ? "PlatformHidGetProduct" : "PlatformHidGetManufacturer", device);
    Interface* iface = LiveInterface(file);
    // Strings are served to read-write and query handles only; the overlapped ones are refused.
    bool identityHandle = file && (file->access == HID_ACCESS_READ_WRITE || file->access == HID_ACCESS_QUERY);
    // Fewer than 2 bytes cannot hold the terminator, and `bytes / 2 - 1` below would wrap round.
    if (!iface || !identityHandle || bytes < 2)
        return Failed(sim::kErrorGenFailure, false);
    if (!(product ? iface->spec.productReadable : iface->spec.manufacturerReadable))
        return Failed(sim::kErrorGenFailure, false);
    const std::u16string& text = product ? iface->spec.product : iface->spec.manufacturer;
    // Longer text is cut rather than refused: 10 bytes hold 5 units, so "Handset" comes back as
    // "Hand" and a terminator.
    size_t units = std::min(text.size(), bytes / 2 - 1);
    for (size_t i = 0; i < units; ++i)
        buffer[i] = uint16_t(text[i]);
    buffer[units] = 0;
    return true;
}

} // namespace

// ---- control side -------------------------------------------------------

namespace sim {

InterfaceId AddInterface(const InterfaceSpec& spec)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    InterfaceId id = nextId++;
    interfaces[id].spec = spec;
    order.push_back(id);
    return id;
}

void RemoveInterface(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // The entry stays and only presence goes. The pump that follows then fails the requests
    // pending on its handles.
    if (Interface* iface = FindInterface(id))
        iface->present = false;
    ChangedLocked();
}

bool IsPresent(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    Interface* iface = FindInterface(id);
    return iface && iface->present;
}

void ResetBus()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Marked absent and pumped before anything is erased, so that pending requests end as they
    // would on an unplug. Handles, events, requests and sets still open are left alone.
    for (auto& entry : interfaces)
        entry.second.present = false;
    ChangedLocked();
    // Interfaces with open handles stay known (unplugged) until those close.
    for (auto it = interfaces.begin(); it != interfaces.end();)
        it = it->second.openHandles == 0 ? interfaces.erase(it) : std::next(it);
    // Must go together with the erased entries: the loops over `order` use interfaces[id], which
    // would create an empty interface for an ID that is gone.
    order.clear();
    enumerationAvailable = true;
    eventCreations = FailureSchedule();
    requestAllocations = FailureSchedule();
    classQueries = 0;
    closes = 0;
    enumerations = 0;
}

void SetEnumerationAvailable(bool available)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    enumerationAvailable = available;
}

void FailEventCreations(int count)
{
    // Takes no lock of its own, since the call it makes takes the same non-recursive one.
    FailEventCreationsAfter(0, count);
}

void FailEventCreationsAfter(int okCount, int count)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Replaces what was left of an earlier schedule instead of adding to it.
    eventCreations = FailureSchedule{okCount, count};
}

void FailRequestAllocationsAfter(int okCount, int count)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    requestAllocations = FailureSchedule{okCount, count};
}

int OpenHandleCount(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    Interface* iface = FindInterface(id);
    return iface ? iface->openHandles : 0;
}

int OpenHandleCountAll()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Includes handles whose device has been unplugged but which nobody has closed.
    return int(files.size());
}

int LiveEventCount()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return int(events.size());
}

int EventsCreated()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Keeps counting across ResetBus, so a test has to compare two readings.
    return eventsCreated;
}

int OpenCalls(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    Interface* iface = FindInterface(id);
    return iface ? iface->openCalls : 0;
}

int ClassQueriesBegun()
{
    return classQueries.load();
}

int EnumerationsBegun()
{
    return enumerations.load();
}

int ClosesBegun()
{
    return closes.load();
}

int LiveInterfaceSets()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return int(liveSets.size());
}

int LiveRequestCount()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    return int(liveRequests.size());
}

int UncollectedRequests()
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    int n = 0;
    // Counts requests in flight as well as those ended but not collected.
    for (HidIoRequest* r : liveRequests)
        n += r->state != HidIoRequest::Idle;
    return n;
}

HidInterfaceClass HidClass()
{
    return HidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

void QueueInputReport(InterfaceId id, const std::vector<uint8_t>& report, uint64_t atMs)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // atMs is an absolute time, and one already past means now: at 500, a report queued for 0
    // becomes available at 500. The pump below hands a report that is due straight to a pending
    // read.
    if (Interface* iface = FindInterface(id))
        iface->input.push_back(QueuedReport{report, std::max(atMs, NowLocked())});
    ChangedLocked();
}

void FailNextRead(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    if (Interface* iface = FindInterface(id))
        iface->failNextRead = true;
    ChangedLocked();
}

void DeliverNextReportOnCancel(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Holds back the front report, due or not, and with it those behind it, until
    // PlatformHidCancel finds a read pending on this interface and a report in the queue.
    if (Interface* iface = FindInterface(id))
        iface->holdForCancel = true;
}

void FailWritesAfter(InterfaceId id, int okWrites)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    if (Interface* iface = FindInterface(id))
        iface->okWritesLeft = okWrites;
}

void StallWrites(InterfaceId id, uint64_t delayMs)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Applies to writes started from now on; one already pending keeps the completion time it was
    // given.
    if (Interface* iface = FindInterface(id))
        iface->stallMs = delayMs;
}

void SetFeatureReport(InterfaceId id, const std::vector<uint8_t>& report)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    // Byte 0 stands for the report ID; PlatformHidGetFeature does not copy it out.
    if (Interface* iface = FindInterface(id))
        iface->feature = report;
}

void SetOutputListener(InterfaceId id, std::function<void(const TransferRecord&)> listener)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    if (Interface* iface = FindInterface(id))
        iface->listener = std::move(listener);
}

std::vector<TransferRecord> Transfers(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    Interface* iface = FindInterface(id);
    return iface ? iface->transfers : std::vector<TransferRecord>();
}

void ClearTransfers(InterfaceId id)
{
    std::lock_guard<std::mutex> guard(WorldMutex());
    if (Interface* iface = FindInterface(id))
        iface->transfers.clear();
}

} // namespace sim

// ---- platform side ------------------------------------------------------

void PlatformHidGetClass(HidInterfaceClass* cls)
{
    LoaderCall(&classQueries, "PlatformHidGetClass");
    *cls = sim::HidClass();
}

HidInterfaceSet* PlatformHidEnumerate(const HidInterfaceClass& cls)
{
    // Counted even when enumeration is then refused.
    LoaderCall(&enumerations, "PlatformHidEnumerate");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (!enumerationAvailable)
        return Failed<HidInterfaceSet*>(sim::kErrorGenFailure, nullptr);
    // Another class, or none, is a valid set too: one that lists nothing of ours.
    HidInterfaceSet* set = new HidInterfaceSet;
    // The set is a snapshot of IDs: an interface added later does not appear in it, and one
    // unplugged later stays listed.
    for (sim::InterfaceId id : order)
        if (interfaces[id].present && SameClass(interfaces[id].spec.interfaceClass, cls))
            set->ids.push_back(id);
    liveSets.insert(set);
    return set;
}

bool PlatformHidHasInterface(HidInterfaceSet* set, unsigned index)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    // A null set is just an empty answer here, while PlatformHidInterfacePath records a fault for
    // it.
    if (!set)
        return false;
    if (!liveSets.count(set)) {
        sim::RecordFault("PlatformHidHasInterface on a set that is not live");
        return false;
    }
    return index < set->ids.size();
}

const char* PlatformHidInterfacePath(HidInterfaceSet* set, unsigned index)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (!liveSets.count(set)) {
        sim::RecordFault("PlatformHidInterfacePath on a set that is not live");
        return nullptr;
    }
    set->path.clear();
    if (index >= set->ids.size())
        return Failed<const char*>(sim::kErrorNoMoreItems, nullptr);
    Interface* iface = FindInterface(set->ids[index]);
    if (!iface || !iface->spec.pathReadable)
        return Failed<const char*>(sim::kErrorGenFailure, nullptr);
    // Copied into the set, so that the text does not depend on the interface's own entry.
    set->path = iface->spec.path;
    return set->path.c_str();
}

void PlatformHidEndEnumerate(HidInterfaceSet* set)
{
    if (!set)
        return;
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    // The pointer is looked up by value before the delete, so ending a set twice is recorded and
    // does not free it again.
    if (!liveSets.erase(set)) {
        sim::RecordFault("PlatformHidEndEnumerate on a set that is not live");
        return;
    }
    delete set;
}

HidHandle PlatformHidOpen(const char* path, HidAccess access)
{
    // Switch points come before the guard throughout the platform side, because each takes the
    // world's lock itself.
    sim::SwitchPoint("PlatformHidOpen");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    for (sim::InterfaceId id : order) {
        Interface& iface = interfaces[id];
        // The first present interface with exactly this path decides; a refusal from it is final,
        // and no later one is tried.
        if (!iface.present || iface.spec.path != path)
            continue;
        bool allowed = access == HID_ACCESS_READ_WRITE         ? iface.spec.opensReadWrite
                       : access == HID_ACCESS_WRITE_OVERLAPPED ? iface.spec.opensWrite
                       : access == HID_ACCESS_QUERY            ? iface.spec.opensQuery
                                                               : iface.spec.opensRead;
        ++iface.openCalls;
        if (!allowed)
            return Failed(iface.spec.refusal, HID_INVALID_HANDLE);
        HidHandle h = NewHandleValue();
        files[reinterpret_cast<uintptr_t>(h)] = OpenFile{id, access};
        ++iface.openHandles;
        sim::ExploreNoteLocked("hid open");
        return h;
    }
    return Failed(sim::kErrorFileNotFound, HID_INVALID_HANDLE);
}

void PlatformHidClose(HidHandle handle)
{
    // Counted before the switch point, so another thread can see a close that has begun but not
    // yet taken effect.
    ++closes;
    sim::SwitchPoint("PlatformHidClose");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidClose", handle);
    if (!file)
        return;
    // Closing a handle cancels its requests, as on Windows; they end when collected.
    if (file->pendingRead)
        file->pendingRead->state = HidIoRequest::Cancelled;
    if (file->pendingWrite)
        file->pendingWrite->state = HidIoRequest::Cancelled;
    if (Interface* iface = FindInterface(file->id))
        --iface->openHandles;
    // The requests outlive the handle: they stay Cancelled, with no event signalled, until a
    // waiting PlatformHidResult ends them.
    files.erase(reinterpret_cast<uintptr_t>(handle));
    sim::ExploreNoteLocked("hid close");
    sim::WorldChangedLocked();
}

bool PlatformHidGetIds(HidHandle device, uint16_t* vendorId, uint16_t* productId)
{
    LoaderCall(nullptr, "PlatformHidGetIds");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidGetIds", device);
    Interface* iface = LiveInterface(file);
    if (!iface || !iface->spec.attributesReadable)
        return Failed(sim::kErrorGenFailure, false);
    *vendorId = iface->spec.vendorId;
    *productId = iface->spec.productId;
    return true;
}

bool PlatformHidGetManufacturer(HidHandle device, uint16_t* buffer, size_t bytes)
{
    return GetString(device, buffer, bytes, false);
}

bool PlatformHidGetProduct(HidHandle device, uint16_t* buffer, size_t bytes)
{
    return GetString(device, buffer, bytes, true);
}

HidHandle PlatformHidCreateEvent()
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (eventCreations.NextFails())
        return nullptr;
    HidHandle h = NewHandleValue();
    // A new event starts signalled, so a wait on it returns at once unless it was reset or a
    // request that started has cleared it.
    events[reinterpret_cast<uintptr_t>(h)] = true;
    ++eventsCreated;
    return h;
}

void PlatformHidCloseEvent(HidHandle event)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (event && UseEvent("PlatformHidCloseEvent", event))
        events.erase(reinterpret_cast<uintptr_t>(event));
}

void PlatformHidResetEvent(HidHandle event)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (UseEvent("PlatformHidResetEvent", event))
        events[reinterpret_cast<uintptr_t>(event)] = false;
}

HidWaitResult PlatformHidWait(HidHandle event, uint32_t timeoutMs)
{
    sim::SwitchPoint("PlatformHidWait");
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    auto key = reinterpret_cast<uintptr_t>(event);
    if (!UseEvent("PlatformHidWait", event))
        return HID_WAIT_FAILED;
    // The wait wakes for the device as well as for the time-out: begun at 100 with 50 ms, it ends
    // at 150 at the latest, but a report due at 120 wakes it then, and the pump in the condition
    // signals the event. The signal is not used up, so the event stays set until it is reset or
    // the next start.
    uint64_t until = sim::NowLocked() + timeoutMs;
    bool signalled = sim::WaitLocked(
        lock,
        [key] {
            PumpLocked();
            auto it = events.find(key);
            return it == events.end() || it->second;
        },
        [until] { return std::min(until, NextDueLocked()); });
    // Another thread may have closed the event meanwhile. The condition lets the wait end in that
    // case, and the handle is looked up afresh because the old entry is gone.
    if (events.find(key) == events.end())
        return HID_WAIT_FAILED;
    return signalled ? HID_WAIT_SIGNALLED : HID_WAIT_TIMEOUT;
}

HidIoRequest* PlatformHidNewRequest()
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (requestAllocations.NextFails())
        return nullptr;
    HidIoRequest* request = new HidIoRequest;
    liveRequests.insert(request);
    return request;
}

void PlatformHidFreeRequest(HidIoRequest* request)
{
    if (!request)
        return;
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (!KnownRequest("PlatformHidFreeRequest", request))
        return;
    if (request->state != HidIoRequest::Idle) {
        // On Windows the system may still write into it, and signal its event.
        sim::RecordFault("a request freed before its result was collected");
        // Taken off its handle before the delete, or a later pump would write through a dangling
        // pointer.
        Detach(request);
    }
    liveRequests.erase(request);
    delete request;
}

void PlatformHidBindRequest(HidIoRequest* request, HidHandle event)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    if (!KnownRequest("PlatformHidBindRequest", request))
        return;
    if (request->state == HidIoRequest::Pending || request->state == HidIoRequest::Cancelled)
        sim::RecordFault("a request bound to another event while in flight");
    // Called only to record a fault; the binding goes ahead either way. A null event is accepted,
    // and completion then signals nothing.
    UseEvent("PlatformHidBindRequest", event);
    request->event = event;
}

// A request may start only once the result of its last start was collected.
bool ReadyToStart(const char* call, HidIoRequest* request)
{
    // Goes first, since the state of an unknown request must not be read.
    if (!KnownRequest(call, request))
        return false;
    if (request->state == HidIoRequest::Idle)
        return true;
    sim::RecordFault(std::string(call) + " with a request whose last result was never collected");
    return false;
}

HidIoStart PlatformHidStartRead(HidHandle handle, HidIoRequest* request, uint8_t* buffer, uint32_t size,
                                uint32_t* transferred)
{
    sim::SwitchPoint("PlatformHidStartRead");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidStartRead", handle);
    sim::ExploreNoteLocked("hid read");
    if (!ReadyToStart("PlatformHidStartRead", request))
        return HID_IO_FAILED;
    Interface* iface = LiveInterface(file);
    // A null file gives a null interface, so the access is read only for an open handle. One read
    // at a time may be pending on each handle.
    if (!iface || file->access != HID_ACCESS_READ_OVERLAPPED || file->pendingRead)
        return HID_IO_FAILED;
    // Recorded before the scripted failure, so the transfer list also shows reads that failed to
    // start that way.
    Record(*iface, sim::Transfer::InputRead, nullptr, size);
    if (iface->failNextRead) {
        iface->failNextRead = false;
        return HID_IO_FAILED;
    }
    // Starting a request clears its event.
    if (request->event)
        events[reinterpret_cast<uintptr_t>(request->event)] = false;
    // Set before the check for a due report, because Complete records a fault for a request that
    // is not in flight.
    request->state = HidIoRequest::Pending;
    request->buffer = buffer;
    request->size = size;
    if (ReportDue(*iface, sim::NowLocked())) {
        Complete(request, true, Deliver(*iface, request));
        *transferred = request->transferred;
        // The count has gone out through `transferred`, so there is nothing to collect and the
        // request may start again at once. Its event stays signalled.
        request->state = HidIoRequest::Idle;
        return HID_IO_DONE;
    }
    file->pendingRead = request;
    return HID_IO_PENDING;
}

HidIoStart PlatformHidStartWrite(HidHandle handle, HidIoRequest* request, const uint8_t* buffer, uint32_t size,
                                 uint32_t* transferred)
{
    sim::SwitchPoint("PlatformHidStartWrite");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidStartWrite", handle);
    sim::ExploreNoteLocked("hid write");
    if (!ReadyToStart("PlatformHidStartWrite", request))
        return HID_IO_FAILED;
    Interface* iface = LiveInterface(file);
    if (!iface || file->access != HID_ACCESS_WRITE_OVERLAPPED || file->pendingWrite)
        return HID_IO_FAILED;
    // Writes that will stall use up the allowance too, as it is taken at the start.
    if (iface->okWritesLeft == 0)
        return HID_IO_FAILED;
    if (iface->okWritesLeft > 0)
        --iface->okWritesLeft;
    if (request->event)
        events[reinterpret_cast<uintptr_t>(request->event)] = false;
    // Without a stall the request never leaves Idle, so no result is to be collected.
    if (iface->stallMs == 0) {
        Record(*iface, sim::Transfer::Output, buffer, size);
        *transferred = size;
        if (request->event)
            Signal(request->event);
        return HID_IO_DONE;
    }
    request->state = HidIoRequest::Pending;
    // Copied, so the caller's buffer is not read again when the write completes.
    request->writeData.assign(buffer, buffer + size);
    // kForever must not be added to the time: at 10 ms the sum would wrap round to 9, and the
    // write would be due at once.
    request->completeAt = iface->stallMs == sim::kForever ? sim::kForever : sim::NowLocked() + iface->stallMs;
    file->pendingWrite = request;
    return HID_IO_PENDING;
}

void PlatformHidCancel(HidHandle handle)
{
    sim::SwitchPoint("PlatformHidCancel");
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidCancel", handle);
    if (!file)
        return;
    Interface* iface = LiveInterface(file);
    if (HidIoRequest* r = file->pendingRead) {
        file->pendingRead = nullptr;
        // The report's due time is not looked at here. The read then ends as a success with its
        // data although it was cancelled, so a caller must still collect the result after
        // cancelling.
        if (iface && iface->holdForCancel && !iface->input.empty()) {
            // The report lands in the window between the time-out and the cancel.
            iface->holdForCancel = false;
            Complete(r, true, Deliver(*iface, r));
        } else {
            r->state = HidIoRequest::Cancelled;
        }
    }
    if (HidIoRequest* w = file->pendingWrite) {
        file->pendingWrite = nullptr;
        // The bytes of a cancelled write are never recorded as output, since only the pump does
        // that for a stalled one.
        w->state = HidIoRequest::Cancelled;
    }
    // Wakes a PlatformHidResult that is waiting for a request to leave Pending.
    sim::WorldChangedLocked();
}

bool PlatformHidResult(HidHandle, HidIoRequest* request, bool wait, uint32_t* transferred)
{
    sim::SwitchPoint("PlatformHidResult");
    std::unique_lock<std::mutex> lock(sim::WorldMutex());
    if (!KnownRequest("PlatformHidResult", request))
        return false;
    if (request->state == HidIoRequest::Pending) {
        // Does not pump, so a completion shows here only after a wait or a change on the bus has
        // carried it out.
        if (!wait)
            return false;
        // Has no time-out of its own: a write stalled for ever keeps the caller here until another
        // thread cancels it, closes its handle or unplugs the device.
        sim::WaitLocked(
            lock,
            [request] {
                PumpLocked();
                return request->state != HidIoRequest::Pending;
            },
            [] { return NextDueLocked(); });
    }
    if (request->state == HidIoRequest::Cancelled) {
        // Without waiting it is still in flight (ERROR_IO_INCOMPLETE); a
        // waiting collect is where the cancelled request really ends.
        if (!wait)
            return false;
        // Ends it as failed with 0 bytes and signals its event, then falls through to be collected
        // like any other.
        Complete(request, false, 0);
    }
    if (request->state != HidIoRequest::Done)
        return false;
    // Collecting frees the request for its next start; a second collect finds it Idle and returns
    // false.
    request->state = HidIoRequest::Idle;
    *transferred = request->transferred;
    return request->ok;
}

uint32_t PlatformHidLastError()
{
    // Needs no lock, being the calling thread's own.
    return lastError;
}

bool PlatformHidSetFeature(HidHandle device, uint8_t* buffer, uint32_t size)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidSetFeature", device);
    Interface* iface = LiveInterface(file);
    // Feature reports go through read-write handles only.
    if (!iface || file->access != HID_ACCESS_READ_WRITE)
        return false;
    Record(*iface, sim::Transfer::FeatureSent, buffer, size);
    return true;
}

bool PlatformHidGetFeature(HidHandle device, uint8_t* buffer, uint32_t size)
{
    std::lock_guard<std::mutex> guard(sim::WorldMutex());
    OpenFile* file = UseFile("PlatformHidGetFeature", device);
    Interface* iface = LiveInterface(file);
    if (!iface || file->access != HID_ACCESS_READ_WRITE)
        return false;
    Record(*iface, sim::Transfer::FeatureFetched, nullptr, size);
    // With an 8-byte report and a buffer of 5, n is 5 and bytes 1 to 4 are copied. When no report
    // was set the buffer stays as it was, and the call still succeeds.
    uint32_t n = std::min<uint32_t>(size, uint32_t(iface->feature.size()));
    if (n > 1)
        memcpy(buffer + 1, iface->feature.data() + 1, n - 1); // byte 0 stays the caller's report ID
    return true;
}
