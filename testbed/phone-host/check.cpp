/*
 * Checks a handset together with its plug-in and prints a verdict. RunCheck lists the HID
 * interfaces, loads the module, registers the callbacks and lets Check connect; once the plug-in
 * logs that the handset is open, LiveTest drives the display, the ringer and the keys. What the
 * plug-in does is learned from its log and key callbacks, which write to the PluginNews behind
 * news under its lock while the checking code polls it. The interface list, made beforehand,
 * predicts the outcome and explains a failure. news must be set before the callbacks are
 * registered and stay valid until the module is unloaded.
 */
#include "check.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "check_platform.h"
#include "command_line.h"
#include "exports.h"
#include "host_os.h"
#include "module_loader.h"
#include "output.h"
#include "simulation.h"
#include "voip1511_version.h"

namespace {

const uint16_t kHandsetVendorId = 0x0471;
const uint16_t kHandsetProductId = 0x2013;
// The plug-in looks for the handset at once on Connect; this is ample.
const unsigned kOpenWaitMs = 3000;
const unsigned kRingMs = 1500;
const unsigned kKeyTestMs = 5000;
// Past the plug-in's next display refresh (4 ticks of 50 ms) and its pacing.
const unsigned kSettleMs = 500;
const char kCheckWord[] = "CHECK";

// Returned when the check could not begin: the setup, the module or its exports failed.
const int kExitLoad = 2;

// What the plug-in told the host, gathered from its callbacks' threads.
struct PluginNews {
    OutputLock lock;
    // Set by the plug-in's connected line and cleared again by a read or write error line.
    bool connected = false;
    std::string openError; // the reason of the first failed look
    // Set by the first success or failure to open, whichever comes first; Check waits for it.
    bool triedToOpen = false;
    bool writeFailed = false;
    bool readFailed = false;
    // Counts ringer log lines, on and off alike.
    int ringSwitches = 0;
    std::vector<std::string> keys; // "1 pressed", as the host gets them
};

// Points to a local of RunCheck. The callbacks and WaitFor use it without a null test, so it has
// to be set whenever they can run.
PluginNews* news = nullptr;

bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int PHONE_CALL OnLog(void*, const char* line)
{
    std::string text = Printable(line);
    Say("log: %s", text.c_str());
    // The plug-in's state is read from the wording of its log, so this text and the literals below
    // must match what it writes; a changed message would go unnoticed here and turn into a wrong
    // verdict.
    const char kOpenFailed[] = "Error opening Philips VOIP1511: ";
    news->lock.Enter();
    if (text == "Philips VOIP1511 connected") {
        news->connected = true;
        news->triedToOpen = true;
    } else if (StartsWith(text.c_str(), kOpenFailed)) {
        // Tested before the flag is set, so the first failure keeps its reason and later retries
        // do not replace it.
        if (!news->triedToOpen)
            news->openError = text.substr(strlen(kOpenFailed));
        news->triedToOpen = true;
    } else if (StartsWith(text.c_str(), "Philips VOIP1511: error updating")) {
        news->writeFailed = true;
        news->connected = false;
    } else if (text == "Philips VOIP1511: error reading report") {
        news->readFailed = true;
        news->connected = false;
    } else if (StartsWith(text.c_str(), "Philips 1511: UpdateRing: ")) {
        ++news->ringSwitches;
    }
    news->lock.Leave();
    return 0;
}

// Does nothing: the check takes the connection from the log line instead.
void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void*, int keyNumber, int state)
{
    // Room for a number of up to 11 characters, a space and the longest state word.
    char text[48];
    snprintf(text, sizeof text, "%d %s", keyNumber, state == 1 ? "pressed" : state == 0 ? "released" : "state ?");
    Say("key %s", text);
    news->lock.Enter();
    news->keys.push_back(text);
    news->lock.Leave();
    return 0;
}

int HexDigits(const std::string& text, size_t at)
{
    // Exactly four digits are needed. "0471" builds up as 0, 4, 71, 1137, which is 0x0471; the
    // largest result is 65535, so -1 cannot be mistaken for an ID.
    if (at + 4 > text.size())
        return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Windows names a USB HID interface "...#vid_0471&pid_2013#...": the IDs of
// one that cannot be opened to ask.
void IdsFromPath(HidInterfaceInfo& info)
{
    // A lower-case copy, so that "VID_" is found too; the path to be shown keeps its case.
    std::string path = info.path;
    for (char& c : path)
        c = char(tolower((unsigned char)c));
    size_t vid = path.find("vid_");
    size_t pid = path.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos)
        return;
    int vendor = HexDigits(path, vid + 4);
    int product = HexDigits(path, pid + 4);
    // Both IDs must be readable before info is touched, so a half-parsed path leaves it unknown.
    if (vendor < 0 || product < 0)
        return;
    info.idsKnown = true;
    // Marks the IDs as inferred: IsHandset accepts them, but Expected does not, since the device
    // itself did not report them.
    info.idsFromPath = true;
    info.vendorId = uint16_t(vendor);
    info.productId = uint16_t(product);
}

bool IsHandset(const HidInterfaceInfo& info)
{
    return info.idsKnown && info.vendorId == kHandsetVendorId && info.productId == kHandsetProductId;
}

void ListInterfaces(const std::vector<HidInterfaceInfo>& interfaces)
{
    SayPlain("HID interfaces the system lists: %u", unsigned(interfaces.size()));
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const HidInterfaceInfo& info = interfaces[i];
        char ids[64] = "IDs unknown";
        if (info.idsKnown)
            snprintf(ids, sizeof ids, "vendor %04X product %04X%s", info.vendorId, info.productId,
                     info.idsFromPath ? " (from its path)" : "");
        // Interfaces are numbered from 1 in all output, while the vector and Expected count from
        // 0.
        SayPlain("  %u. %s%s", unsigned(i + 1), ids, IsHandset(info) ? "  <- the handset's IDs" : "");
        SayPlain("     path: %s", info.path.c_str());
        if (!info.manufacturer.empty() || !info.product.empty())
            SayPlain("     manufacturer \"%s\", product \"%s\"", info.manufacturer.c_str(), info.product.c_str());
        if (info.opens)
            SayPlain("     opens for reading and writing");
        else
            SayPlain("     cannot be opened for reading and writing: %s", info.openError.c_str());
    }
}

// The plug-in takes the first interface that opens and reports the handset's
// IDs, in the system's order; -1 when there is none.
int Expected(const std::vector<HidInterfaceInfo>& interfaces)
{
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].opens && IsHandset(interfaces[i]) && !interfaces[i].idsFromPath)
            return int(i);
    return -1;
}

// A code of 0 means the check passed; RunCheck returns the code to its caller.
struct Verdict {
    int code;
    std::string text;
};

Verdict WhyNotFound(const std::vector<HidInterfaceInfo>& interfaces)
{
    // The most definite cause comes first: a listed handset that does not open, then interfaces
    // whose IDs stayed unknown, then no handset at all.
    for (size_t i = 0; i < interfaces.size(); ++i) {
        if (IsHandset(interfaces[i]) && !interfaces[i].opens)
            return {kCheckCannotOpen, "the handset is there (interface " + std::to_string(i + 1) +
                                          ") but cannot be opened: " + interfaces[i].openError +
                                          "; another program may hold it: close it and check again"};
    }
    int unknown = 0;
    std::string error;
    for (const HidInterfaceInfo& info : interfaces) {
        // IDs found in the path count as known by now, so these are the interfaces where that
        // failed as well. With several of them, error keeps the reason of the last.
        if (!info.idsKnown) {
            ++unknown;
            error = info.openError;
        }
    }
    if (unknown > 0)
        return {kCheckNotFound, "no interface with the handset's IDs (0471:2013) that opens; " +
                                    std::to_string(unknown) + " interface(s) could not be opened to ask their IDs (" +
                                    error + "); one of them may be the handset, held by another program"};
    return {kCheckNotFound, "no interface with the handset's IDs (0471:2013): is the handset plugged in? "
                            "(see \"Device not found\" in README.txt)"};
}

void Wait(unsigned ms)
{
    ClockSleepMs(ms);
}

template <class Test> bool WaitFor(unsigned limitMs, Test test)
{
    double end = ClockNowMs() + limitMs;
    for (;;) {
        news->lock.Enter();
        // The test runs with the lock held, so it reads news directly and should be short. The
        // lock is released before the sleep, or the callbacks could not deliver what is being
        // waited for.
        bool done = test();
        news->lock.Leave();
        if (done)
            return true;
        // Looked at after the test, so the condition is tried at least once, even with a limit of
        // 0.
        if (ClockNowMs() >= end)
            return false;
        Wait(10);
    }
}

Verdict LiveTest(const PhoneExports& exports, const CheckOptions& options)
{
    SayPlain("Live test: the display shows %s, the handset rings for %.1f s, then press keys on it for %u s.",
             kCheckWord, kRingMs / 1000.0, kKeyTestMs / 1000);
    exports.SetCallState(1, kCheckWord);
    exports.Ring(1);
    Wait(kRingMs);
    exports.Ring(0);
    // Gives the plug-in time to act on the ring being switched off and to log it, since the
    // verdict counts that line.
    Wait(kSettleMs);
    SayPlain("Press a key on the handset now (%u s)...", kKeyTestMs / 1000);
    double start = ClockNowMs();
    CheckKeyTestStarted(options);
    double spent = ClockNowMs() - start;
    // Time spent in the call above counts towards the key period: after 1200 ms, 3800 remain. If
    // it took longer than the period there is no wait, and the test keeps a negative difference
    // from being converted to unsigned.
    if (spent < kKeyTestMs)
        Wait(unsigned(kKeyTestMs - spent));
    exports.SetCallState(0, "");
    // Clearing the display is a write as well; a failure of it should reach news before the copy
    // below is taken.
    Wait(kSettleMs);

    // Copied in one go under the lock, so the verdict is formed from one consistent picture while
    // callbacks may still arrive.
    news->lock.Enter();
    bool writeFailed = news->writeFailed;
    bool readFailed = news->readFailed;
    int ringSwitches = news->ringSwitches;
    std::vector<std::string> keys = news->keys;
    news->lock.Leave();

    // Judged before the ringer, because a failed write can also be why ringer lines are missing.
    if (writeFailed)
        return {kCheckPluginFailed,
                "the plug-in opened the handset but writing to it failed (see the log lines above)"};
    // Two are wanted, one for Ring(1) and one for Ring(0).
    if (ringSwitches < 2)
        return {kCheckPluginFailed, "the plug-in opened the handset but did not switch the ringer as asked"};
    std::string keyText;
    // No key is not a failure: the verdict just says so, as nobody may have been at the handset.
    if (keys.empty()) {
        keyText = "no key was pressed in the " + std::to_string(kKeyTestMs / 1000) + " s";
    } else {
        keyText = "keys as the host got them:";
        for (size_t i = 0; i < keys.size(); ++i)
            keyText += (i ? ", " : " ") + keys[i];
    }
    // Judged after the key list is made, so that keys received before the failure still appear in
    // the message.
    if (readFailed)
        return {kCheckPluginFailed, "the handset was written to, but reading its keys failed; " + keyText};
    return {0, "the handset works with this plug-in: found, opened and written to; " + keyText};
}

Verdict Check(const PhoneExports& exports, const std::vector<HidInterfaceInfo>& interfaces, const CheckOptions& options)
{
    // A prediction for the messages and for telling causes apart; whether the handset was opened
    // is decided by the plug-in's own log.
    int expected = Expected(interfaces);
    if (expected >= 0)
        SayPlain("The plug-in takes interface %d: the first that opens with the handset's IDs.", expected + 1);
    else
        SayPlain("No interface opens with the handset's IDs (vendor %04X, product %04X): the plug-in finds none.",
                 kHandsetVendorId, kHandsetProductId);

    SayPlain("Loading the plug-in and connecting, as the host does:");
    exports.Connect();
    // Returns as soon as the plug-in reports either result, so the full time passes only when it
    // stays silent.
    bool tried = WaitFor(kOpenWaitMs, [] { return news->triedToOpen; });
    news->lock.Enter();
    bool connected = news->connected;
    std::string openError = news->openError;
    news->lock.Leave();

    Verdict verdict;
    if (!tried) {
        verdict = {kCheckPluginFailed, "the plug-in did not look for the handset within " +
                                           std::to_string(kOpenWaitMs / 1000) + " s of Connect"};
    } else if (!connected) {
        // With an expected interface the handset opened for this program, so the fault is put on
        // the plug-in. Otherwise the interface list has to explain it.
        verdict = expected >= 0 ? Verdict{kCheckPluginFailed, "the handset opens here, but the plug-in could not "
                                                              "open it: " +
                                                                  openError}
                                : WhyNotFound(interfaces);
        SayPlain("The plug-in did not open the handset: %s", openError.c_str());
    } else {
        SayPlain("The plug-in opened the handset.");
        verdict = LiveTest(exports, options);
    }
    // Reached in all three cases, so that each Connect is paired with a Disconnect, even when the
    // plug-in never answered.
    exports.Disconnect();
    return verdict;
}

// Only plug and unplug: the check itself is the host.
bool RunSetupScript(const std::string& path, std::string& error)
{
    std::ifstream script(path);
    if (!script) {
        error = "cannot read script " + path;
        return false;
    }
    std::string line;
    // Each line is carried out as it is read: a bad third line ends the script with the first two
    // already done. Blank lines are skipped.
    while (std::getline(script, line)) {
        std::vector<std::string> words;
        if (!SplitCommandLine(line, words, error))
            return false;
        if (words.empty())
            continue;
        if (words.size() != 1 || (words[0] != "plug" && words[0] != "unplug")) {
            error = "with --check a script holds only plug and unplug, not '" + line + "'";
            return false;
        }
        SayPlain("> %s", words[0].c_str());
        RunHandsetCommand(words);
    }
    return true;
}

} // namespace

int RunCheck(const CheckOptions& options)
{
    SayPlain("phone-host %s: handset check of %s", VOIP1511_VERSION_STRING, options.module.c_str());
    std::string error;
    // The order matters: the script's plug and unplug commands run only once the system is
    // prepared, and an empty script path skips them.
    if (!PrepareCheckSystem(options, error) ||
        (!options.setupScript.empty() && !RunSetupScript(options.setupScript, error))) {
        fprintf(stderr, "phone-host: %s\n", error.c_str());
        return kExitLoad;
    }
    std::vector<HidInterfaceInfo> interfaces;
    if (!ListHidInterfaces(interfaces, error)) {
        SayPlain("verdict: FAILED: the system gives no list of HID interfaces: %s", error.c_str());
        DropHandset();
        return kCheckNotFound;
    }
    // IDs the device reported itself are kept; the path is a fallback for the rest. This has to
    // come before the listing and the verdict, which both use the result.
    for (HidInterfaceInfo& info : interfaces)
        if (!info.idsKnown)
            IdsFromPath(info);
    ListInterfaces(interfaces);

    ModuleHandle module = LoadModule(options.module, error);
    if (!module) {
        SayPlain("verdict: FAILED: cannot load %s: %s", options.module.c_str(), error.c_str());
        DropHandset();
        return kExitLoad;
    }
    PhoneExports exports;
    std::string missing;
    // Checked before any export is called, so a module of another kind is turned away with the
    // name of what it lacks.
    if (!ResolveExports(module, exports, missing)) {
        SayPlain("verdict: FAILED: %s is not this plug-in: it lacks %s", options.module.c_str(), missing.c_str());
        UnloadModule(module);
        DropHandset();
        return kExitLoad;
    }
    PluginNews gathered;
    news = &gathered;
    // The callbacks do not read their pointer argument, so only the address matters; being static,
    // it stays valid after this function returns.
    static int cookie;
    exports.SetCallbacks(&cookie, OnLog, OnConnect, OnKey);
    StartHandsetWatch(false);
    Verdict verdict = Check(exports, interfaces, options);
    StopHandsetWatch();
    DropHandset();
    UnloadModule(module);
    // Cleared only after the unload, since a callback arriving during the shutdown would still use
    // the pointer. For the same reason gathered has to outlive the module.
    news = nullptr;
    SayPlain("verdict: %s: %s", verdict.code == 0 ? "OK" : "FAILED", verdict.text.c_str());
    return verdict.code;
}
