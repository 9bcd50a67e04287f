// Threads and pauses. Win32: CreateThread and Sleep; natively the simulated
// platform, whose clock tests can run faster than real time.
#pragma once

#ifdef _WIN32
#define PLATFORM_THREAD_CALL __stdcall
#else
#define PLATFORM_THREAD_CALL
#endif

typedef unsigned long(PLATFORM_THREAD_CALL* ThreadFunction)(void* parameter);
typedef void* ThreadHandle;

// Starts fn(parameter) on a new thread, running at once. Null when the thread
// cannot be created.
ThreadHandle StartThread(ThreadFunction fn, void* parameter);

// Waits until the thread has returned from its function, then releases the handle.
void JoinThread(ThreadHandle thread);

void SleepMs(unsigned ms);
