// The handset of the Win32 build: the handset emulator of the test bench
// (simhandset/win32). It is there when the plug-in runs beside the bench's
// setupapi.dll and hid.dll, which load handset_emulator.dll into this process;
// the harness finds it by name, so it links nothing of the bench.
#include "simulation.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "handset_words.h"
#include "key_commands.h"
#include "output.h"
#include "simhandset/win32/handset_emulator.h"

namespace {


struct Emulator {
    decltype(&HandsetEmuPlug) plug;
    decltype(&HandsetEmuUnplug) unplug;
    decltype(&HandsetEmuPlugged) plugged;
    decltype(&HandsetEmuSendInput) send;
    decltype(&HandsetEmuSendKeys) sendKeys;
    decltype(&HandsetEmuStall) stall;
    decltype(&HandsetEmuFaultAfterRecords) faultAfter;
    decltype(&HandsetEmuGetState) state;
    decltype(&HandsetEmuGetPipeStats) pipeStats;
};

uint16_t keysDown = 0; // left down by hold
bool writeFault = false;

template <class T>
bool Find(HMODULE module, const char* name, T& function)
{
    function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

// Null when the plug-in did not bring the emulator in.
const Emulator* Emu()
{
    static Emulator emulator;
    static bool found = false;
    if (found)
        return &emulator;
    HMODULE module = nullptr;
    // Counted: the harness may unload the plug-in and its doubles first.
    if (!GetModuleHandleExA(0, "handset_emulator.dll", &module))
        return nullptr;
    found = Find(module, "HandsetEmuPlug", emulator.plug) && Find(module, "HandsetEmuUnplug", emulator.unplug) &&
            Find(module, "HandsetEmuPlugged", emulator.plugged) && Find(module, "HandsetEmuSendInput", emulator.send) &&
            Find(module, "HandsetEmuSendKeys", emulator.sendKeys) &&
            Find(module, "HandsetEmuStall", emulator.stall) &&
            Find(module, "HandsetEmuFaultAfterRecords", emulator.faultAfter) &&
            Find(module, "HandsetEmuGetState", emulator.state) &&
            Find(module, "HandsetEmuGetPipeStats", emulator.pipeStats);
    if (!found)
        FreeLibrary(module);
    return found ? &emulator : nullptr;
}

void Describe(const Emulator& emu)
{
    HandsetEmuState state;
    emu.state(&state);
    std::string shown = "blank";
    if (state.displayUpdates > 0)
        shown = state.clockMode ? std::string("clock ") + state.display : "\"" + Printable(state.display) + "\"";
    char held[32] = "";
    if (keysDown)
        snprintf(held, sizeof held, ", keys down 0x%04X", keysDown);
    HandsetEmuPipeStats pipes;
    emu.pipeStats(HANDSET_EMU_HANDSET, &pipes);
    Say("handset %s, display %s, ringing indicator %s, ringer %s, ring type %d%s%s",
        state.plugged ? "plugged in" : "unplugged", shown.c_str(), state.ringingIndicator ? "on" : "off",
        state.ringerOn ? "on" : "off", state.ringType, held, state.plugged && pipes.connectedNow == 0 ? ", not open" : "");
}

// A write fault holds the write back: the plug-in's bounded wait gives up and
// it closes the handset. Reads have no fault of their own on the pipes.
void Fault(const Emulator& emu, const std::vector<std::string>& words)
{
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "write" && words.size() == 3) {
        unsigned n = 0;
        if (!ParseCount(words[2], 1, 1000000, n)) {
            SayError("fault write: '%s' is not a count of writes from 1 up", words[2].c_str());
            return;
        }
        Say("fault set: output write %u from now is held back until the plug-in gives up; fault clear lets writes "
            "through again",
            n);
        if (n == 1)
            emu.stall(1);
        else
            emu.faultAfter(int(n) - 1, HANDSET_EMU_FAULT_STALL);
        writeFault = true;
    } else if (what == "clear" && words.size() == 2) {
        Say("fault cleared: writes work");
        emu.faultAfter(0, 0);
        emu.stall(0);
        writeFault = false;
    } else if (what == "read" && words.size() == 2) {
        SayError("fault read: not available on the emulated handset (unplug breaks reads and writes)");
    } else {
        SayError("usage: fault write N | fault clear");
    }
}

// Each command says what it does before it does it: the plug-in may answer
// at once from its own thread.
void Run(const Emulator& emu, const std::vector<std::string>& words)
{
    const std::string& name = words[0];
    if (name == "display") {
        Describe(emu);
        return;
    }
    if (name == "plug") {
        if (emu.plugged()) {
            SayError("plug: the handset is already plugged in");
            return;
        }
        Say("handset plugged in");
        emu.plug();
        return;
    }
    if (!emu.plugged()) {
        SayError("%s: the handset is not plugged in", name.c_str());
        return;
    }
    if (name == "unplug") {
        Say("handset unplugged%s", writeFault ? " (its write fault goes with it)" : "");
        emu.faultAfter(0, 0);
        emu.stall(0);
        emu.unplug();
        keysDown = 0;
        writeFault = false;
        return;
    }
    if (name == "fault") {
        Fault(emu, words);
        return;
    }
    RunKeyCommand(words, keysDown);
}

} // namespace

// Called by the key commands, once RunHandsetCommand has found the emulator.
void SendHandsetKeys(uint16_t pattern, unsigned delayMs)
{
    Emu()->sendKeys(pattern, delayMs);
}

void SendHandsetReport(const std::vector<uint8_t>& report)
{
    Emu()->send(report.data(), int(report.size()), nullptr);
}

bool StartVirtualClock(std::string& error)
{
    error = "--virtual-clock is only available in the native build";
    return false;
}

void StopVirtualClock() {}

void RunHandsetCommand(const std::vector<std::string>& words)
{
    const Emulator* emu = Emu();
    if (!emu) {
        SayError("%s: no handset here: the emulated handset comes with the test bench (run phone-host.exe from "
                 "build/win32/e2e, with Wine preferring that folder's setupapi.dll and hid.dll)",
                 words[0].c_str());
        return;
    }
    Run(*emu, words);
}

// The plug-in's message boxes are real windows here.
void ReportMessageBoxes() {}

void DropHandset()
{
    if (const Emulator* emu = Emu())
        emu->unplug();
}

// Added with the handset watch of the native build: no simulated handset to
// watch here. A replacement of this file keeps these three.
void StartHandsetWatch(bool) {}

void StopHandsetWatch() {}

void ReportHandsetChanges() {}
