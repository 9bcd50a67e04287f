// The pipe rig, for the one case the virtual handset driver cannot give
// (see tests/win32/e2e/e2e_refusing_open.cpp): the plug-in DLL
// (rig_host.h) plays against the handset emulator through our setupapi.dll
// and hid.dll.
#pragma once

#include "tests/support/win32/rig_host.h"

#include <windows.h>

#include "testbed/pipe/handset_emulator.h"

// The real clock: the pipe rig has no device clock of its own.
double RigNowMs();

HandsetEmuPipeStats PipeStats(int which);

// The plug-in's setupapi.dll and hid.dll are our doubles: calls through the
// very entries its imports are bound to reach the emulator.
bool RigDllsInUse();

// The emulator lives in this process and goes with it.
void RigCleanUp();
