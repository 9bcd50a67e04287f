// The handset emulator: the other end of the unmodified plug-in DLL under
// Wine (or Windows), on the Win32 calls the plug-in really makes.
//
// How the pieces meet. The test bench folder holds the test program (or the
// 32-bit harness), handset_emulator.dll and our setupapi.dll and hid.dll;
// the plug-in DLL is loaded from anywhere, and the loader takes its
// setupapi.dll and hid.dll from the program's folder (with Wine told to
// prefer them to its own). The doubles import this DLL, so there is one
// emulator per process, shared by the doubles, the test program and the
// harness:
// - setupapi.dll lists the interfaces from HandsetEmuListInterfaces;
// - every interface path is a named pipe "\\.\pipe\voip1511-emu-PID-N". The
//   plug-in's CreateFileA calls open it; nothing of the file I/O is faked;
// - hid.dll maps a handle back to its pipe with GetFileInformationByHandleEx
//   (FileNameInfo) and answers HidD_GetAttributes and the strings from
//   HandsetEmuIdentify.
//
// The pipes. Each served interface keeps a few listening instances (the
// plug-in opens the path three times: read-write for identity, write-only and
// read-only overlapped), and a fresh one for every instance a client takes.
// Message mode: each output report arrives as one message, each input report
// goes out as one message, to every open handle of the handset as a real HID
// device queues it for every handle. The instances' inbound buffer is 0, so a
// write of the plug-in completes only when the emulator reads it: stalling
// the reads holds a write back. Unplugging disconnects every instance, so the
// plug-in's next read or write fails, and the path no longer opens.
//
// One server thread owns every pipe handle and all I/O on them; the other
// threads hand it commands and wait for them. Records are decoded with the
// native simulation's HandsetModel.
#include "simhandset/win32/handset_emulator.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "simhandset/handset_model.h"

namespace {

const int kListening = 4;                // more than the three opens of one Open
const DWORD kInputBufferBytes = 65536;   // input reports queued for handles that never read
const DWORD kOutputBufferBytes = 0;      // output reports wait for the emulator to read them
const DWORD kMessageRoom = 64;
const DWORD kFullQueueWaitMs = 10;

struct Instance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped = {};
    bool connected = false;
    bool pending = false; // overlapped in use: the connect, then each read
    uint8_t buffer[kMessageRoom] = {};
};

struct Interface {
    std::string path;
    std::wstring fileName; // as FileNameInfo gives it: "\voip1511-emu-..."
    bool handset = false;
    bool opens = true;
    bool present = false;
    HandsetEmuIdentity identity = {};
    std::vector<Instance*> instances;
    HandsetEmuPipeStats stats = {};
};

struct Scheduled {
    double dueMs;
    std::vector<uint8_t> report;
};

struct Command {
    enum Kind { kPlug, kUnplug, kSend, kStall, kAddDecoy };
    Kind kind = kPlug;
    std::vector<uint8_t> report;
    int value = 0;
    unsigned vendorId = 0;
    unsigned productId = 0;
    double resultMs = 0;
    int resultCount = 0;
    HANDLE done = nullptr;
};

struct Emulator {
    CRITICAL_SECTION lock;
    LARGE_INTEGER origin = {};
    LARGE_INTEGER frequency = {};
    HANDLE wake = nullptr;
    HANDLE writeEvent = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    int nextPipeNumber = 0;

    // Guarded by lock: read by the doubles and the tests.
    std::vector<Interface*> interfaces; // enumeration order, the handset last
    Interface* handset = nullptr;
    std::deque<Command*> commands;
    std::vector<Scheduled> scheduled;
    std::vector<HandsetEmuRecord> records;
    HandsetModel model;
    bool stalled = false;
    int faultAfter = 0;
    int fault = 0;
    int faultDue = 0; // the count ran out: the server loop brings the fault on
    int decoyRecords = 0;
    int droppedInputs = 0;
    int enumerations = 0;
    int identifications = 0;
};

Emulator& Emu()
{
    static Emulator* emulator = [] {
        Emulator* e = new Emulator();
        InitializeCriticalSection(&e->lock);
        QueryPerformanceFrequency(&e->frequency);
        QueryPerformanceCounter(&e->origin);
        return e;
    }();
    return *emulator;
}

class Locked {
public:
    Locked() { EnterCriticalSection(&Emu().lock); }
    ~Locked() { LeaveCriticalSection(&Emu().lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

double NowMs()
{
    Emulator& e = Emu();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - e.origin.QuadPart) * 1000.0 / double(e.frequency.QuadPart);
}

Interface* NewInterface(bool handset, bool opens, unsigned vendorId, unsigned productId)
{
    Emulator& e = Emu();
    char name[64];
    snprintf(name, sizeof name, "voip1511-emu-%lu-%d", GetCurrentProcessId(), e.nextPipeNumber++);
    Interface* i = new Interface();
    i->path = std::string("\\\\.\\pipe\\") + name;
    i->fileName = L"\\";
    for (const char* c = name; *c; ++c)
        i->fileName.push_back(wchar_t(*c));
    i->handset = handset;
    i->opens = opens;
    i->identity.vendorId = uint16_t(vendorId);
    i->identity.productId = uint16_t(productId);
    i->identity.versionNumber = 0x0100;
    wcscpy(i->identity.manufacturer, handset ? L"Philips" : L"Decoy");
    wcscpy(i->identity.product, handset ? L"VOIP1511 handset (emulated)" : L"Not the handset");
    return i;
}

// Everything below up to the exports runs on the server thread.

void CloseInstance(Instance* in)
{
    if (in->pending) {
        CancelIoEx(in->pipe, &in->overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(in->pipe, &in->overlapped, &ignored, TRUE);
        in->pending = false;
    }
    if (in->connected)
        DisconnectNamedPipe(in->pipe);
    CloseHandle(in->pipe);
    CloseHandle(in->event);
    delete in;
}

void OnRecord(Interface* i, const uint8_t* bytes, DWORD size)
{
    Emulator& e = Emu();
    double now = NowMs();
    Locked guard;
    if (!i->handset) {
        ++e.decoyRecords;
        return;
    }
    HandsetEmuRecord record = {};
    record.timeMs = now;
    record.size = int(size);
    memcpy(record.bytes, bytes, size < sizeof record.bytes ? size : sizeof record.bytes);
    e.records.push_back(record);
    e.model.OnOutputReport(bytes, size, uint64_t(now));
    e.model.ClearRecords(); // ours keep the finer time stamps
    if (e.faultAfter > 0 && --e.faultAfter == 0)
        e.faultDue = e.fault;
}

// A read that ended, or a connect. False when the instance is gone.
bool Complete(Interface* i, Instance* in, bool wait)
{
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(in->pipe, &in->overlapped, &n, wait ? TRUE : FALSE);
    DWORD error = ok ? 0 : GetLastError();
    in->pending = false;
    if (!in->connected) {
        if (!ok && error != ERROR_PIPE_CONNECTED)
            return false;
        in->connected = true;
        Locked guard;
        ++i->stats.connects;
        return true;
    }
    if (ok || error == ERROR_MORE_DATA) {
        OnRecord(i, in->buffer, n);
        return true;
    }
    if (error == ERROR_OPERATION_ABORTED)
        return true; // our own cancel
    in->connected = false; // the client closed its handle: the instance goes
    Locked guard;
    ++i->stats.clientCloses;
    return false;
}

// False when the client has gone.
bool PostRead(Interface* i, Instance* in)
{
    {
        Locked guard;
        if (i->handset && Emu().stalled)
            return true;
    }
    BOOL ok = ReadFile(in->pipe, in->buffer, sizeof in->buffer, nullptr, &in->overlapped);
    DWORD error = ok ? 0 : GetLastError();
    // Completed at once or not, the event tells: the loop collects it.
    if (ok || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) {
        in->pending = true;
        return true;
    }
    Locked guard;
    ++i->stats.clientCloses;
    return false;
}

bool Listen(Interface* i)
{
    Instance* in = new Instance();
    in->pipe = CreateNamedPipeA(i->path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                kInputBufferBytes, kOutputBufferBytes, 0, nullptr);
    in->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (in->pipe == INVALID_HANDLE_VALUE || !in->event) {
        if (in->pipe != INVALID_HANDLE_VALUE)
            CloseHandle(in->pipe);
        if (in->event)
            CloseHandle(in->event);
        delete in;
        return false;
    }
    in->overlapped.hEvent = in->event;
    if (ConnectNamedPipe(in->pipe, &in->overlapped) || GetLastError() == ERROR_IO_PENDING) {
        in->pending = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
        in->connected = true;
        Locked guard;
        ++i->stats.connects;
    }
    Locked guard;
    i->instances.push_back(in);
    return true;
}

// Collects what ended, reads on, drops closed instances, and keeps
// kListening instances waiting for a client.
void Service(Interface* i)
{
    std::vector<Instance*> kept;
    for (Instance* in : i->instances) {
        bool alive = true;
        if (in->pending && WaitForSingleObject(in->event, 0) == WAIT_OBJECT_0)
            alive = Complete(i, in, false);
        if (alive && in->connected && !in->pending)
            alive = PostRead(i, in);
        if (alive && !in->connected && !in->pending)
            alive = false; // a failed listen
        if (alive)
            kept.push_back(in);
        else
            CloseInstance(in);
    }
    int listening = 0;
    for (Instance* in : kept)
        if (!in->connected)
            ++listening;
    {
        Locked guard;
        i->instances = kept;
    }
    while (i->present && i->opens && listening < kListening && Listen(i))
        ++listening;
    Locked guard;
    int connected = 0;
    listening = 0;
    for (Instance* in : i->instances)
        (in->connected ? connected : listening)++;
    i->stats.connectedNow = connected;
    i->stats.listeningNow = listening;
}

void ServiceAll()
{
    std::vector<Interface*> all;
    {
        Locked guard;
        all = Emu().interfaces;
    }
    for (Interface* i : all)
        Service(i);
}

void Unplug()
{
    Emulator& e = Emu();
    Interface* i = e.handset;
    if (!i || !i->present)
        return;
    std::vector<Instance*> instances;
    {
        Locked guard;
        i->present = false;
        instances.swap(i->instances);
        i->stats.connectedNow = 0;
        i->stats.listeningNow = 0;
        e.faultAfter = 0;
        e.faultDue = 0;
    }
    for (Instance* in : instances) {
        // A record that made it before the break still counts.
        if (in->pending && in->connected) {
            CancelIoEx(in->pipe, &in->overlapped);
            Complete(i, in, true);
        }
        CloseInstance(in);
    }
}

void Plug()
{
    Emulator& e = Emu();
    {
        Locked guard;
        if (e.handset->present)
            return;
        e.handset->present = true;
        e.model.PowerOn();
    }
    Service(e.handset);
}

void SetStall(bool on)
{
    Emulator& e = Emu();
    {
        Locked guard;
        e.stalled = on;
    }
    Interface* i = e.handset;
    if (on) {
        for (Instance* in : i->instances) {
            if (in->connected && in->pending) {
                CancelIoEx(in->pipe, &in->overlapped);
                Complete(i, in, true);
            }
        }
    }
    Service(i);
}

// Writes one input report to every open handle of the handset.
int SendNow(const std::vector<uint8_t>& report)
{
    Emulator& e = Emu();
    Interface* i = e.handset;
    if (!i->present)
        return 0;
    int written = 0;
    for (Instance* in : i->instances) {
        if (!in->connected)
            continue;
        OVERLAPPED o = {};
        o.hEvent = e.writeEvent;
        DWORD n = 0;
        BOOL ok = WriteFile(in->pipe, report.data(), DWORD(report.size()), nullptr, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(e.writeEvent, kFullQueueWaitMs) != WAIT_OBJECT_0)
                CancelIoEx(in->pipe, &o); // the handle's queue is full (nobody reads it): drop it
            ok = GetOverlappedResult(in->pipe, &o, &n, TRUE);
            if (!ok) {
                Locked guard;
                ++e.droppedInputs;
                continue;
            }
        }
        if (ok)
            ++written;
    }
    return written;
}

void RunCommand(Command* c)
{
    Emulator& e = Emu();
    switch (c->kind) {
    case Command::kPlug:
        Plug();
        break;
    case Command::kUnplug:
        Unplug();
        break;
    case Command::kSend:
        c->resultCount = SendNow(c->report);
        break;
    case Command::kStall:
        SetStall(c->value != 0);
        break;
    case Command::kAddDecoy: {
        Interface* i = NewInterface(false, c->value != 0, c->vendorId, c->productId);
        i->present = true;
        {
            Locked guard;
            e.interfaces.insert(e.interfaces.end() - 1, i);
            c->resultCount = int(e.interfaces.size()) - 2;
        }
        Service(i);
        break;
    }
    }
    c->resultMs = NowMs();
}

// Runs the commands, then the scheduled reports that are due; returns the
// wait until the next one.
DWORD RunQueued()
{
    Emulator& e = Emu();
    for (;;) {
        Command* c = nullptr;
        {
            Locked guard;
            if (e.commands.empty())
                break;
            c = e.commands.front();
            e.commands.pop_front();
        }
        RunCommand(c);
        SetEvent(c->done);
    }
    for (;;) {
        std::vector<uint8_t> report;
        double wait = -1;
        {
            Locked guard;
            double now = NowMs();
            size_t next = e.scheduled.size();
            for (size_t k = 0; k < e.scheduled.size(); ++k)
                if (next == e.scheduled.size() || e.scheduled[k].dueMs < e.scheduled[next].dueMs)
                    next = k;
            if (next == e.scheduled.size())
                return INFINITE;
            if (e.scheduled[next].dueMs > now) {
                wait = e.scheduled[next].dueMs - now;
            } else {
                report = e.scheduled[next].report;
                e.scheduled.erase(e.scheduled.begin() + long(next));
            }
        }
        if (wait >= 0)
            return DWORD(wait) + 1;
        SendNow(report);
    }
}

DWORD WINAPI ServerThread(void*)
{
    Emulator& e = Emu();
    for (;;) {
        DWORD timeout = RunQueued();
        ServiceAll();
        int fault = 0;
        {
            Locked guard;
            fault = e.faultDue;
            e.faultDue = 0;
        }
        if (fault == HANDSET_EMU_FAULT_UNPLUG)
            Unplug();
        else if (fault == HANDSET_EMU_FAULT_STALL)
            SetStall(true);
        std::vector<HANDLE> handles(1, e.wake);
        {
            Locked guard;
            for (Interface* i : e.interfaces)
                for (Instance* in : i->instances)
                    if (in->pending && handles.size() < MAXIMUM_WAIT_OBJECTS)
                        handles.push_back(in->event);
        }
        WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, timeout);
    }
}

void EnsureStarted()
{
    Emulator& e = Emu();
    Locked guard;
    if (e.thread)
        return;
    e.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    e.writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    e.handset = NewInterface(true, true, HANDSET_EMU_VENDOR_ID, HANDSET_EMU_PRODUCT_ID);
    e.interfaces.push_back(e.handset);
    // The server thread runs to the end of the process: never unload its code.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<const char*>(&EnsureStarted), &self);
    e.thread = CreateThread(nullptr, 0, ServerThread, nullptr, 0, &e.threadId);
}

void Run(Command& c)
{
    EnsureStarted();
    Emulator& e = Emu();
    if (GetCurrentThreadId() == e.threadId) {
        RunCommand(&c);
        return;
    }
    c.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        Locked guard;
        e.commands.push_back(&c);
    }
    SetEvent(e.wake);
    WaitForSingleObject(c.done, INFINITE);
    CloseHandle(c.done);
}

bool SameName(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

} // namespace

HANDSET_EMU_API int HandsetEmuListInterfaces(char* paths, unsigned size)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    ++e.enumerations;
    int count = 0;
    unsigned used = 0;
    for (Interface* i : e.interfaces) {
        if (!i->present)
            continue;
        unsigned need = unsigned(i->path.size()) + 1;
        if (used + need > size)
            break;
        memcpy(paths + used, i->path.c_str(), need);
        used += need;
        ++count;
    }
    return count;
}

HANDSET_EMU_API int HandsetEmuIdentify(const wchar_t* fileName, HandsetEmuIdentity* identity)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    ++e.identifications;
    for (Interface* i : e.interfaces) {
        if (i->present && fileName && SameName(i->fileName, fileName)) {
            *identity = i->identity;
            return 1;
        }
    }
    return 0;
}

HANDSET_EMU_API double HandsetEmuNowMs(void)
{
    return NowMs();
}

HANDSET_EMU_API int HandsetEmuAddDecoy(int opens, unsigned vendorId, unsigned productId)
{
    Command c;
    c.kind = Command::kAddDecoy;
    c.value = opens;
    c.vendorId = vendorId;
    c.productId = productId;
    Run(c);
    return c.resultCount;
}

HANDSET_EMU_API void HandsetEmuPlug(void)
{
    Command c;
    c.kind = Command::kPlug;
    Run(c);
}

HANDSET_EMU_API void HandsetEmuUnplug(void)
{
    Command c;
    c.kind = Command::kUnplug;
    Run(c);
}

HANDSET_EMU_API int HandsetEmuPlugged(void)
{
    EnsureStarted();
    Locked guard;
    return Emu().handset->present ? 1 : 0;
}

HANDSET_EMU_API double HandsetEmuSendInput(const uint8_t* report, int size, int* handles)
{
    Command c;
    c.kind = Command::kSend;
    c.report.assign(report, report + (size > 0 ? size : 0));
    Run(c);
    if (handles)
        *handles = c.resultCount;
    return c.resultMs;
}

HANDSET_EMU_API void HandsetEmuSendInputLater(const uint8_t* report, int size, unsigned delayMs)
{
    EnsureStarted();
    Emulator& e = Emu();
    {
        Locked guard;
        Scheduled s;
        s.dueMs = NowMs() + delayMs;
        s.report.assign(report, report + (size > 0 ? size : 0));
        e.scheduled.push_back(s);
    }
    SetEvent(e.wake);
}

HANDSET_EMU_API void HandsetEmuSendKeys(unsigned rawCode, unsigned delayMs)
{
    std::vector<uint8_t> report = HandsetModel::KeyReport(uint16_t(rawCode));
    if (delayMs)
        HandsetEmuSendInputLater(report.data(), int(report.size()), delayMs);
    else
        HandsetEmuSendInput(report.data(), int(report.size()), nullptr);
}

HANDSET_EMU_API void HandsetEmuStall(int on)
{
    Command c;
    c.kind = Command::kStall;
    c.value = on;
    Run(c);
}

HANDSET_EMU_API void HandsetEmuFaultAfterRecords(int count, int fault)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    e.faultAfter = count > 0 ? count : 0;
    e.fault = fault;
}

HANDSET_EMU_API int HandsetEmuRecordCount(void)
{
    EnsureStarted();
    Locked guard;
    return int(Emu().records.size());
}

HANDSET_EMU_API int HandsetEmuGetRecord(int index, HandsetEmuRecord* record)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    if (index < 0 || size_t(index) >= e.records.size())
        return 0;
    *record = e.records[size_t(index)];
    return 1;
}

HANDSET_EMU_API void HandsetEmuGetState(HandsetEmuState* state)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    memset(state, 0, sizeof *state);
    state->plugged = e.handset->present ? 1 : 0;
    state->clockMode = e.model.ClockMode() ? 1 : 0;
    std::string shown = e.model.Display();
    snprintf(state->display, sizeof state->display, "%s", shown.c_str());
    state->ringingIndicator = e.model.RingingIndicator() ? 1 : 0;
    state->ringerOn = e.model.RingerOn() ? 1 : 0;
    state->ringType = e.model.RingType();
    state->displayUpdates = e.model.DisplayUpdates();
    state->unknownRecords = e.model.UnknownRecords();
    state->decoyRecords = e.decoyRecords;
    state->droppedInputs = e.droppedInputs;
}

HANDSET_EMU_API void HandsetEmuGetPipeStats(int which, HandsetEmuPipeStats* stats)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    memset(stats, 0, sizeof *stats);
    if (which == HANDSET_EMU_HANDSET) {
        *stats = e.handset->stats;
        return;
    }
    // Decoys sit before the handset, in the order they were added.
    if (which >= 0 && size_t(which) + 1 < e.interfaces.size())
        *stats = e.interfaces[size_t(which)]->stats;
}

HANDSET_EMU_API void HandsetEmuGetDoubleCalls(int* enumerations, int* identifications)
{
    EnsureStarted();
    Emulator& e = Emu();
    Locked guard;
    if (enumerations)
        *enumerations = e.enumerations;
    if (identifications)
        *identifications = e.identifications;
}
