// A host that hears nothing: the benchmark times the plug-in, not its callbacks.
// Internal linkage on purpose: each copy of the logic (the simulated one in the
// program, the table one in its module) installs it on its own SetCallbacks.
#pragma once
#include "plugin/phone.h"

namespace {

int PHONE_CALL QuietLog(void*, const char*)
{
    return 0;
}

void PHONE_CALL NoConnect(void) {}

int PHONE_CALL QuietKey(void*, int, int)
{
    return 0;
}

inline void InstallQuietHost()
{
    SetCallbacks(nullptr, QuietLog, NoConnect, QuietKey);
}

} // namespace
