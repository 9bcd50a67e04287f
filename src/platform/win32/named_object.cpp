// Named objects on Win32: mutexes of the session, never owned or waited on.
#include "platform/named_object.h"

#include <windows.h>

#include <string>

namespace {

std::wstring SessionName(const char* name)
{
    std::wstring wide = L"Local\\";
    for (const char* c = name; *c; ++c)
        wide += wchar_t(static_cast<unsigned char>(*c));
    return wide;
}

} // namespace

void* PlatformNamedObjectCreate(const char* name)
{
    return CreateMutexW(nullptr, FALSE, SessionName(name).c_str());
}

void PlatformNamedObjectClose(void* object)
{
    if (object)
        CloseHandle(static_cast<HANDLE>(object));
}

bool PlatformNamedObjectExists(const char* name)
{
    HANDLE object = OpenMutexW(SYNCHRONIZE, FALSE, SessionName(name).c_str());
    if (object) {
        // Kept open, this handle would itself hold the object, and later calls would find it after
        // its real holder had gone.
        CloseHandle(object);
        return true;
    }
    // An object that does not exist gives ERROR_FILE_NOT_FOUND, and so false.
    return GetLastError() == ERROR_ACCESS_DENIED;
}
