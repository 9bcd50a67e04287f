/*
 * Counts this process's handles by probing handle values, and its threads by filtering a snapshot.
 */
#include "tests/support/win32/handles.h"

#include <windows.h>

#include <tlhelp32.h>

#include <stdint.h>

int CountHandles()
{
    int count = 0;
    // Handle values are multiples of four; this tries the 4095 values from 4 to 0x3FFC.
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

int ThreadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is set first.
    entry.dwSize = sizeof entry;
    // The snapshot holds the threads of the whole system, hence the owner test.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}
