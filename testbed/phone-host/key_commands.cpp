#include "key_commands.h"

#include <algorithm>

#include "handset_words.h"
#include "output.h"
#include "platform/clock.h"

namespace {

// Long enough for the plug-in's 50 ms polling to see the key down.
const unsigned kPressHoldMs = 150;
const size_t kMaxReportBytes = 16;

// The press or chord whose release is on its way: both handsets send their
// reports in order, so a report sent before it would wait behind it, and the
// release would let go of what was held since.
uint16_t pressedCode = 0;
double pressedUntilMs = 0;

} // namespace

void ForgetPressedKeys()
{
    pressedCode = 0;
}

bool RunKeyCommand(const std::vector<std::string>& words, uint16_t& keysDown)
{
    const std::string& name = words[0];
    if (name != "release" && name != "report" && name != "short" && name != "press" && name != "hold" &&
        name != "chord")
        return false;
    const double now = PlatformClockMs();
    if (pressedCode && now < pressedUntilMs) {
        SayError("%s: key 0x%04X is pressed for %.0f ms more; wait until it is let go", name.c_str(), pressedCode,
                 pressedUntilMs - now);
        return true;
    }
    pressedCode = 0;
    if (name == "release") {
        uint16_t code = 0xFFFF;
        std::string error;
        if (words.size() > 1 && !ParseKey(words[1], code, error)) {
            SayError("release: %s", error.c_str());
            return true;
        }
        // A key that is not down cannot be let go: the handset sends nothing.
        if ((keysDown & code) == 0) {
            if (words.size() > 1)
                Say("handset key 0x%04X is not down; nothing sent", code);
            else
                Say("handset: no key is down; nothing sent");
            return true;
        }
        keysDown = uint16_t(keysDown & ~code);
        if (words.size() > 1)
            Say("handset key 0x%04X released, keys down 0x%04X", code, keysDown);
        else
            Say("handset keys released");
        SendHandsetKeys(keysDown, 0);
        return true;
    }
    if (name == "report" || name == "short") {
        std::vector<uint8_t> data;
        if (name == "short") {
            unsigned n = 2;
            if (words.size() > 1 && !ParseCount(words[1], 0, 3, n)) {
                SayError("short: '%s' is not a length of 0 to 3 bytes", words[1].c_str());
                return true;
            }
            data.assign(n, 0);
        } else {
            for (size_t i = 1; i < words.size(); ++i) {
                uint8_t byte = 0;
                if (!ParseHexByte(words[i], byte)) {
                    SayError("report: '%s' is not a hex byte like 01", words[i].c_str());
                    return true;
                }
                data.push_back(byte);
            }
            if (data.size() > kMaxReportBytes) {
                SayError("report: at most %u bytes", static_cast<unsigned>(kMaxReportBytes));
                return true;
            }
        }
        std::vector<uint8_t> report(data.size() + 1, 0); // report ID 0, then the data
        std::copy(data.begin(), data.end(), report.begin() + 1);
        Say("handset input report sent: %u data byte%s%s%s", static_cast<unsigned>(data.size()),
            data.size() == 1 ? "" : "s", data.empty() ? "" : ", ", HexBytes(data).c_str());
        SendHandsetReport(report);
        return true;
    }

    // press, hold, chord: every word after the first is a key.
    uint16_t code = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        uint16_t one = 0;
        std::string error;
        if (!ParseKey(words[i], one, error)) {
            SayError("%s: %s", name.c_str(), error.c_str());
            return true;
        }
        code = uint16_t(code | one);
        if (name == "press")
            break; // the second word is the time
    }
    if (name == "hold") {
        if ((keysDown | code) == keysDown) {
            Say("handset key 0x%04X is down already; nothing sent", code);
            return true;
        }
        keysDown = uint16_t(keysDown | code);
        Say("handset key 0x%04X held, keys down 0x%04X", code, keysDown);
        SendHandsetKeys(keysDown, 0);
        return true;
    }
    unsigned holdMs = kPressHoldMs;
    if (name == "press" && words.size() > 2 && !ParseCount(words[2], 1, 600000, holdMs)) {
        SayError("press: '%s' is not a time in ms from 1 up", words[2].c_str());
        return true;
    }
    // On top of whatever is held, then back to it.
    Say("handset key%s 0x%04X pressed for %u ms", name == "chord" ? "s" : "", code, holdMs);
    SendHandsetKeys(uint16_t(keysDown | code), 0);
    SendHandsetKeys(keysDown, holdMs);
    pressedCode = code;
    pressedUntilMs = now + holdMs;
    return true;
}
