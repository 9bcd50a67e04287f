// The ring-tone chooser on the handset's keys: keys 1 to 5 ring the five
// patterns (ringType 0 to 4), # keeps the one last heard and writes it to
// the settings file beside the DLL through the plug-in's own exports, * or a
// minute without a key leaves the file as it was.
#pragma once
#include <string>

// The DLL has been looked at already. Returns the exit code.
int RunRingToneChooser(const std::wstring& dllPath);
