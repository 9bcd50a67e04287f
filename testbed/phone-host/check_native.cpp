// The check's system in the native build: the simulated HID bus. --sim-bus
// lays it out (the simulated handset and other interfaces, in order),
// --sim-press is the user pressing keys during the key test. "faulty" is
// the handset with its first output write failing.
#include "check_platform.h"

#include <stdio.h>

#include "command_line.h"
#include "host_os.h"
#include "platform/hid.h"
#include "simulation.h"
#include "testbed/sim/sim_hid.h"

namespace {

// Counted in bytes: ReadString gets 256 sixteen-bit units out of it and gives the last one to the
// terminator, so at most 255 units of a string come through.
const size_t kStringBytes = 512;
const unsigned kPressEveryMs = 600;

// Encodes each 16-bit unit by itself and stops at the first zero, so the text must be terminated.
// 0x41 stays one byte, 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
std::string Utf8(const uint16_t* text)
{
    std::string out;
    for (; *text; ++text) {
        unsigned c = *text;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ReadString(HidHandle device, bool (*get)(HidHandle, uint16_t*, size_t))
{
    uint16_t text[kStringBytes / 2] = {};
    if (!get(device, text, sizeof text))
        return "";
    // Should the getter fill the whole buffer without a terminator, Utf8 would run past the array;
    // this zero stops it at the cost of the last unit.
    text[kStringBytes / 2 - 1] = 0;
    return Utf8(text);
}

// Interfaces besides the handset, as a Windows machine lists them: another
// device that opens, one the system keeps for itself (a keyboard), and one
// with the handset's IDs that another program holds.
bool AddInterface(const std::string& kind, int number)
{
    sim::InterfaceSpec spec;
    // The number keeps paths distinct when a kind is repeated: "other,other" gives #sim-other1 and
    // #sim-other2. The count runs across kinds, so "other,held" ends in #sim-held2.
    std::string serial = "#sim-" + kind + std::to_string(number) + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    if (kind == "other") {
        spec.path = "\\\\?\\hid#vid_1d50&pid_6018" + serial;
        spec.vendorId = 0x1D50;
        spec.productId = 0x6018;
        spec.manufacturer = u"Other maker";
        spec.product = u"USB headset buttons";
    } else if (kind == "keyboard") {
        spec.path = "\\\\?\\hid#vid_04d9&pid_1503&mi_00" + serial;
        spec.vendorId = 0x04D9;
        spec.productId = 0x1503;
        spec.opensReadWrite = spec.opensRead = spec.opensWrite = false;
    } else if (kind == "held") {
        spec.path = "\\\\?\\hid#vid_0471&pid_2013" + serial;
        spec.vendorId = 0x0471;
        spec.productId = 0x2013;
        spec.opensReadWrite = spec.opensRead = spec.opensWrite = false;
    } else {
        return false;
    }
    sim::AddInterface(spec);
    return true;
}

} // namespace

bool PrepareCheckSystem(const CheckOptions& options, std::string& error)
{
    // The default handset stands in only when the option is absent. An empty --sim-bus is a layout
    // of its own and adds nothing to the bus.
    std::string layout = options.simBusGiven ? options.simBus : "handset";
    std::string word;
    int number = 0;
    // Goes one step past the last character, so that the end of the text closes a word just as a
    // comma does. Without it the last word would be lost.
    for (size_t i = 0; i <= layout.size(); ++i) {
        if (i < layout.size() && layout[i] != ',') {
            word += layout[i];
            continue;
        }
        if (word == "handset" || word == "faulty") {
            RunHandsetCommand({"plug"});
            if (word == "faulty")
                RunHandsetCommand({"fault", "write", "1"});
        } else if (!word.empty() && !AddInterface(word, ++number)) {
            // Words before the bad one have already taken effect by now; returning false does not
            // undo them.
            error = "--sim-bus: '" + word + "' is none of handset, faulty, other, keyboard, held";
            return false;
        }
        word.clear();
    }
    return true;
}

void CheckKeyTestStarted(const CheckOptions& options)
{
    // The wait comes before each press, so the first key follows after 600 ms and the second about
    // 600 ms later. The call returns only when the last key has been pressed.
    for (const std::string& key : options.simPresses) {
        ClockSleepMs(kPressEveryMs);
        RunHandsetCommand({"press", key});
    }
}

bool ListHidInterfaces(std::vector<HidInterfaceInfo>& interfaces, std::string& error)
{
    HidInterfaceClass cls;
    PlatformHidGetClass(&cls);
    HidInterfaceSet* set = PlatformHidEnumerate(cls);
    if (!set) {
        error = "the simulated bus gives no list";
        return false;
    }
    for (unsigned index = 0; PlatformHidHasInterface(set, index); ++index) {
        HidInterfaceInfo info;
        const char* path = PlatformHidInterfacePath(set, index);
        info.path = path ? path : "(no path)";
        // An interface without a path takes the same branch as a refused open, so it still appears
        // in the list at its place in the order.
        HidHandle device = path ? PlatformHidOpen(path, HID_ACCESS_READ_WRITE) : HID_INVALID_HANDLE;
        if (device == HID_INVALID_HANDLE) {
            info.openError = "refused by the simulated bus";
        } else {
            info.opens = true;
            // IDs and strings are read only through the open handle. A refused interface keeps
            // idsKnown false, and its zero IDs mean nothing.
            info.idsKnown = PlatformHidGetIds(device, &info.vendorId, &info.productId);
            info.manufacturer = ReadString(device, PlatformHidGetManufacturer);
            info.product = ReadString(device, PlatformHidGetProduct);
            PlatformHidClose(device);
        }
        interfaces.push_back(info);
    }
    PlatformHidEndEnumerate(set);
    return true;
}
