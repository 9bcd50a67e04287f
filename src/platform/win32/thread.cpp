// Threads on Win32: CreateThread, Sleep, and a wait that serves sent messages.
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace {

// Shared by the thread and the holder of its handle; freed by whichever lets
// go last.
struct ThreadStart {
    PlatformThreadFunction fn;
    void* parameter;
    // The thread's reference to the module that holds fn, or null once given
    // back: by the thread as it ends, or, for a thread ended from outside, by
    // the call that finds it ended.
    HMODULE volatile module;
    HANDLE handle;
    volatile LONG holders; // the thread and the handle's holder
};

void LetGo(ThreadStart* start)
{
    if (InterlockedDecrement(&start->holders) == 0)
        delete start;
}

HMODULE TakeModule(ThreadStart* start)
{
    return static_cast<HMODULE>(InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&start->module), NULL));
}

DWORD WINAPI ThreadEntry(void* parameter)
{
    ThreadStart* start = static_cast<ThreadStart*>(parameter);
    DWORD code = start->fn(start->parameter);
    HMODULE module = TakeModule(start);
    LetGo(start);
    // Gives the reference back without returning into the module's code,
    // which the system may unmap at this very call.
    if (module != NULL)
        FreeLibraryAndExitThread(module, code);
    return code;
}

} // namespace

PlatformThread PlatformThreadStart(PlatformThreadFunction fn, void* parameter)
{
    ThreadStart* start = new (std::nothrow) ThreadStart{fn, parameter, NULL, NULL, 2};
    if (start == NULL)
        return NULL;
    // A reference to the module that holds fn, so that a host unloading it
    // while the thread runs does not unmap the code under the thread. This
    // takes the loader lock: while another thread holds it (a DLL loading or
    // unloading), Connect waits here.
    HMODULE module = NULL;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(fn), &module))
        start->module = module;
    DWORD id = 0;
    start->handle = CreateThread(NULL, 0, ThreadEntry, start, 0, &id);
    if (start->handle == NULL) {
        if (start->module != NULL)
            FreeLibrary(start->module);
        delete start;
        return NULL;
    }
    return start;
}

namespace {

// A thread ended from outside never gave its reference back: given here on
// its behalf, so that the module can unload. The caller is a host thread
// inside our exports, whose own reference keeps the module loaded meanwhile.
void GiveBackIfEnded(ThreadStart* start)
{
    if (WaitForSingleObject(start->handle, 0) != WAIT_OBJECT_0)
        return;
    HMODULE module = TakeModule(start);
    if (module != NULL)
        FreeLibrary(module);
}

void Release(ThreadStart* start)
{
    GiveBackIfEnded(start);
    CloseHandle(start->handle);
    LetGo(start);
}

} // namespace

void PlatformThreadJoin(PlatformThread thread)
{
    if (thread == NULL)
        return;
    ThreadStart* start = static_cast<ThreadStart*>(thread);
    WaitForSingleObject(start->handle, INFINITE);
    Release(start);
}

void PlatformThreadRelease(PlatformThread thread)
{
    if (thread != NULL)
        Release(static_cast<ThreadStart*>(thread));
}

bool PlatformThreadEnded(PlatformThread thread)
{
    ThreadStart* start = static_cast<ThreadStart*>(thread);
    bool ended = WaitForSingleObject(start->handle, 0) == WAIT_OBJECT_0;
    if (ended)
        GiveBackIfEnded(start);
    return ended;
}

unsigned long PlatformThreadCurrentId()
{
    return GetCurrentThreadId();
}

void PlatformSleepMs(unsigned ms)
{
    Sleep(ms);
}

bool PlatformThreadInSentMessage()
{
    return (InSendMessageEx(NULL) & (ISMEX_SEND | ISMEX_REPLIED)) == ISMEX_SEND;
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
