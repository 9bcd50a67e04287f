/*
 * Backs the same handset commands with the virtual handset driver, through the calls of
 * virtual_handset.h. No state is kept here: plugging, display, write holds and open counts are
 * asked of the driver each time. Commands that cannot work under Wine are turned down with a
 * reason.
 */
#include "handset_double.h"

#include "key_commands.h"
#include "output.h"
#include "testbed/driver/virtual_handset.h"

const char* const kDoubleClearedNote = " (a held write goes through now)";
const char* const kDoubleFaultUsage = "usage: fault write N | fault clear";
const bool kDoubleWriteFaultSpends = false;

bool DoublePlugged()
{
    return VirtualHandsetPlugged();
}

void PlugDouble()
{
    // Said before the attempt, so after a failure the transcript holds both this line and the
    // error.
    Say("handset plugged in");
    std::string error;
    if (!VirtualHandsetPlug(&error))
        SayError("plug: %s (is the virtual handset driver installed in this prefix? ./run does it)", error.c_str());
}

void UnplugDouble()
{
    VirtualHandsetUnplug();
    VirtualHandsetClearWriteFault();
}

void DropDouble()
{
    if (VirtualHandsetPlugged())
        VirtualHandsetUnplug();
    // Outside the test, so that a hold is lifted even when the handset is already unplugged.
    VirtualHandsetClearWriteFault();
}

HandsetView LookAtDouble()
{
    VirtualNodeStats stats = VirtualHandsetStats();
    HandsetView view;
    view.handset = VirtualHandsetGetState();
    // Wine's own input handling keeps one open of every HID device: the
    // plug-in opens three.
    view.open = view.handset.plugged && stats.opens - stats.closes >= 3;
    return view;
}

// Reads words[0] unchecked, so words must not be empty.
bool DoubleRefuses(const std::vector<std::string>& words)
{
    if (words[0] == "short") {
        SayError("short: Wine's HID class driver drops input reports shorter than the handset's, so none can "
                 "reach the plug-in here");
        return true;
    }
    // Five words are the command and its 4 data bytes, as in "report 00 01 00 00".
    if (words[0] == "report" && words.size() != 5) {
        SayError("report: the handset's input reports have 4 data bytes here; the HID class driver passes no "
                 "other length");
        return true;
    }
    return false;
}

void FailDoubleWrite(unsigned n)
{
    Say("fault set: output write %u from now is held back; the plug-in gives up on it after its bound, but "
        "Wine cannot cancel it: fault clear ends it",
        n);
    // The driver takes the number of writes that still go through: n = 3 lets two pass and holds
    // the third. n must be at least 1, since 0 would wrap round to the largest unsigned.
    VirtualHandsetHoldWrites(n - 1);
}

void FailDoubleRead()
{
    SayError("fault read: not available on the virtual handset (unplug breaks reads and writes)");
}

void ClearDoubleWriteFault()
{
    VirtualHandsetClearWriteFault();
}

void SendHandsetKeys(uint16_t pattern, unsigned delayMs)
{
    VirtualHandsetSendKeys(pattern, delayMs);
}

void SendHandsetReport(const std::vector<uint8_t>& report)
{
    VirtualHandsetSendInput(report);
}
