// Threads on Win32: CreateThread and Sleep.
#include "platform/thread.h"

#include <windows.h>

ThreadHandle StartThread(ThreadFunction fn, void* parameter)
{
    DWORD id = 0;
    HANDLE thread = CreateThread(NULL, 0, fn, parameter, 0, &id);
    return thread;
}

void JoinThread(ThreadHandle thread)
{
    // Null is what StartThread returns on failure: there is nothing to wait for.
    if (thread == NULL)
        return;
    WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    // Closed only after the wait, and once: the handle must not be joined again.
    CloseHandle(static_cast<HANDLE>(thread));
}

void SleepMs(unsigned ms)
{
    Sleep(ms);
}
