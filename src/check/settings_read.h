// What the plug-in makes of a settings file's text, told before the chooser
// replaces it: whether it reads the file at all (where reading stopped when
// it does not), and what its save leaves out, which a kept tone would drop.
#pragma once
#include <string>
#include <vector>

struct SettingsReading {
    bool readable = true;
    // Where jsoncpp stopped: "line 6, column 1: Missing '}' or object member name".
    std::string stoppedAt;
    // Members (and comments) a save does not write: "volume", "customConf.note".
    std::vector<std::string> dropped;
    // The ring type the plug-in takes from it (0 to 4), or -1: none, and the
    // plug-in rings its own 0.
    int ringType = -1;
};

// Text with nothing but blanks reads as no file: nothing there to lose.
SettingsReading ReadAsThePluginDoes(const std::string& bytes);
