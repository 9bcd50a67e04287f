// The handset emulator: the other end of the unmodified plug-in DLL under
// Wine (or Windows), on the Win32 calls the plug-in really makes.
//
// How the pieces meet. The test rig folder holds the test program,
// handset_emulator.dll and our setupapi.dll and hid.dll; the plug-in DLL is
// loaded from anywhere, and the loader takes its setupapi.dll and hid.dll
// from the program's folder (with Wine told to prefer them to its own). The
// doubles import this DLL, so there is one emulator per process, shared by
// the doubles and the test program:
// - setupapi.dll lists the interfaces from HandsetEmuListInterfaces;
// - every interface path is a named pipe "\\.\pipe\voip1511-emu-PID-N". The
//   plug-in's CreateFileA calls open it; nothing of the file I/O is faked.
//   A refusing interface's pipe is never created, so its path does not open;
// - hid.dll maps a handle back to its pipe with GetFileInformationByHandleEx
//   (FileNameInfo) and answers HidD_GetAttributes and the strings from
//   HandsetEmuIdentify.
//
// The pipes. The handset keeps a few listening instances (the plug-in opens
// the path three times: read-write for identity, write-only and read-only
// overlapped), and a fresh one for every instance a client takes. Message
// mode: each output report arrives as one message. The instances' inbound
// buffer is 0, so a write of the plug-in completes when the emulator reads
// it, as a HID write completes when the device has taken the report.
//
// One server thread owns every pipe handle and all I/O on them; the other
// threads hand it commands and wait for them.
#include "testbed/pipe/handset_emulator.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

namespace {

const int kListening = 4; // more than the three opens of one Open
const DWORD kMessageRoom = 64;
const uint16_t kHandsetVendorId = 0x0471;
const uint16_t kHandsetProductId = 0x2013;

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
    bool opens = true;
    bool present = false;
    std::vector<Instance*> instances;
    HandsetEmuPipeStats stats = {};
};

struct Command {
    enum Kind { kPlug, kAddRefusing };
    Kind kind = kPlug;
    int result = 0;
    HANDLE done = nullptr;
};

struct Emulator {
    CRITICAL_SECTION lock;
    HANDLE wake = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    int nextPipeNumber = 0;
    HandsetEmuIdentity identity = {};

    // Guarded by lock: read by the doubles and the tests.
    std::vector<Interface*> interfaces; // enumeration order, the handset last
    Interface* handset = nullptr;
    std::deque<Command*> commands;
    std::vector<HandsetEmuRecord> records;
    int enumerations = 0;
    int identifications = 0;
};

Emulator& Emu()
{
    static Emulator* emulator = [] {
        Emulator* e = new Emulator();
        InitializeCriticalSection(&e->lock);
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

Interface* NewInterface(bool opens)
{
    Emulator& e = Emu();
    char name[64];
    snprintf(name, sizeof name, "voip1511-emu-%lu-%d", GetCurrentProcessId(), e.nextPipeNumber++);
    Interface* i = new Interface();
    i->path = std::string("\\\\.\\pipe\\") + name;
    i->fileName = L"\\";
    for (const char* c = name; *c; ++c)
        i->fileName.push_back(wchar_t(*c));
    i->opens = opens;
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

// Only the handset's pipes open, so every record is the handset's.
void OnRecord(const uint8_t* bytes, DWORD size)
{
    HandsetEmuRecord record = {};
    record.size = int(size);
    memcpy(record.bytes, bytes, size < sizeof record.bytes ? size : sizeof record.bytes);
    Locked guard;
    Emu().records.push_back(record);
}

// A read that ended, or a connect. False when the instance is gone.
bool Complete(Interface* i, Instance* in)
{
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(in->pipe, &in->overlapped, &n, FALSE);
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
        OnRecord(in->buffer, n);
        return true;
    }
    in->connected = false; // the client closed its handle: the instance goes
    return false;
}

// False when the client has gone.
bool PostRead(Instance* in)
{
    BOOL ok = ReadFile(in->pipe, in->buffer, sizeof in->buffer, nullptr, &in->overlapped);
    DWORD error = ok ? 0 : GetLastError();
    // Completed at once or not, the event tells: the loop collects it.
    if (ok || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) {
        in->pending = true;
        return true;
    }
    return false;
}

bool Listen(Interface* i)
{
    Instance* in = new Instance();
    // Inbound buffer 0: a write completes only when the emulator reads it.
    in->pipe = CreateNamedPipeA(i->path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0,
                                0, nullptr);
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
            alive = Complete(i, in);
        if (alive && in->connected && !in->pending)
            alive = PostRead(in);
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
    for (Instance* in : i->instances)
        if (in->connected)
            ++connected;
    i->stats.connectedNow = connected;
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

void RunCommand(Command* c)
{
    Emulator& e = Emu();
    switch (c->kind) {
    case Command::kPlug: {
        {
            Locked guard;
            e.handset->present = true;
        }
        Service(e.handset);
        break;
    }
    case Command::kAddRefusing: {
        Interface* i = NewInterface(false);
        i->present = true;
        Locked guard;
        e.interfaces.insert(e.interfaces.end() - 1, i);
        c->result = int(e.interfaces.size()) - 2;
        break;
    }
    }
}

void RunQueued()
{
    Emulator& e = Emu();
    for (;;) {
        Command* c = nullptr;
        {
            Locked guard;
            if (e.commands.empty())
                return;
            c = e.commands.front();
            e.commands.pop_front();
        }
        RunCommand(c);
        SetEvent(c->done);
    }
}

DWORD WINAPI ServerThread(void*)
{
    Emulator& e = Emu();
    for (;;) {
        RunQueued();
        ServiceAll();
        std::vector<HANDLE> handles(1, e.wake);
        {
            Locked guard;
            for (Interface* i : e.interfaces)
                for (Instance* in : i->instances)
                    if (in->pending && handles.size() < MAXIMUM_WAIT_OBJECTS)
                        handles.push_back(in->event);
        }
        WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
    }
}

void EnsureStarted()
{
    Emulator& e = Emu();
    Locked guard;
    if (e.thread)
        return;
    e.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    e.identity.vendorId = kHandsetVendorId;
    e.identity.productId = kHandsetProductId;
    e.identity.versionNumber = 0x0100;
    wcscpy(e.identity.manufacturer, L"Philips");
    wcscpy(e.identity.product, L"VOIP1511 handset (emulated)");
    e.handset = NewInterface(true);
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
    c.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        Locked guard;
        e.commands.push_back(&c);
    }
    SetEvent(e.wake);
    WaitForSingleObject(c.done, INFINITE);
    CloseHandle(c.done);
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
    if (!e.handset->present || !fileName || _wcsicmp(e.handset->fileName.c_str(), fileName) != 0)
        return 0;
    *identity = e.identity;
    return 1;
}

HANDSET_EMU_API int HandsetEmuAddRefusing(void)
{
    Command c;
    c.kind = Command::kAddRefusing;
    Run(c);
    return c.result;
}

HANDSET_EMU_API void HandsetEmuPlug(void)
{
    Command c;
    c.kind = Command::kPlug;
    Run(c);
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
    // Refusing interfaces sit before the handset, in the order they were added.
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
