// A mutual-exclusion lock: a critical section on Windows, a lock on the
// simulated clock natively. Not re-entrant: a thread never enters a lock it
// holds. Enter blocks until the holder leaves.
#pragma once

class PlatformLock {
public:
    PlatformLock();
    ~PlatformLock();
    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;

    void Enter();
    void Leave();

private:
    // Room for the platform's own lock object, so the logic needs no system header.
    alignas(8) unsigned char storage[64];
};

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
