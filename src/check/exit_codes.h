// voip1511-check's exit codes, as its help and README.txt list them.
#pragma once

const int kExitOk = 0;
const int kExitUsage = 1;          // an option it does not know
const int kExitWrongDll = 2;       // the DLL is missing, not a DLL, 64-bit, not this plug-in, or does not load
const int kExitSettingsFailed = 3; // ring tone: the settings file cannot be written
const int kExitNotFound = 4;       // no handset
const int kExitCannotOpen = 5;     // the handset is there but cannot be opened
const int kExitPluginFailed = 6;   // the plug-in did not open it, or writing to it failed
const int kExitNotChosen = 7;      // ring tone: no tone kept; the settings file is as it was
