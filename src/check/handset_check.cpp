/*
 * Drives the plug-in as a softphone would and turns what happens into one result line and an exit
 * code. RunHandsetCheck lists the HID interfaces, loads the DLL and passes both to Check, which
 * connects and, once the handset is open, runs LiveTest. Findings travel two ways: as the returned
 * Verdict, and through the shared parts that SayParts prints before the result. A stop by the user
 * is looked at before any failure is blamed on the plug-in or the handset. Whatever the outcome,
 * LiveTest ends with the ringer off and the call cleared, and Check then disconnects.
 */
#include "check/handset_check.h"
#include "platform/clock.h"

#include <stdio.h>

#include <vector>

#include "check/exit_codes.h"
#include "check/hid_list.h"
#include "check/key_names.h"
#include "check/loaded_dll.h"
#include "check/text_out.h"
#include "handset/handset_identity.h"

namespace {

// The plug-in looks for the handset at once on Connect, then about every 5 s.
const unsigned kOpenWaitMs = 3000;
// Longer than the interval of about 5 s between looks, so that the next look falls within the wait
// with some 2 s to spare.
const unsigned kNextLookWaitMs = 7000;
const unsigned kRingMs = 1500;
// A fixed time for runs without a console, where nobody can press Enter to end the key test.
const unsigned kKeyTestMs = 5000;
// With a person at the console: the question's time-out, and the key test
// until Enter, at most this long.
const unsigned kAskMs = 15000;
const unsigned kLiveKeysMs = 60000;
// Past the plug-in's next display refresh and its pacing.
const unsigned kSettleMs = 500;
// Sent to the display and quoted in the messages, so that the user compares the handset with the
// same word.
const char kCheckWord[] = "CHECK";

// The code is an ExitCode. The text continues a line that begins "Result: OK: " or "Result:
// FAILED: ", hence no capital at its start and no full stop.
struct Verdict {
    int code;
    std::string text;
};

// What each part of the check came to: the summary before the result.
struct Parts {
    // The initial words stand for stages that were never reached. Check fills in the first two and
    // LiveTest the other three.
    std::string found = "no", opened = "not tried", display = "not tried", ringer = "not tried", keys = "not tried";
};
Parts parts;

void SayParts()
{
    Say("Summary:");
    Say("  handset found:   %s", parts.found.c_str());
    Say("  opened:          %s", parts.opened.c_str());
    Say("  display written: %s", parts.display.c_str());
    Say("  ringer:          %s", parts.ringer.c_str());
    Say("  keys:            %s", parts.keys.c_str());
}

// Numbers the interfaces from 1, and later messages use the same numbers, so the order of the
// vector must not change between them.
void ListInterfaces(const std::vector<HidInterfaceInfo>& interfaces)
{
    Say("HID interfaces Windows lists: %u", unsigned(interfaces.size()));
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const HidInterfaceInfo& info = interfaces[i];
        // Stays as it is when the IDs could not be learned; otherwise snprintf overwrites it.
        char ids[64] = "IDs unknown";
        if (info.idsKnown)
            snprintf(ids, sizeof ids, "vendor %04X product %04X%s", info.vendorId, info.productId,
                     info.idsFromPath ? " (from its path)" : "");
        Say("  %u. %s%s", unsigned(i + 1), ids, HasHandsetIds(info) ? "  <- the handset's IDs" : "");
        if (ShowDetails())
            Say("     path: %s", info.path.c_str());
        if (!info.manufacturer.empty() || !info.product.empty())
            Say("     manufacturer \"%s\", product \"%s\"", info.manufacturer.c_str(), info.product.c_str());
        if (info.opens)
            Say("     opens for reading and writing");
        else
            Say("     cannot be opened for reading and writing: %s", info.openError.c_str());
    }
}

// Explains the case where no interface with the handset's IDs opens. The strongest evidence comes
// first: a handset that is listed but refuses to open, then interfaces with unknown IDs, then
// plain absence.
Verdict WhyNotFound(const std::vector<HidInterfaceInfo>& interfaces)
{
    for (size_t i = 0; i < interfaces.size(); ++i) {
        if (HasHandsetIds(interfaces[i]) && !interfaces[i].opens)
            return {kExitCannotOpen, "the handset is there (interface " + std::to_string(i + 1) +
                                         ") but cannot be opened: " + interfaces[i].openError +
                                         "; another program may hold it: close it and check again"};
    }
    int unknown = 0;
    std::string error;
    for (const HidInterfaceInfo& info : interfaces) {
        if (!info.idsKnown) {
            ++unknown;
            // With several unknown interfaces the last one's error is quoted, while the count
            // covers them all.
            error = info.openError;
        }
    }
    // Still "not found", because nothing proves that one of these is the handset; the text only
    // mentions the possibility.
    if (unknown > 0)
        return {kExitNotFound, "no interface with the handset's IDs (0471:2013) that opens; " +
                                   std::to_string(unknown) + " interface(s) could not be opened to ask their IDs (" +
                                   error + "); one of them may be the handset, held by another program"};
    return {kExitNotFound, "no interface with the handset's IDs (0471:2013): is the handset plugged in? "
                           "(see \"Device not found\" in README.txt)"};
}

// Keeps presses and releases as separate entries in their order, so one key pressed and let go
// gives two.
std::string KeysText(const std::vector<KeyEvent>& keys)
{
    // Seconds are named only without a console: with one, Enter may have ended the test at any
    // moment.
    if (keys.empty())
        return InputIsConsole() ? "no key was pressed"
                                : "no key was pressed in the " + std::to_string(kKeyTestMs / 1000) + " s";
    std::string text = "keys as the softphone gets them:";
    for (size_t i = 0; i < keys.size(); ++i)
        text += (i ? ", " : " ") + KeyName(keys[i].keyNumber) + (keys[i].pressed ? " pressed" : " released");
    return text;
}

// Needs a plug-in that has already opened the handset; Check calls it only then. It takes several
// seconds, and the outcome is read from the plug-in's news at the end, not from the calls
// themselves.
Verdict LiveTest(LoadedDll& plugin)
{
    const PluginExports& exports = plugin.Exports();
    const bool person = InputIsConsole();
    if (person)
        Say("Live test: the display shows %s, the handset rings for %.1f s, then press keys on it.", kCheckWord,
            kRingMs / 1000.0);
    else
        Say("Live test: the display shows %s, the handset rings for %.1f s, then press keys on it for %u s.",
            kCheckWord, kRingMs / 1000.0, kKeyTestMs / 1000);
    // The plug-in's first connected tick puts the ringer in the host's state,
    // off: a handset a run ended from outside left ringing is quiet before
    // the test rings it.
    Pause(kSettleMs);
    exports.SetCallState(1, kCheckWord);
    exports.Ring(1);
    Pause(kRingMs);
    exports.Ring(0);
    // Gives the ringer time to fall silent before the question is asked.
    Pause(kSettleMs);
    std::string heard;
    if (person && !StopAsked()) {
        Say("Did you hear it ring? Enter: yes, Esc: no (in %u s: not answered).", kAskMs / 1000);
        ConsoleKey answer = WaitForConsoleKey(kAskMs);
        // Ctrl+C is no answer, and ends the test here.
        if (!StopAsked()) {
            // A time-out or any other result counts as not answered. The answer only goes into the
            // summary; even a "no" does not change the verdict.
            heard = answer == ConsoleKey::kEnter ? "yes" : answer == ConsoleKey::kEscape ? "no" : "not answered";
            Say("  %s", heard.c_str());
        }
    }
    if (!StopAsked() && person)
        Say("Press keys on the handset; Enter here ends the test (at most %u s)...", kLiveKeysMs / 1000);
    else if (!StopAsked())
        Say("Press a key on the handset now (%u s)...", kKeyTestMs / 1000);
    // Drops the keys pressed before the prompt, so that the loop prints only those that follow it.
    plugin.TakeKeys();
    double end = PlatformClockMs() + (person ? kLiveKeysMs : kKeyTestMs);
    bool firstLook = true;
    // Each round waits about 20 ms, which keeps the loop from spinning and lets it notice a stop
    // quickly. Without a console, only the time limit or a stop ends it.
    while (!StopAsked() && PlatformClockMs() < end) {
        for (const KeyEvent& key : plugin.TakeKeys())
            Say("  key %s %s", KeyName(key.keyNumber).c_str(), key.pressed ? "pressed" : "released");
        if (!person) {
            Pause(20);
        } else if (WaitForConsoleKey(20, firstLook) == ConsoleKey::kEnter) {
            break;
        }
        firstLook = false;
    }
    // The ringer off and the display back to the clock, also after a stop:
    // the pause for them to reach the handset is not cut short.
    exports.Ring(0);
    exports.SetCallState(0, "");
    PauseWhole(kSettleMs);
    // Picks up keys that arrived after the loop's last look, including those during the pause.
    for (const KeyEvent& key : plugin.TakeKeys())
        Say("  key %s %s", KeyName(key.keyNumber).c_str(), key.pressed ? "pressed" : "released");

    // Read only after the pause, so that it also covers the final writes that silence the ringer
    // and restore the display.
    LoadedDllNews news = plugin.News();
    parts.display = news.writeFailed ? "no: writing failed" : "yes (" + std::string(kCheckWord) + ")";
    // On and off make two switches; fewer means that at least one did not happen.
    parts.ringer = news.ringSwitches >= 2 ? "on, then off" : "not switched as asked";
    if (!heard.empty())
        parts.ringer += "; you heard it: " + heard;
    parts.keys = StopAsked() ? "stopped before the end" : KeysText(news.keys);
    // A stop comes first, since a test broken off proves nothing about the handset.
    if (StopAsked())
        return StoppedByWindow() ? Verdict{kExitWindowClosed, "the window was closed before the end of the test"}
                                 : Verdict{kExitCtrlC, "stopped with Ctrl+C before the end of the test"};
    // A failed read or write alone does not prove that the handset was pulled out; it must also be
    // gone from the list of devices.
    if ((news.writeFailed || news.readFailed) && !HandsetListed())
        return {kExitHandsetGone, "the handset went away (pulled out) during the test; " + KeysText(news.keys)};
    if (news.writeFailed)
        return {kExitPluginFailed,
                "the plug-in opened the handset but writing to it failed (voip1511-check --details shows the "
                "plug-in's own lines)"};
    if (news.ringSwitches < 2)
        return {kExitPluginFailed, "the plug-in opened the handset but did not switch the ringer as asked"};
    std::string keysText = KeysText(news.keys);
    if (news.readFailed)
        return {kExitPluginFailed, "the handset was written to, but reading its keys failed; " + keysText};
    // Reached also when no key was pressed: the text says so, but the result is still OK.
    return {kExitOk, "the handset works with this plug-in: found, opened and written to; " + keysText};
}

Verdict Check(LoadedDll& plugin, const std::vector<HidInterfaceInfo>& interfaces)
{
    // An index from 0, negative when there is none; the messages add 1. Index 1 of 3 interfaces
    // reads "interface 2 of 3".
    int taken = InterfaceThePluginTakes(interfaces);
    parts.found = taken >= 0
                      ? "yes (interface " + std::to_string(taken + 1) + " of " + std::to_string(interfaces.size()) + ")"
                      : "no";
    if (taken >= 0)
        Say("The plug-in takes interface %d: the first that opens with the handset's IDs.", taken + 1);
    else
        Say("No interface opens with the handset's IDs (vendor %04X, product %04X): the plug-in finds none.",
            kHandsetVendorId, kHandsetProductId);

    Say("Connecting the plug-in, as the softphone does:");
    const PluginExports& exports = plugin.Exports();
    // Its settings first, as a host reads them: the ring tone kept rings.
    HostPhoneSettings settings = {};
    exports.GetPhoneSettings(&settings);
    // Done even when no interface opens here, so that the plug-in's own look is reported as well.
    exports.Connect();
    plugin.WaitForOpen(1, kOpenWaitMs);
    LoadedDllNews news = plugin.News();
    // Waits again only when the plug-in tried and failed although the interface opens here. If it
    // never looked, or nothing opens, a second wait would not explain more.
    if (!news.connected && news.triedToOpen && taken >= 0) {
        // It opened here a moment ago: a look that failed on the way (a
        // handset plugged in just now) deserves the next one.
        Say("The plug-in's first look failed; the handset opens here, so waiting for its next look (about 5 s)...");
        plugin.WaitForOpen(2, kNextLookWaitMs);
        // The earlier news is a snapshot, so it must be fetched again to show the second look.
        news = plugin.News();
    }
    bool looked = news.triedToOpen;
    parts.opened = news.connected ? "yes" : looked ? "no: " + news.openError : "no answer from the plug-in";
    Verdict verdict;
    // Tested first, or a check the user broke off could be reported as a plug-in that did not
    // look.
    if (StopAsked()) {
        verdict = StoppedByWindow() ? Verdict{kExitWindowClosed, "the window was closed before the test"}
                                    : Verdict{kExitCtrlC, "stopped with Ctrl+C before the test"};
    } else if (!looked) {
        verdict = {kExitPluginFailed,
                   "the plug-in did not look for the handset within " + std::to_string(kOpenWaitMs / 1000) + " s"};
    } else if (!news.connected) {
        Say("The plug-in did not open the handset: %s", news.openError.c_str());
        // If the interface opens here, the failure is the plug-in's; otherwise the list of
        // interfaces explains it.
        verdict = taken >= 0 ? Verdict{kExitPluginFailed,
                                       "the handset opens here, but the plug-in could not open it: " + news.openError}
                             : WhyNotFound(interfaces);
    } else {
        Say("The plug-in opened the handset.");
        verdict = LiveTest(plugin);
    }
    // All branches above meet here. An early return added after Connect would leave the plug-in
    // connected.
    exports.Disconnect();
    return verdict;
}

} // namespace

// Lists the interfaces before loading the DLL, so the list shows whether the handset opens before
// the plug-in can hold it. A failure in either step returns without the summary, as no part has
// been tried yet.
int RunHandsetCheck(const std::wstring& dllPath)
{
    std::vector<HidInterfaceInfo> interfaces;
    std::string error;
    if (!ListHidInterfaces(interfaces, error)) {
        Say("Result: FAILED: Windows gives no list of HID devices: %s", error.c_str());
        return kExitNotFound;
    }
    ListInterfaces(interfaces);

    LoadedDll plugin;
    if (!plugin.Load(dllPath, ShowDetails(), error)) {
        Say("Result: FAILED: %s", error.c_str());
        return kExitWrongDll;
    }
    Verdict verdict = Check(plugin, interfaces);
    SayParts();
    Say("Result: %s: %s", verdict.code == kExitOk ? "OK" : "FAILED", verdict.text.c_str());
    return verdict.code;
}
