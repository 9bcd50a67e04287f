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

bool PlatformFileIdentity(const char* path, std::string* identity)
{
    identity->clear();
    std::wstring name = SystemPath(path);
    if (name.empty())
        return false;
    HANDLE file =
        CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool asked = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    // Some network shares give every file the index 0: no identity there.
    if (!asked || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0))
        return false;
    char text[32];
    snprintf(text, sizeof text, "%08lx%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    *identity = text;
    return true;
}
