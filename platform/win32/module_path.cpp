// The path of the module whose image holds an address: the loader maps each
// image as one allocation, whose base is the module handle.
#include "platform/module_path.h"

#include <windows.h>

void QueryModuleFileName(const void* addressInModule, char* buffer, size_t size)
{
    if (buffer == NULL || size == 0)
        return;
    buffer[0] = 0;
    buffer[size - 1] = 0;
    if (size < 2)
        return;

    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(addressInModule, &info, sizeof(info)) == 0 || info.AllocationBase == NULL) {
        buffer[0] = 0;
        return;
    }
    HMODULE module = static_cast<HMODULE>(info.AllocationBase);
    DWORD length = GetModuleFileNameA(module, buffer, static_cast<DWORD>(size - 1));
    if (length == 0)
        buffer[0] = 0;
    buffer[size - 1] = 0;
}
