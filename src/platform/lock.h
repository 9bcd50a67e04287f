// A mutual-exclusion lock: a critical section on Windows, a lock on the
// simulated clock natively. README.md beside this file says what "at once"
// and "blocks" mean; docs/architecture.md lists the plug-in's locks and who
// holds them.
#pragma once

// Locks are objects with static lifetime, constructed at module load. Not
// re-entrant: a thread never enters a lock it holds (Win32's critical section
// would allow it; the simulated lock does not). Any thread may use one, and
// several at once. Win32: InitializeCriticalSection, EnterCriticalSection,
// LeaveCriticalSection, DeleteCriticalSection.
class PlatformLock {
public:
    // At once; cannot fail.
    PlatformLock();
    // Never while the lock is held.
    ~PlatformLock();
    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;

    // Blocks until the holder leaves.
    void Enter();
    // At once; only by the thread that entered.
    void Leave();

private:
    // Room for the platform's own lock object, so the logic needs no system
    // header: a back end's object must fit these 64 bytes, aligned to 8.
    alignas(8) unsigned char storage[64];
};

// Enters in its constructor and leaves in its destructor.
class PlatformLockGuard {
public:
    explicit PlatformLockGuard(PlatformLock& target) :
        lock(target)
    {
        lock.Enter();
    }
    ~PlatformLockGuard() { lock.Leave(); }
    PlatformLockGuard(const PlatformLockGuard&) = delete;
    PlatformLockGuard& operator=(const PlatformLockGuard&) = delete;

private:
    PlatformLock& lock;
};
