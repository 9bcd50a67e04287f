// Waiting on real time, for the hosts that have no rig (whose WaitFor runs
// on the rig's own clock).
#pragma once

#include <windows.h>

// Polls cond every 5 ms for up to timeoutMs; a limit that catches a hang.
template <class Cond> bool WaitFor(Cond cond, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (!cond()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}
