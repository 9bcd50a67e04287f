// PlatformLock on Win32: a critical section kept inside the object's storage.
#include "platform/lock.h"

#include <windows.h>

#include <new>

namespace {

CRITICAL_SECTION* Section(unsigned char* storage)
{
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

} // namespace

PlatformLock::PlatformLock()
{
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage), "lock storage too small");
    static_assert(alignof(CRITICAL_SECTION) <= 8, "lock storage under-aligned");
    // Built in place, so the section needs no allocation of its own and keeps one address for
    // life; an initialised section must not be moved or copied.
    InitializeCriticalSection(new (storage) CRITICAL_SECTION);
}

PlatformLock::~PlatformLock()
{
    DeleteCriticalSection(Section(storage));
}

// The holding thread may enter again; each Enter needs its own Leave.
void PlatformLock::Enter()
{
    EnterCriticalSection(Section(storage));
}

void PlatformLock::Leave()
{
    LeaveCriticalSection(Section(storage));
}
