// Open handles of this process, for the checks that nothing leaks.
#pragma once

#include <windows.h>

#include <stdint.h>

// The handle values GetHandleInformation accepts (GetProcessHandleCount gives
// 0 under Wine).
inline int CountHandles()
{
    int count = 0;
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}
