// voip1511-check's exit codes: this table is the one list. The help prints
// it; README.txt's list (docs/user-guide.md) is held to it by
// tests/lint/exit_codes.py.
#pragma once

// Ties each exit code to the words that explain it. Every value is written out, so adding an entry
// does not shift the others, which callers outside the program may test. A row in the table
// carries its own code, so a text is found by value and not by position. A new code therefore
// needs both an enumerator and a row, and the compiler does not notice when the row is forgotten.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitWrongDll = 2,
    kExitSettingsFailed = 3,
    kExitNotFound = 4,
    kExitCannotOpen = 5,
    kExitPluginFailed = 6,
    kExitNotChosen = 7,
    kExitCtrlC = 8,
    kExitWindowClosed = 9,
    kExitHandsetGone = 10,
    kExitAlreadyRunning = 11,
    kExitSoftphoneRunning = 12,
    kExitSettingsUnreadable = 13,
    kExitTempFolder = 14,
};

// Points to a string literal, so nothing has to be freed and the text lives as long as the
// program.
struct ExitCodeText {
    ExitCode code;
    const char* meaning;
};

// Each fits the help's 80 columns after "  NN  ".
const ExitCodeText kExitCodeTexts[] = {
    {kExitOk, "the handset works (check), or the ring tone was kept (--ring-tone)"},
    {kExitUsage, "an option this program does not know"},
    {kExitWrongDll, "the DLL is missing, cut short, not a DLL, 64-bit or not this plug-in"},
    {kExitSettingsFailed, "the settings file cannot be written or replaced; it is as it was"},
    {kExitNotFound, "no handset found"},
    {kExitCannotOpen, "the handset is there but cannot be opened (another program may hold it)"},
    {kExitPluginFailed, "the plug-in did not open the handset, or writing to it failed"},
    {kExitNotChosen, "no ring tone kept (* or a minute without a key); the file is as it was"},
    {kExitCtrlC, "stopped with Ctrl+C; nothing was changed"},
    {kExitWindowClosed, "its window was closed; nothing was changed"},
    {kExitHandsetGone, "the handset went away (pulled out); nothing was changed"},
    {kExitAlreadyRunning, "another voip1511-check is running; nothing was changed"},
    {kExitSoftphoneRunning, "a softphone has the plug-in loaded: close it first; nothing was changed"},
    {kExitSettingsUnreadable, "the plug-in cannot read the settings file: mend it or delete it"},
    {kExitTempFolder, "%TEMP% is missing, full or in the way; nothing was changed"},
};
