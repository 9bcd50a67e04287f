/*
 * Carries out the handset commands on a simulated handset, and owns that handset and the virtual
 * clock. RunHandsetCommand checks the word count, gets the handset from Handset(), which creates
 * it on first use, and reports the result through Say or SayError. Keys pass through ParseKey,
 * which turns a key number or hex text into the raw code that is sent. Message boxes are read from
 * the simulated system's list, with a count of those already printed.
 */
#include "simulation.h"

#include <stdlib.h>

#include <memory>

#include "output.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_system.h"
#include "simhandset/sim_handset.h"

namespace {

// Long enough for the plug-in's 50 ms polling to see the key down.
const uint64_t kPressHoldMs = 150;

std::unique_ptr<sim::VirtualClock> virtualClock;
std::unique_ptr<SimHandset> handset;
// Index of the first message box not yet printed.
size_t messageBoxesSeen = 0;

SimHandset& Handset()
{
    if (!handset)
        handset.reset(new SimHandset());
    return *handset;
}

// A host key number 0..20, or a raw code written in hex (0x0100).
bool ParseKey(const std::string& text, uint16_t& rawCode, std::string& error)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // A bare "0x" fails the size test and goes on to the decimal branch, which rejects it at the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned long code = strtoul(begin + 2, &end, 16);
        // Trailing characters as in 0x12G, no digits at all, and values such as 0x10000 that the
        // cast to 16 bits would cut are refused.
        if (*end != '\0' || end == begin + 2 || code > 0xFFFF) {
            error = "bad raw key code '" + text + "' (0x0000..0xFFFF)";
            return false;
        }
        rawCode = static_cast<uint16_t>(code);
        return true;
    }
    long key = strtol(begin, &end, 10);
    // strtol gives 0 for an empty string with end at the terminator, so without the empty test it
    // would pass as key 0.
    if (text.empty() || *end != '\0' || key < 0 || key > 20) {
        error = "bad key '" + text + "' (a key number 0..20 or a raw code like 0x0100)";
        return false;
    }
    rawCode = HandsetModel::RawCodeForKey(static_cast<int>(key));
    // 0 marks a key without a code; sent on, it would act as a release, which is also code 0.
    if (rawCode == 0) {
        error = "key " + text + " has no raw code on this handset";
        return false;
    }
    return true;
}

} // namespace

// The error text is left alone, since this build always has a virtual clock.
bool StartVirtualClock(std::string&)
{
    virtualClock.reset(new sim::VirtualClock());
    return true;
}

void StopVirtualClock()
{
    virtualClock.reset();
}

// The order of the checks matters: plug and display come before the test for a plugged handset
// because they also work without one. words must hold at least the command's name.
void RunHandsetCommand(const std::vector<std::string>& words)
{
    const std::string& name = words[0];
    bool wantsKey = name == "press" || name == "hold";
    size_t arguments = wantsKey ? 1 : 0;
    if (words.size() != arguments + 1) {
        SayError(wantsKey ? "%s: takes one KEY (0..20 or a raw code like 0x0100)" : "%s: takes no arguments",
                 name.c_str());
        return;
    }
    SimHandset& phone = Handset();
    if (name == "plug") {
        if (phone.Plugged()) {
            SayError("plug: the handset is already plugged in");
            return;
        }
        phone.Plug();
        Say("handset plugged in (interface %d)", phone.Interface());
        return;
    }
    if (name == "display") {
        // A local copy, so all parts of the line come from one state of the model.
        HandsetModel model = phone.Model();
        Say("handset %s, display \"%s\"%s, ringing indicator %s, ringer %s, ring type %d",
            phone.Plugged() ? "plugged in" : "unplugged", Printable(model.Display().c_str()).c_str(),
            model.ClockMode() ? " (clock)" : "", model.RingingIndicator() ? "on" : "off",
            model.RingerOn() ? "on" : "off", model.RingType());
        return;
    }
    if (!phone.Plugged()) {
        SayError("%s: the handset is not plugged in", name.c_str());
        return;
    }
    if (name == "unplug") {
        phone.Unplug();
        Say("handset unplugged");
        return;
    }
    if (name == "release") {
        phone.SendKeys(0);
        Say("keys released");
        return;
    }
    uint16_t code = 0;
    std::string error;
    if (!ParseKey(words[1], code, error)) {
        SayError("%s: %s", name.c_str(), error.c_str());
        return;
    }
    if (name == "press") {
        // Tap gets the hold time along with the code, while hold below sends just the code and
        // leaves the key down for a later command to change.
        phone.Tap(code, kPressHoldMs);
        Say("handset key 0x%04X pressed for %u ms", code, static_cast<unsigned>(kPressHoldMs));
    } else {
        phone.SendKeys(code);
        Say("handset key 0x%04X held", code);
    }
}

void ReportMessageBoxes()
{
    std::vector<sim::MessageBoxCall> calls = sim::MessageBoxCalls();
    for (size_t i = messageBoxesSeen; i < calls.size(); ++i)
        Say("message box \"%s\": %s", Printable(calls[i].caption.c_str()).c_str(),
            Printable(calls[i].text.c_str()).c_str());
    // Moves past everything printed, so a call with no new boxes prints nothing.
    messageBoxesSeen = calls.size();
}

void DropHandset()
{
    // A handset command after this would create a new handset through Handset().
    handset.reset();
}
