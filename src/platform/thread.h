// Threads and pauses. Win32: CreateThread and Sleep; natively the simulated
// platform, whose clock tests can run faster than real time.
#pragma once

#ifdef _WIN32
#define PLATFORM_THREAD_CALL __stdcall
#else
#define PLATFORM_THREAD_CALL
#endif

typedef unsigned long(PLATFORM_THREAD_CALL* PlatformThreadFunction)(void* parameter);
typedef void* PlatformThread;

// CreateThread: starts fn(parameter) on a new thread, running at once. Null
// when the thread cannot be created. The module that holds fn stays loaded until the thread
// has ended, even if its last user unloads it meanwhile.
PlatformThread PlatformThreadStart(PlatformThreadFunction fn, void* parameter);

// WaitForSingleObject, then CloseHandle: blocks until the thread has ended,
// then releases the handle. Takes null.
void PlatformThreadJoin(PlatformThread thread);

// CloseHandle: gives the handle up without waiting; the thread runs on to
// its end. Takes null.
void PlatformThreadRelease(PlatformThread thread);

// GetCurrentThreadId: an identity of the calling thread, unique among the
// running threads; a thread that has ended may pass its value on.
unsigned long PlatformThreadCurrentId();

// Sleep: pauses the calling thread for at least ms milliseconds (on the
// simulated platform, on its clock, which may be virtual).
void PlatformSleepMs(unsigned ms);
