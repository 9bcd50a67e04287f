// voip1511-check's exit codes: the one table the help prints, and the user
// guide's lists are checked against (tests/lint/docs.py).
#pragma once

// RunHandsetCheck prints OK for this code alone and FAILED for any other.
const int kExitOk = 0;
const int kExitUsage = 1;
const int kExitWrongDll = 2;
const int kExitSettingsFailed = 3;
const int kExitNotFound = 4;
const int kExitCannotOpen = 5;
const int kExitPluginFailed = 6;
const int kExitNotChosen = 7;

// The text points to a string literal, so nothing has to be freed.
struct ExitCodeText {
    int code;
    const char* text; // the help's words
};

// Nothing ties these rows to the constants when compiling: a new code needs its row added by hand.
// Being const, the table gets a copy in each source that includes it, without a clash at link
// time.
const ExitCodeText kExitCodeTexts[] = {
    {kExitOk, "the handset works with the plug-in (check), or the ring tone was kept (--ring-tone)"},
    {kExitUsage, "an option this program does not know"},
    {kExitWrongDll, "the DLL is missing, not a DLL, 64-bit, not this plug-in, or Windows cannot load it"},
    {kExitSettingsFailed, "the settings file cannot be written (--ring-tone); it is as it was"},
    {kExitNotFound, "no handset found"},
    {kExitCannotOpen, "the handset is there but cannot be opened (another program may hold it)"},
    {kExitPluginFailed, "the plug-in did not open the handset, or writing to it failed"},
    {kExitNotChosen, "no ring tone kept (* or a minute without a key); the settings file is as it was"},
};
