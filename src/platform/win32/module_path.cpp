// The path of the module whose image holds an address: the loader maps each
// image as one allocation, whose base is the module handle.
#include "platform/module_path.h"

#include <windows.h>

#include "platform/win32/utf8.h"

namespace {

// The longest path the wide functions take, in characters.
const DWORD kLongestPath = 32768;

} // namespace

bool PlatformModuleFileName(const void* addressInModule, std::string* path)
{
    path->clear();
    MEMORY_BASIC_INFORMATION info;
    if (addressInModule == NULL || VirtualQuery(addressInModule, &info, sizeof(info)) == 0 ||
        info.AllocationBase == NULL)
        return false;
    HMODULE module = static_cast<HMODULE>(info.AllocationBase);
    // Wide, so that a folder outside the ANSI code page keeps its name, and
    // grown until the name fits: the system cuts what does not.
    std::wstring name;
    for (DWORD room = MAX_PATH + 1;; room = room * 2 < kLongestPath ? room * 2 : kLongestPath) {
        name.assign(room, L'\0');
        DWORD length = GetModuleFileNameW(module, &name[0], room);
        if (length == 0)
            return false;
        if (length < room) {
            name.resize(length);
            break;
        }
        if (room == kLongestPath)
            return false;
    }
    return ExactUtf8FromWide(name, path) && !path->empty();
}
