/*
 * Plays the host of a phone plug-in: turns each command line into a call of one of its exports and
 * prints the result. RunLine splits a line, looks its first word up in the commands table, checks
 * the argument count and runs the handler, then reports message boxes and handset changes. The
 * plug-in answers through free callback functions, which print what they get and add a CONTRACT
 * line when a value breaks the rules. InstallCallbacks has to come before any callback can pass
 * the cookie check, and Finish ends the session with a disconnect if one is due.
 */
#include "host.h"

#include "command_line.h"
#include "host_os.h"
#include "output.h"
#include "platform/clock.h"
#include "simulation.h"

namespace {

// How long Disconnect may take before the host gives up on the plug-in.
const unsigned kDisconnectLimitMs = 5000;

// The cookie the callbacks must come back with. A plain pointer, so a
// callback can check and print even when its cookie is garbage.
const Host* expectedCookie = nullptr;

// A command's number: false, having said why, when the word is not one.
bool NumberWord(const char* command, const std::string& word, int& value)
{
    if (ParseInt(word, value))
        return true;
    SayError("%s: '%s' is not a number", command, word.c_str());
    return false;
}

void CheckCookie(const char* callback, void* cookie)
{
    if (cookie != expectedCookie)
        SayContract("%s callback with cookie %p, expected %p", callback, cookie,
                    static_cast<const void*>(expectedCookie));
}

int PHONE_CALL OnLog(void* cookie, const char* line)
{
    CheckCookie("log", cookie);
    if (!line)
        SayContract("log callback with a null line");
    Say("log: %s", Printable(line).c_str());
    return 0;
}

// Takes no cookie, so there is none to check; being called at all is the breach.
void PHONE_CALL OnConnect(void)
{
    Say("connect callback");
    SayContract("the connect callback was called; the plug-in is never to call it");
}

int PHONE_CALL OnKey(void* cookie, int keyNumber, int state)
{
    CheckCookie("key", cookie);
    // The event is printed before it is judged, so a bad key or state still shows in the
    // transcript with its raw number, followed by one CONTRACT line for each value out of range.
    if (state == 0 || state == 1)
        Say("key %d %s", keyNumber, state ? "pressed" : "released");
    else
        Say("key %d state %d", keyNumber, state);
    if (keyNumber < 0 || keyNumber > 20)
        SayContract("key number %d outside 0..20", keyNumber);
    if (state != 0 && state != 1)
        SayContract("key state %d is neither 0 (released) nor 1 (pressed)", state);
    return 0;
}

// Carries the export into RunDisconnect and its result back out, since the watchdog hands over
// just one untyped pointer.
struct DisconnectCall {
    decltype(&::Disconnect) disconnect;
    int result;
};

void RunDisconnect(void* parameter)
{
    DisconnectCall* call = static_cast<DisconnectCall*>(parameter);
    call->result = call->disconnect();
}

std::string WithoutTrailingBlanks(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Runs when the watchdog's limit passes. It leaves through ExitNow because the plug-in's call is
// still under way and there is no result to go on with.
void DisconnectHung()
{
    SayContract("Disconnect did not return within %u ms", kDisconnectLimitMs);
    ExitNow(3);
}

} // namespace

// Each entry holds the name, the argument words for usage and help, the summary, the handler, the
// fewest and most arguments, and whether help marks it [native]. The counts leave out the command
// word itself. A null handler means quit. RunLine and PrintHelp both read this table, so a new
// entry is found and listed without further changes there.
const Host::Command Host::commands[] = {
    {"connect", "", "Connect: open the handset and start the plug-in's thread", &Host::Connect, 0, 0, false},
    {"disconnect", "", "Disconnect, timed; a hang past 5 s ends the run with exit code 3", &Host::Disconnect, 0, 0,
     false},
    {"wait", "MS", "let MS milliseconds pass (no real time under --virtual-clock)", &Host::Wait, 1, 1, false},
    {"reg", "N", "SetRegistrationState(N)", &Host::Registration, 1, 1, false},
    {"call", "N [\"TEXT\"]", "SetCallState(N, TEXT); no TEXT passes \"\"", &Host::Call, 1, 2, false},
    {"ring", "N", "Ring(N)", &Host::Ring, 1, 1, false},
    {"settings", "load|save [RING]|show",
     "GetPhoneSettings / SavePhoneSettings (RING sets the ring first) / the last record", &Host::Settings, 1, 2, false},
    {"show-settings", "", "ShowSettings(NULL)", &Host::ShowSettings, 0, 0, false},
    {"message", "\"TEXT\"", "SomeFunction(TEXT)", &Host::Message, 1, 1, false},
    {"describe", "", "GetPhoneInterfaceDescription and GetPhoneCapabilities", &Host::Describe, 0, 0, false},
    {"plug", "", "plug the simulated handset in", &Host::Handset, 0, 0, true},
    {"unplug", "", "pull it out", &Host::Handset, 0, 0, true},
    {"press", "KEY [MS]", "press KEY for MS ms (150 if not given)", &Host::Handset, 1, 2, true},
    {"hold", "KEY", "press KEY and keep it down, with the keys held", &Host::Handset, 1, 1, true},
    {"release", "[KEY]", "let KEY go, or every key held", &Host::Handset, 0, 1, true},
    {"chord", "KEY KEY...", "press the keys at once for 150 ms: one report", &Host::Handset, 2, 8, true},
    {"report", "HEX...", "send an input report: report ID 0, these bytes", &Host::Handset, 1, 16, true},
    {"short", "[N]", "send a short report of N zero bytes (0..3; 2)", &Host::Handset, 0, 1, true},
    {"fault", "write N|read|clear", "fail write N from now, or the next read, once", &Host::Handset, 1, 2, true},
    {"display", "", "the display, ringing indicator, ringer, ring type", &Host::Handset, 0, 0, true},
    {"help", "", "this text", &Host::Help, 0, 0, false},
    {"quit", "", "end the session (disconnects first if connected)", nullptr, 0, 0, false},
};

Host::Host(const PhoneExports& e) :
    exports(e)
{
    // Gives "settings save" a defined ring to send even when nothing was loaded before.
    settings.ring = 0;
}

void Host::InstallCallbacks()
{
    // Set before the plug-in learns of the callbacks, so that one made from inside SetCallbacks is
    // already compared with the right cookie. There is one such pointer for the whole program, so
    // the Host that installed last is the one expected.
    expectedCookie = this;
    exports.SetCallbacks(this, OnLog, OnConnect, OnKey);
}

// Returns false for quit alone. Bad quotes, unknown commands and wrong arguments are reported and
// return true, so a mistake does not end the session.
bool Host::RunLine(const std::string& line, bool echo)
{
    Words words;
    std::string error;
    bool split = SplitCommandLine(line, words, error);
    if (split && words.empty()) {
        // A script's comment lines tell its reader what comes next, and its
        // blank lines part the steps: both stay in the transcript.
        if (echo) {
            size_t start = line.find_first_not_of(" \t\r");
            SayPlain("%s", start == std::string::npos ? "" : WithoutTrailingBlanks(line.substr(start)).c_str());
        }
        return true;
    }
    if (echo)
        SayPlain("> %s", WithoutTrailingBlanks(line).c_str());
    // Checked after the echo, so that the faulty line stands in the transcript above its error.
    if (!split) {
        SayError("%s", error.c_str());
        return true;
    }
    for (const Command& command : commands) {
        if (words[0] != command.name)
            continue;
        // For "press 5 200" the count is 2, which fits the 1 to 2 that press allows; "press" alone
        // gives 0 and prints the usage.
        size_t count = words.size() - 1;
        if (count < command.minArguments || count > command.maxArguments) {
            if (command.arguments[0])
                SayError("usage: %s %s", command.name, command.arguments);
            else
                SayError("%s takes no arguments", command.name);
            return true;
        }
        // Comes after the count check, so "quit now" is refused as having arguments and the
        // session goes on.
        if (!command.run)
            return false; // quit
        (this->*command.run)(words);
        // Both reports follow the handler, so whatever the command brought about by then is told
        // beneath its own result line.
        ReportMessageBoxes();
        ReportHandsetChanges();
        return true;
    }
    SayError("unknown command '%s' (try help)", words[0].c_str());
    return true;
}

void Host::Connect(const Words&)
{
    int result = exports.Connect();
    // Set whatever Connect returned, so that Finish calls Disconnect after a failed Connect too.
    connected = true;
    Say("Connect -> %d", result);
}

void Host::Disconnect(const Words&)
{
    TimedDisconnect();
}

// Two checks guard the limit. The watchdog catches a call that hangs in real time and ends the
// process; the time measured on the platform clock catches one that returned late by a virtual
// clock. Exactly 5000 ms still passes, 5000.1 does not.
void Host::TimedDisconnect()
{
    DisconnectCall call = {exports.Disconnect, 0};
    double start = PlatformClockMs();
    RunWithWatchdog(RunDisconnect, &call, kDisconnectLimitMs, DisconnectHung);
    double took = PlatformClockMs() - start;
    // Cleared even when the call was late, so that Finish does not disconnect a second time.
    connected = false;
    Say("Disconnect -> %d (took %.1f ms)", call.result, took);
    if (took > kDisconnectLimitMs) {
        // Only a virtual clock gets here: real time would have tripped the watchdog.
        SayContract("Disconnect did not return within %u ms (it took %.1f ms)", kDisconnectLimitMs, took);
        // Disconnect did return here, so the breach is remembered in a flag and the session can go
        // on, unlike in DisconnectHung.
        disconnectLate = true;
    }
}

void Host::Wait(const Words& w)
{
    unsigned ms = 0;
    // A negative number is refused here too, as ParseUnsigned reads from 0 up.
    if (!ParseUnsigned(w[1], ms)) {
        SayError("wait: '%s' is not a number of milliseconds", w[1].c_str());
        return;
    }
    ClockSleepMs(ms);
}

// Any int is passed on unfiltered, so "reg -1" or a state the plug-in does not know can be tried.
// Call and Ring do the same.
void Host::Registration(const Words& w)
{
    int state = 0;
    if (NumberWord("reg", w[1], state))
        Say("SetRegistrationState(%d) -> %d", state, exports.SetRegistrationState(state));
}

void Host::Call(const Words& w)
{
    int state = 0;
    if (!NumberWord("call", w[1], state))
        return;
    // Points into the word list, which RunLine keeps until the handler has returned; the plug-in
    // gets a pointer that is good for the length of this call.
    const char* text = w.size() > 2 ? w[2].c_str() : "";
    int result = exports.SetCallState(state, text);
    Say("SetCallState(%d, \"%s\") -> %d", state, text, result);
}

void Host::Ring(const Words& w)
{
    int state = 0;
    if (NumberWord("ring", w[1], state))
        Say("Ring(%d) -> %d", state, exports.Ring(state));
}

// Works on one settings record kept for the session: load lets the plug-in fill it, save hands it
// back, show prints it without calling the plug-in. The size tests send "load 3" or "show 3" to
// the usage line instead of ignoring the extra word.
void Host::Settings(const Words& w)
{
    const std::string& what = w[1];
    if (what == "load" && w.size() == 2) {
        int result = exports.GetPhoneSettings(&settings);
        settingsLoaded = true;
        Say("GetPhoneSettings -> %d, ring %d", result, settings.ring);
    } else if (what == "save") {
        if (w.size() > 2) {
            int ring = 0;
            // Returns before the record is touched, so a mistyped ring neither changes it nor
            // saves anything.
            if (!NumberWord("settings save", w[2], ring))
                return;
            // The new ring stays in the record, so a later save without a number sends it again.
            settings.ring = ring;
        }
        int result = exports.SavePhoneSettings(&settings);
        Say("SavePhoneSettings(ring %d) -> %d", settings.ring, result);
    } else if (what == "show" && w.size() == 2) {
        Say("settings: ring %d%s", settings.ring, settingsLoaded ? "" : " (never loaded)");
    } else {
        SayError("usage: settings load | settings save [RING] | settings show");
    }
}

void Host::ShowSettings(const Words&)
{
    Say("ShowSettings(NULL) -> %d", exports.ShowSettings(nullptr));
}

void Host::Message(const Words& w)
{
    int result = exports.SomeFunction(w[1].c_str());
    Say("SomeFunction(\"%s\") -> %d", w[1].c_str(), result);
}

void Host::Describe(const Words&)
{
    // Marked so a field the plug-in leaves alone shows.
    PhoneInterfaceDescription description;
    description.first = -1;
    description.second = -1;
    exports.GetPhoneInterfaceDescription(&description);
    Say("interface description: first %d, second %d", static_cast<int>(description.first),
        static_cast<int>(description.second));
    // The plug-in sets this pointer to a record of its own, which is not freed here. Starting from
    // null lets a call that sets nothing show as "null pointer".
    PhoneCapabilities* capabilities = nullptr;
    exports.GetPhoneCapabilities(&capabilities);
    if (capabilities)
        Say("capabilities: word 0x%08X (record at %p)", static_cast<unsigned>(capabilities->word),
            static_cast<void*>(capabilities));
    else
        Say("capabilities: null pointer");
}

void Host::Help(const Words&)
{
    PrintHelp();
}

// Shared by every simulated handset command in the table; the whole word list goes on, because
// w[0] is what tells plug from press.
void Host::Handset(const Words& w)
{
    RunHandsetCommand(w);
}

// Can be called more than once: TimedDisconnect clears connected, so a second call does nothing.
void Host::Finish()
{
    if (connected)
        TimedDisconnect();
}

// The command list comes from the table, but the text around it is written by hand: the 5 s limit,
// the key range and the exit codes have to be kept in step with the code.
void Host::PrintHelp()
{
    SayPlain("usage: phone-host [--script FILE] [--virtual-clock] MODULE_PATH");
    SayPlain("       phone-host --version");
    SayPlain("Loads a phone plug-in module and plays its host: calls its exports on command");
    SayPlain("and prints every callback with the time since the start in ms. Checks the");
    SayPlain("cookie, key numbers 0..20 and key states 0/1 on every callback, and that");
    SayPlain("Disconnect returns within 5 s; a break prints a CONTRACT line.");
    SayPlain("  --script FILE    read commands from FILE (else stdin, with a prompt on a terminal)");
    SayPlain("  --virtual-clock  native only: waits take no real time; for scripts, since a");
    SayPlain("                   prompt waiting for input stops the clock");
    SayPlain("Exit code: 0; 1 after a CONTRACT line; 2 when the module cannot be loaded or");
    SayPlain("lacks an export; 3 when Disconnect did not return in time. The user's handset");
    SayPlain("check is voip1511-check.exe.");
    SayPlain("Commands (one a line; # starts a comment; \"quotes\" keep blanks):");
    for (const Command& command : commands) {
        // The blank is added only when there are arguments, giving "plug" but "press KEY [MS]".
        // The column is 30 wide, just what "settings load|save [RING]|show" fills; a longer head
        // would push its summary out of line.
        std::string head = std::string(command.name) + (command.arguments[0] ? " " : "") + command.arguments;
        SayPlain("  %-30s %s%s", head.c_str(), command.summary, command.nativeOnly ? " [native]" : "");
    }
    SayPlain("[native]: the simulated handset of the native build.");
    SayPlain("KEY is a host key number 0..20 (through the key table) or a raw code like 0x0100.");
    SayPlain("While a press or chord is down, key and report commands are refused until it is let go.");
    SayPlain("A write fault is spent once the plug-in has closed the handset after it;");
    SayPlain("fault clear lifts one not yet spent.");
    SayPlain("\"handset ...\" lines tell of what a person would see change on the simulated");
    SayPlain("handset (display, ringing indicator, ringer; the clock's seconds only on");
    SayPlain("display); on a terminal the last line shows it as it is now.");
    SayPlain("A script's comment lines are echoed into the transcript.");
    SayPlain("The session ends at quit or the end of input, with Disconnect if connected.");
}
