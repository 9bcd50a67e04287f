// Files by UTF-8 path on Win32: the wide functions, with the path in its
// "\\?\" form, for which the system lifts the 260-character limit.
#include "platform/files.h"

#include <windows.h>

#include <string>

#include "platform/win32/utf8.h"

namespace {

// Empty when the path is not valid UTF-8.
std::wstring SystemPath(const char* path)
{
    std::wstring wide;
    if (!ExactWideFromUtf8(path, &wide))
        return std::wstring();
    bool drive = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
    bool share = wide.size() >= 3 && wide[0] == L'\\' && wide[1] == L'\\' && wide[2] != L'?' && wide[2] != L'.';
    if (drive)
        return L"\\\\?\\" + wide;
    if (share)
        return L"\\\\?\\UNC\\" + wide.substr(2);
    return wide; // already in that form, a device, or relative
}

} // namespace

FILE* PlatformFileOpen(const char* path, const char* mode)
{
    std::wstring name = SystemPath(path);
    std::wstring wideMode;
    if (name.empty() || !ExactWideFromUtf8(mode, &wideMode) || wideMode.empty())
        return NULL;
    return _wfopen(name.c_str(), wideMode.c_str());
}

bool PlatformFileClose(FILE* file)
{
    return fclose(file) == 0;
}

bool PlatformFileReplace(const char* from, const char* to)
{
    std::wstring source = SystemPath(from);
    std::wstring target = SystemPath(to);
    if (source.empty() || target.empty())
        return false;
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool PlatformFileRemove(const char* path)
{
    std::wstring name = SystemPath(path);
    return !name.empty() && DeleteFileW(name.c_str()) != 0;
}
