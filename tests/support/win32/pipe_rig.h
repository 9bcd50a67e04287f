// The pipe rig (rig.h), for the one case the virtual handset driver cannot
// give (see tests/win32/e2e/e2e_refusing_open.cpp): the plug-in DLL
// (rig_host.h) plays against the handset emulator through our setupapi.dll
// and hid.dll. Its clock is the real one: the pipe rig has no device clock of
// its own. Of the contract it gives the part every rig gives and PlugHandset;
// the plug-in's setupapi.dll and hid.dll are our doubles, checked by calls
// through the very entries its imports are bound to; the emulator lives in
// this process and goes with it.
#pragma once

#include "tests/support/win32/rig_host.h"

#include "testbed/pipe/handset_emulator.h"

HandsetEmuPipeStats PipeStats(int which);
