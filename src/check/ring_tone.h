// The ring-tone chooser on the handset's keys: keys 1 to 5 ring the five
// patterns (ringType 0 to 4) on a private copy of the plug-in with its own
// settings file; # keeps the one last heard: the copy's own save replaces
// the user's settings file in one step. *, a minute without a key, Ctrl+C,
// a closed window or an unplugged handset leave the file as it was.
#pragma once
#include <string>

// The DLL has been looked at already. Returns the exit code.
int RunRingToneChooser(const std::wstring& dllPath);

// What a chooser ended from outside (End task) left in %TEMP%: its copy of
// the plug-in and that copy's settings, nothing else there. Only while no
// other voip1511-check runs.
void RemoveWhatAnEndedChooserLeft();
