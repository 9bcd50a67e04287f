// Whether a softphone has the plug-in: connected (the plug-in's in-use name
// of this DLL), or only loaded, through this file or any copy or name of it.
// Beside one, the check would drive the handset with it, and a tone kept
// would be undone by the softphone's own save.
#pragma once
#include <string>

// What the refusal says after "a softphone has this plug-in ", or empty when
// no other program has it: "(C:\...\voip1511.dll) connected", or "loaded
// (orvane.exe, process 412, from C:\...\handset.dll)".
std::string SoftphoneWithThePlugin(const std::wstring& dll);
