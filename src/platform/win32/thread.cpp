// Threads on Win32: CreateThread, Sleep, and a wait that serves sent messages.
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace {

struct ThreadStart {
    PlatformThreadFunction fn;
    void* parameter;
    HMODULE module; // a reference of the thread's own, or null
};

DWORD WINAPI ThreadEntry(void* parameter)
{
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    DWORD code = start.fn(start.parameter);
    // Gives the reference back without returning into the module's code,
    // which the system may unmap at this very call.
    if (start.module != NULL)
        FreeLibraryAndExitThread(start.module, code);
    return code;
}

} // namespace

PlatformThread PlatformThreadStart(PlatformThreadFunction fn, void* parameter)
{
    ThreadStart* start = new (std::nothrow) ThreadStart{fn, parameter, NULL};
    if (start == NULL)
        return NULL;
    // A reference to the module that holds fn, so that a host unloading it
    // while the thread runs does not unmap the code under the thread.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(fn), &start->module))
        start->module = NULL;
    DWORD id = 0;
    HANDLE thread = CreateThread(NULL, 0, ThreadEntry, start, 0, &id);
    if (thread == NULL) {
        if (start->module != NULL)
            FreeLibrary(start->module);
        delete start;
    }
    return thread;
}

void PlatformThreadJoin(PlatformThread thread)
{
    if (thread == NULL)
        return;
    WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread));
}

void PlatformThreadRelease(PlatformThread thread)
{
    if (thread != NULL)
        CloseHandle(static_cast<HANDLE>(thread));
}

bool PlatformThreadEnded(PlatformThread thread)
{
    return WaitForSingleObject(static_cast<HANDLE>(thread), 0) == WAIT_OBJECT_0;
}

unsigned long PlatformThreadCurrentId()
{
    return GetCurrentThreadId();
}

void PlatformSleepMs(unsigned ms)
{
    Sleep(ms);
}

void PlatformSleepServingSentMessagesMs(unsigned ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD passed = GetTickCount() - start;
        if (passed >= ms)
            return;
        if (MsgWaitForMultipleObjects(0, NULL, FALSE, ms - passed, QS_SENDMESSAGE) != WAIT_OBJECT_0)
            return;
        // Peeking calls the window procedures of the messages sent to this
        // thread; nothing is taken off its posted queue.
        MSG message;
        PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
