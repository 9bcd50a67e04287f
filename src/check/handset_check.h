// The handset check: the HID interfaces Windows lists, the one the plug-in
// takes, the plug-in connected as a host connects it, and a short live test
// on the handset (text, ringer, keys), ending in one verdict line.
#pragma once
#include <string>

// The DLL has been looked at already. Returns the exit code.
int RunHandsetCheck(const std::wstring& dllPath);
