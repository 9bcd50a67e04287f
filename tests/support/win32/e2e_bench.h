// The end-to-end test bench: the plug-in DLL (bench_host.h) plays against
// the virtual handset driver through the system's own setupapi.dll, hid.dll
// and HID class driver. Log lines and key events are stamped on the
// performance counter, as the driver stamps the output reports, so they
// compare directly with the records.
#pragma once

#include "tests/support/win32/bench_host.h"

#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "simhandset/driver/virtual_handset.h"

typedef VirtualRecord Record; // the record, report ID dropped by the class driver

// Records in the notation of the docs: "50 97 41 4C".
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// Input report of the handset: report ID 0, then bytes 0 to 3.
inline std::vector<uint8_t> KeyReport(uint16_t code, uint8_t byte0 = 0, uint8_t byte3 = 0)
{
    return {0x00, byte0, uint8_t(code >> 8), uint8_t(code & 0xFF), byte3};
}

// The driver's clock.
inline double NowMs()
{
    return VirtualHandsetNowMs();
}

// Waits until the clock reads atMs; the last stretch spins.
inline void SleepUntil(double atMs)
{
    for (;;) {
        double left = atMs - NowMs();
        if (left <= 0)
            return;
        if (left > 3)
            Sleep(DWORD(left - 2));
        else
            Sleep(0);
    }
}

inline int RecordCount()
{
    return VirtualHandsetRecordCount();
}

inline Record GetRecord(int index)
{
    return VirtualHandsetRecord(index);
}

// Plugs the handset in: its device node comes up and its interface is listed.
inline bool PlugHandset()
{
    std::string error;
    return CHECK(VirtualHandsetPlug(&error), "the handset is plugged in%s%s", error.empty() ? "" : ": ", error.c_str());
}

inline bool IsLeadIn(const Record& r)
{
    return r.bytes == Bytes({0x10, 0x00, 0x00, 0x30});
}

inline bool IsClosing(const Record& r)
{
    return r.bytes == Bytes({0x50, 0x9E, 0x00, 0x04});
}

// The index of the first record at or after from that matches, or -1 after timeoutMs.
template <class Match> int WaitRecord(int from, Match match, double timeoutMs)
{
    int found = -1;
    WaitFor(
        [&] {
            for (int i = from; i < RecordCount(); ++i) {
                if (match(GetRecord(i))) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

inline int WaitClosing(int from, double timeoutMs)
{
    return WaitRecord(from, IsClosing, timeoutMs);
}

inline VirtualHandsetState HandsetState()
{
    return VirtualHandsetGetState();
}

// Opens of the handset's HID interface not yet closed, by any process.
inline int HandsetOpenNow()
{
    VirtualNodeStats s = VirtualHandsetStats();
    return s.opens - s.closes;
}

inline std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// The plug-in's setupapi.dll and hid.dll are the system's.
inline bool BenchDllsInUse()
{
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, sizeof system);
    std::string systemFolder = Lower(std::string(system, n)) + "\\";
    bool all = true;
    for (const char* name : {"setupapi.dll", "hid.dll"}) {
        char path[MAX_PATH] = "";
        HMODULE loaded = GetModuleHandleA(name);
        if (loaded)
            GetModuleFileNameA(loaded, path, sizeof path);
        all &= CHECK(loaded && Lower(path) == systemFolder + name, "the plug-in's %s is the system's: %s", name, path);
    }
    return all;
}

// The next program starts with no node of ours.
inline void BenchCleanUp()
{
    VirtualHandsetUnplug();
    VirtualHandsetRemoveDecoys();
}
