#include "testbed/driver/virtual_handset.h"

#include <windows.h>

#include <stdio.h>

#include <deque>

#include "testbed/driver/control.h"
#include "testbed/driver/device_nodes.h"
#include "testbed/handset/handset_model.h"

namespace {

const char kHandsetInstance[] = "ROOT\\VID_0471&PID_2013\\0000";
const char kNodeModelId[] = "ROOT\\VOIP1511SIM";
// A hang, not a speed: on a loaded machine Wine takes seconds to start a driver.
const DWORD kComeUpMs = 30000;

struct Scheduled {
    // On the scale of CounterMs: milliseconds since the session was created.
    double dueMs;
    std::vector<uint8_t> report;
};

// Its index in the session's list is the number the caller gets, and VirtualNodeStatsOf looks it
// up by that.
struct Decoy {
    std::string instanceId;
    uint16_t vendorId;
    uint16_t productId;
};

// The virtual handset as this process sees it: the control device, the records
// it handed back, the plugged state and the scheduled key reports.
struct DriverSession {
    // Guards the changing fields. The frequency and origin are set before the session is handed
    // out and then stay, so CounterMs reads them without the lock.
    CRITICAL_SECTION lock;
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER origin = {};
    HANDLE control = INVALID_HANDLE_VALUE;
    std::vector<VirtualRecord> records;
    HandsetModel model;
    // The result of the last bring-up, cleared on unplugging; the driver is not asked for it.
    bool plugged = false;
    std::vector<Decoy> decoys;
    // Earliest first, so the scheduler need look at the front alone.
    std::deque<Scheduled> scheduled;
    HANDLE wake = nullptr;
    HANDLE thread = nullptr;
};

// Built on first use, with the lock ready before a caller can see it. It is never freed, so the
// scheduler thread can use it for as long as it runs.
DriverSession& B()
{
    static DriverSession* session = [] {
        DriverSession* b = new DriverSession();
        InitializeCriticalSection(&b->lock);
        QueryPerformanceFrequency(&b->frequency);
        QueryPerformanceCounter(&b->origin);
        return b;
    }();
    return *session;
}

class Locked {
public:
    Locked() { EnterCriticalSection(&B().lock); }
    ~Locked() { LeaveCriticalSection(&B().lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// With a frequency of 10,000,000, a counter 25,000 ticks past the origin gives 2.5 ms. Driver
// counters go through here too, which needs both sides to read the same clock;
// VirtualHandsetClocksAgree tests that.
double CounterMs(int64_t counter)
{
    return double(counter - B().origin.QuadPart) * 1000.0 / double(B().frequency.QuadPart);
}

// The control device exists once the driver is loaded. Lock held.
HANDLE Control()
{
    DriverSession& b = B();
    // A failed open leaves the handle invalid, so the next call tries again; BringUp relies on
    // this while the driver is still loading.
    if (b.control == INVALID_HANDLE_VALUE)
        b.control = CreateFileA(SIM_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    return b.control;
}

// Needs the lock, since Control may store the handle. False means either no control device or a
// failed request; without the device, *got is left as the caller set it.
bool Ask(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got = nullptr)
{
    HANDLE control = Control();
    if (control == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    BOOL ok = DeviceIoControl(control, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
    if (got)
        *got = n;
    return ok != FALSE;
}

bool DriverState(SimState* state)
{
    return Ask(SIM_CONTROL_GET_STATE, nullptr, 0, state, sizeof *state);
}

// The records the driver kept since the last call, into ours. Lock held.
void TakeRecords()
{
    DriverSession& b = B();
    // Emptied in rounds: a full batch may have more behind it, so another is asked for, while a
    // short one ends the loop.
    SimRecord batch[256];
    for (;;) {
        DWORD got = 0;
        if (!Ask(SIM_CONTROL_TAKE_RECORDS, nullptr, 0, batch, sizeof batch, &got) || got == 0)
            return;
        for (DWORD i = 0; i < got / sizeof(SimRecord); ++i) {
            const SimRecord& r = batch[i];
            VirtualRecord record;
            record.timeMs = CounterMs(r.counter);
            record.bytes.assign(r.bytes, r.bytes + (r.size < 8 ? r.size : 8));
            b.records.push_back(record);
            // The model takes the report ID in front of the data: a record of 4 bytes becomes 5,
            // with 0 first and the data at 1 to 4.
            uint8_t report[9] = {0};
            for (uint32_t k = 0; k < r.size && k < 8; ++k)
                report[1 + k] = r.bytes[k];
            b.model.OnOutputReport(report, r.size + 1, uint64_t(record.timeMs));
            b.model.ClearRecords(); // ours keep the finer time stamps
        }
        if (got < sizeof batch)
            return;
    }
}

// All the flags asked for must be set, so 0 accepts a node whatever its flags. The first match
// wins, and the pointer is into the caller's state, valid no longer than that.
const SimDeviceState* FindNode(const SimState& state, uint32_t flags, uint16_t vendorId, uint16_t productId)
{
    for (uint32_t i = 0; i < state.deviceCount; ++i) {
        const SimDeviceState& d = state.devices[i];
        if (!d.removed && (d.flags & flags) == flags && d.vendorId == vendorId && d.productId == productId)
            return &d;
    }
    return nullptr;
}

// The part must already be lower case, since the paths alone are lowered here. The interfaces are
// listed afresh on each call.
bool InterfaceListed(const char* part)
{
    for (std::string path : HidInterfacePaths()) {
        for (char& c : path)
            c = char(tolower(static_cast<unsigned char>(c)));
        if (path.find(part) != std::string::npos)
            return true;
    }
    return false;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// "hid#vid_0471&pid_2013#0000#": what the HID interface path of a node holds.
std::string InterfacePart(const std::string& instanceId)
{
    std::string tail = instanceId.substr(instanceId.find('\\') + 1);
    return "hid#" + Lower(tail.substr(0, tail.find('\\'))) + "#" + Lower(tail.substr(tail.find('\\') + 1)) + "#";
}

// The PnP manager lists a node's HID interface before it records the
// interface as the node's child: a removal in between leaves the interface
// behind, listed, with the class driver's read thread calling a device that
// is freed (Wine 8 then faults in IoCallDriver). Waits until the enumeration
// that listed it is over.
bool Settle(std::string* error)
{
    SimState before;
    bool asked;
    {
        Locked guard;
        asked = DriverState(&before) && Ask(SIM_CONTROL_SETTLE, nullptr, 0, nullptr, 0);
    }
    DWORD start = GetTickCount();
    while (asked) {
        SimState now;
        bool answered;
        {
            Locked guard;
            answered = DriverState(&now);
        }
        if (answered && now.relationQueries != before.relationQueries)
            return true;
        if (GetTickCount() - start > kComeUpMs)
            break;
        Sleep(1);
    }
    *error = "the PnP manager did not finish with the node";
    return false;
}

// Creates the node afresh and waits until the driver runs on it and its HID
// interface is listed.
bool BringUp(const DeviceNode& node, uint32_t flags, uint16_t vendorId, uint16_t productId, std::string* error)
{
    // Without the rig's driver beside the program (a user's Windows),
    // touch no device node at all.
    std::wstring inf = DriverInfPath();
    if (inf.empty()) {
        *error = "voip1511sim.inf not found beside the programs";
        return false;
    }
    RemoveDeviceNode(node.instanceId);
    std::string step;
    unsigned long status = CreateDeviceNode(node, inf, &step);
    if (status != 0) {
        char text[160];
        snprintf(text, sizeof text, "%s failed with error %lu", step.c_str(), status);
        *error = text;
        return false;
    }
    std::string part = InterfacePart(node.instanceId);
    DWORD start = GetTickCount();
    for (;;) {
        bool running = false;
        {
            Locked guard;
            SimState state;
            running = DriverState(&state) && FindNode(state, flags, vendorId, productId) != nullptr;
        }
        if (running && InterfaceListed(part.c_str()))
            return Settle(error);
        if (GetTickCount() - start > kComeUpMs) {
            *error = "the node did not come up";
            return false;
        }
        Sleep(2);
    }
}

void SendNow(const std::vector<uint8_t>& report, double* atMs, int* delivered)
{
    // Always four bytes, zero-filled: {0, 0x12, 0x34} goes out as 12 34 00 00. Element 0 is not
    // sent, and elements past index 4 are dropped.
    uint8_t data[4] = {0, 0, 0, 0};
    // Report ID, then the data bytes; the class driver drops reports shorter
    // than the input report.
    for (size_t i = 1; i < report.size() && i <= 4; ++i)
        data[i - 1] = report[i];
    SimInputResult result = {};
    bool ok;
    {
        Locked guard;
        ok = Ask(SIM_CONTROL_INPUT, data, sizeof data, &result, sizeof result);
    }
    double now = VirtualHandsetNowMs();
    // -1 if the request failed, else the driver's own time stamp, or our clock after the call if
    // the driver gave none.
    if (atMs)
        *atMs = !ok ? -1 : result.counter ? CounterMs(result.counter) : now;
    if (delivered)
        *delivered = ok ? int(result.delivered) : 0;
}

// Takes at most one due report per round and sends it after releasing the lock. It then looks
// again without waiting, so several overdue reports go out back to back in queue order.
DWORD WINAPI SchedulerThread(void*)
{
    DriverSession& b = B();
    for (;;) {
        DWORD wait = INFINITE;
        std::vector<uint8_t> due;
        bool have = false;
        {
            Locked guard;
            if (!b.scheduled.empty()) {
                double left = b.scheduled.front().dueMs - VirtualHandsetNowMs();
                if (left <= 0) {
                    due = b.scheduled.front().report;
                    b.scheduled.pop_front();
                    have = true;
                } else {
                    // The cast cuts the fraction, so one is added: 7.9 ms left waits 8, and 0.4
                    // waits 1 instead of spinning on 0.
                    wait = DWORD(left) + 1;
                }
            }
        }
        if (have)
            SendNow(due, nullptr, nullptr);
        else
            WaitForSingleObject(b.wake, wait);
    }
}

void SetWriteMode(uint32_t mode, unsigned after)
{
    SimWriteMode m = {mode, after};
    Locked guard;
    Ask(SIM_CONTROL_SET_WRITE_MODE, &m, sizeof m, nullptr, 0);
    TakeRecords();
}

VirtualNodeStats StatsOf(const SimDeviceState* d)
{
    VirtualNodeStats s;
    if (!d)
        return s;
    s.present = true;
    s.opens = int(d->opens);
    s.closes = int(d->closes);
    s.writes = int(d->writes);
    s.heldWrites = int(d->heldWrites);
    s.pendingReads = int(d->pendingReads);
    s.cancelledWrites = int(d->cancelledWrites);
    return s;
}

} // namespace

double VirtualHandsetNowMs()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return CounterMs(now.QuadPart);
}

bool VirtualHandsetPlug(std::string* error, bool stringsFail)
{
    std::string ignored;
    DeviceNode node = {kHandsetInstance, {"VOIP1511SIM_HANDSET", kNodeModelId}};
    // Goes between the handset's ID and the model ID, so the handset's stays first in the list.
    if (stringsFail)
        node.hardwareIds.insert(node.hardwareIds.begin() + 1, "VOIP1511SIM_NO_STRINGS");
    bool up = BringUp(node, SIM_FLAG_HANDSET, VIRTUAL_HANDSET_VENDOR_ID, VIRTUAL_HANDSET_PRODUCT_ID,
                      error ? error : &ignored);
    Locked guard;
    // Records still in the driver are replayed before the model powers on, not after. This and the
    // power-on happen even if the bring-up failed.
    TakeRecords();
    B().plugged = up;
    B().model.PowerOn();
    return up;
}

void VirtualHandsetUnplug()
{
    {
        // The lock is released before the node is removed, so other calls need not wait for the
        // removal; they already see the handset as unplugged.
        Locked guard;
        TakeRecords();
        B().plugged = false;
    }
    RemoveDeviceNode(kHandsetInstance);
    Locked guard;
    TakeRecords(); // a record that made it before the removal still counts
}

bool VirtualHandsetGone(std::string* why)
{
    std::string part = InterfacePart(kHandsetInstance);
    DWORD start = GetTickCount();
    for (;;) {
        SimState state;
        bool answered;
        {
            Locked guard;
            answered = DriverState(&state);
        }
        if (answered && state.orphanedChildren > 0) {
            *why = "a HID interface outlived the removal of its node";
            return false;
        }
        if (!InterfaceListed(part.c_str()))
            return true;
        if (GetTickCount() - start > kComeUpMs) {
            *why = "the handset is still listed";
            return false;
        }
        Sleep(2);
    }
}

bool VirtualHandsetPlugged()
{
    Locked guard;
    return B().plugged;
}

int VirtualHandsetAddDecoy(unsigned vendorId, unsigned productId)
{
    DriverSession& b = B();
    int number;
    {
        // Released before BringUp, which takes the lock itself and may wait for many seconds.
        Locked guard;
        number = int(b.decoys.size());
    }
    char instance[64], id[40];
    // Vendor 0x12, product 0xAB and number 0 give ROOT\VID_0012&PID_00AB\0000. The number keeps
    // decoys with equal IDs apart.
    snprintf(instance, sizeof instance, "ROOT\\VID_%04X&PID_%04X\\%04d", vendorId & 0xFFFF, productId & 0xFFFF, number);
    snprintf(id, sizeof id, "VOIP1511SIM_DECOY_%d", number);
    DeviceNode node = {instance, {id, kNodeModelId}};
    std::string error;
    // A decoy that fails is not listed, so its number goes to the next one added.
    if (!BringUp(node, 0, uint16_t(vendorId), uint16_t(productId), &error))
        return -1;
    Locked guard;
    b.decoys.push_back({instance, uint16_t(vendorId), uint16_t(productId)});
    return number;
}

void VirtualHandsetRemoveDecoys()
{
    std::vector<Decoy> decoys;
    {
        Locked guard;
        // Empties the list under the lock and removes the nodes outside it. Numbering starts again
        // from 0.
        decoys.swap(B().decoys);
    }
    for (const Decoy& d : decoys)
        RemoveDeviceNode(d.instanceId);
}

// Returns when the report went in, or -1 if the driver did not take the request.
double VirtualHandsetSendInput(const std::vector<uint8_t>& report, int* delivered)
{
    double at = 0;
    SendNow(report, &at, delivered);
    return at;
}

void VirtualHandsetSendInputLater(const std::vector<uint8_t>& report, unsigned delayMs)
{
    DriverSession& b = B();
    Locked guard;
    if (!b.thread) {
        // Auto-reset: a signal set between the scheduler's look at the queue and its wait is kept,
        // so the new entry is not missed. The event must exist before the thread that waits on it.
        b.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        b.thread = CreateThread(nullptr, 0, SchedulerThread, nullptr, 0, nullptr);
    }
    Scheduled s = {VirtualHandsetNowMs() + delayMs, report};
    auto at = b.scheduled.begin();
    // Passing equal times keeps reports due at the same moment in the order they were added.
    while (at != b.scheduled.end() && at->dueMs <= s.dueMs)
        ++at;
    b.scheduled.insert(at, s);
    // The new report may be due before the one the thread is waiting for, so it must work out its
    // wait again.
    SetEvent(b.wake);
}

void VirtualHandsetSendKeys(unsigned rawCode, unsigned delayMs)
{
    std::vector<uint8_t> report = HandsetModel::KeyReport(uint16_t(rawCode));
    // Without a delay the report is sent on the calling thread before the return, ahead of those
    // still queued.
    if (delayMs)
        VirtualHandsetSendInputLater(report, delayMs);
    else
        VirtualHandsetSendInput(report);
}

void VirtualHandsetHoldWrites(unsigned after)
{
    SetWriteMode(SIM_WRITES_HOLD, after);
}

void VirtualHandsetFailWrites(unsigned after)
{
    SetWriteMode(SIM_WRITES_FAIL, after);
}

void VirtualHandsetRefuseWrites(unsigned after)
{
    SetWriteMode(SIM_WRITES_REFUSE, after);
}

void VirtualHandsetClearWriteFault()
{
    SetWriteMode(SIM_WRITES_PASS, 0);
}

int VirtualHandsetRecordCount()
{
    Locked guard;
    TakeRecords();
    return int(B().records.size());
}

void VirtualHandsetDropRecords()
{
    Locked guard;
    // Fetched before clearing, or records still in the driver would turn up after the drop. The
    // model has seen them and keeps their effect.
    TakeRecords();
    B().records.clear();
}

VirtualRecord VirtualHandsetRecord(int index)
{
    Locked guard;
    // The driver is asked only when the index lies past what we hold. An index still out of range
    // gives a record with time 0 and no bytes.
    if (index >= 0 && size_t(index) >= B().records.size())
        TakeRecords();
    if (index < 0 || size_t(index) >= B().records.size())
        return VirtualRecord{0, {}};
    return B().records[size_t(index)];
}

HandsetState VirtualHandsetGetState()
{
    Locked guard;
    // Brings the model up to date with the writes the driver has kept so far.
    TakeRecords();
    return B().model.State(B().plugged);
}

VirtualNodeStats VirtualHandsetStats()
{
    Locked guard;
    SimState state;
    if (!DriverState(&state))
        return VirtualNodeStats();
    return StatsOf(FindNode(state, SIM_FLAG_HANDSET, VIRTUAL_HANDSET_VENDOR_ID, VIRTUAL_HANDSET_PRODUCT_ID));
}

VirtualNodeStats VirtualNodeStatsOf(int decoy)
{
    Locked guard;
    DriverSession& b = B();
    SimState state;
    if (decoy < 0 || size_t(decoy) >= b.decoys.size() || !DriverState(&state))
        return VirtualNodeStats();
    const Decoy& d = b.decoys[size_t(decoy)];
    return StatsOf(FindNode(state, 0, d.vendorId, d.productId));
}

// Brackets the driver's reading between two of ours; the clocks agree if it falls within them,
// ends included.
bool VirtualHandsetClocksAgree(double* driverMinusOursMs, std::string* error)
{
    Locked guard;
    LARGE_INTEGER before, after;
    int64_t driver = 0;
    QueryPerformanceCounter(&before);
    bool answered = Ask(SIM_CONTROL_NOW, nullptr, 0, &driver, sizeof driver);
    // Read at once, before a later call can replace the error code.
    DWORD askError = GetLastError();
    QueryPerformanceCounter(&after);
    if (driverMinusOursMs)
        *driverMinusOursMs = 0;
    if (!answered) {
        // An offset from a reading never made would look like a clock hours off.
        char text[80];
        snprintf(text, sizeof text, "the driver did not answer (error %lu)", askError);
        if (error)
            *error = text;
        return false;
    }
    SimState state;
    if (!DriverState(&state) || state.frequency != B().frequency.QuadPart) {
        if (error)
            *error = "the driver's counter runs at another frequency, or its state was not read";
        return false;
    }
    // Measured from the midpoint of our readings: 10.0 and 10.4 ms around a driver reading of 10.3
    // give 0.1. It is filled in even when the result is false.
    if (driverMinusOursMs)
        *driverMinusOursMs = CounterMs(driver) - (CounterMs(before.QuadPart) + CounterMs(after.QuadPart)) / 2;
    return before.QuadPart <= driver && driver <= after.QuadPart;
}
