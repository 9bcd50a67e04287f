// phone-host --check: answers "does my handset work with this plug-in?" in
// one run: the HID interfaces the system lists, which one the plug-in takes
// and whether it opens it, then a short live test and a one-line verdict.
#pragma once
#include <string>
#include <vector>

// Exit codes of the check besides 0 (found, opened, written to) and the
// harness's 2 (module not loadable, bad arguments).
const int kCheckNotFound = 4;     // no interface with the handset's IDs
const int kCheckCannotOpen = 5;   // there, but it cannot be opened
const int kCheckPluginFailed = 6; // the plug-in did not open it, or writing failed

struct CheckOptions {
    std::string module;
    // Handset commands (plug, unplug) run before the check, for a simulated
    // or emulated handset.
    std::string setupScript;
    // The simulated system of the native build (--sim-bus, --sim-press);
    // the Windows build takes the real one and refuses these.
    bool simBusGiven = false;
    std::string simBus;
    std::vector<std::string> simPresses;
};

int RunCheck(const CheckOptions& options);
