// Threads and pauses. Win32: CreateThread and Sleep; natively the simulated
// platform, whose clock tests can run faster than real time. Each
// declaration carries its contract; README.md beside this file says what "at
// once", "blocks" and "bounded" mean.
#pragma once

#ifdef _WIN32
#define PLATFORM_THREAD_CALL __stdcall
#else
#define PLATFORM_THREAD_CALL
#endif

typedef unsigned long(PLATFORM_THREAD_CALL* PlatformThreadFunction)(void* parameter);
typedef void* PlatformThread;

// Starts fn(parameter) on a new thread, running at once; null when the thread
// cannot be created. The module that holds fn stays loaded until the thread
// has ended, so that a host unloading the DLL without Disconnect does not
// unmap the running code; a thread ended from outside gives that reference
// back through the call that finds it ended (PlatformThreadEnded,
// PlatformThreadRelease, PlatformThreadJoin). Caller: a host thread in
// Connect. Win32: CreateThread(NULL, 0, ...), with
// GetModuleHandleExW(FROM_ADDRESS) for the module's reference, given back by
// FreeLibraryAndExitThread as the thread ends. That call takes the loader
// lock: while another thread holds it (loading or freeing a DLL, or in a
// DllMain), this waits until it is let go. Otherwise at once.
PlatformThread PlatformThreadStart(PlatformThreadFunction fn, void* parameter);

// Waits for the thread to end, then releases it. Takes null. Blocks until the
// thread has ended. Caller: the test equipment only (tests, harness); never
// the plug-in, whose caller may hold the loader lock that a thread's exit
// needs. Win32: WaitForSingleObject(INFINITE), then as PlatformThreadRelease.
void PlatformThreadJoin(PlatformThread thread);

// Gives the handle up without waiting; the thread runs on to its end. Takes
// null. A thread found ended that never gave its module reference back (it
// was ended from outside) has it given back here. At once. Caller: a host
// thread in Connect or Disconnect, or the comm thread at the end of its run
// (its own handle, kept by a Disconnect that did not wait), for a thread
// whose run is over. Win32: WaitForSingleObject(0), FreeLibrary of the
// reference a thread ended from outside kept, CloseHandle.
void PlatformThreadRelease(PlatformThread thread);

// Whether the thread has ended: returned, or was ended from outside (as the
// system ends every other thread at process exit, before any DllMain runs).
// A thread ended from outside has its module reference given back here.
// While a handle is held, the thread's identity does not pass to another
// thread. Never waits for the thread. At once. Caller: a host thread in
// Connect or Disconnect. Win32: WaitForSingleObject(0), and FreeLibrary as
// above.
bool PlatformThreadEnded(PlatformThread thread);

// An identity of the calling thread, unique among the threads that exist; a
// thread that has ended and whose handles are all closed may pass its value
// on. At once. Caller: both kinds of
// thread (a callback calling Connect or Disconnect is recognised by it).
// Win32: GetCurrentThreadId.
unsigned long PlatformThreadCurrentId();

// Pauses the calling thread for at least ms milliseconds (on the simulated
// platform, on its clock, which may be virtual). Bounded: at least ms. Caller:
// the comm thread (the 50 ms tick, 10 ms after each record). Win32: Sleep.
void PlatformSleepMs(unsigned ms);

// Pauses the calling thread for at least ms milliseconds, as PlatformSleepMs,
// and meanwhile serves the messages other threads send to it (SendMessage to
// a window of this thread): the host's callback that hands its work to the
// thread waiting here, and waits for it, is served, not deadlocked. Posted
// messages stay queued for the thread's own loop. Bounded: at least ms, plus
// what the served messages take. Caller: a host thread (the 50 ms poll of
// Disconnect, from DllMain too). Win32: MsgWaitForMultipleObjects(0, NULL,
// FALSE, rest, QS_SENDMESSAGE), and PeekMessageW(PM_NOREMOVE |
// PM_QS_SENDMESSAGE) whenever it wakes for a sent message; on the simulated
// platform, the work given by sim::SendToThread.
void PlatformSleepServingSentMessagesMs(unsigned ms);

// Whether the calling thread is inside a window procedure handling a message
// another thread sent it, not yet replied to: that thread waits for it. At
// once. Caller: a host thread in Disconnect. Win32: InSendMessageEx(NULL) is
// ISMEX_SEND without ISMEX_REPLIED; on the simulated platform, the work of a
// sim::SendToThread being served.
bool PlatformThreadInSentMessage();
