#include "check/settings_place.h"

#include <windows.h>

namespace {

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    // 0 means unset or empty; a value too long for the buffer returns the size needed. Both give
    // an empty string.
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

bool StartsWithFolder(const std::wstring& path, std::wstring folder)
{
    if (folder.empty())
        return false;
    // The closing backslash keeps C:\Program Files from matching C:\Program Files Extra.
    if (folder.back() != L'\\')
        folder += L'\\';
    return path.size() > folder.size() && CompareStringOrdinal(path.c_str(), int(folder.size()), folder.c_str(),
                                                               int(folder.size()), TRUE) == CSTR_EQUAL;
}

// The path the system gives the file or folder once every link on the way is
// followed, in its plain form (no \\?\), or empty.
std::wstring FinalPath(const std::wstring& path)
{
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring final(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle, &final[0], DWORD(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    final.resize(n < final.size() ? n : 0);
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\" + final.substr(7);
    if (final.compare(0, 4, L"\\\\?\\") == 0)
        return final.substr(4);
    return final;
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The file path leads to, when path itself is a link; otherwise empty. A
// folder on the way that is a link makes no file a link: the file is
// replaced where it lies either way.
std::wstring LinkTarget(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return std::wstring();
    std::wstring file = FinalPath(path), folder = FinalPath(path.substr(0, slash));
    if (file.empty() || folder.empty() || SamePath(file, folder + path.substr(slash)))
        return std::wstring();
    return file;
}

// A link whose file is not there, or that leads back to itself. Windows
// shows the link itself; Wine shows nothing, but refuses a new file in its
// place.
bool LeadsNowhere(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && FinalPath(path).empty();
    if (GetLastError() == ERROR_CANT_RESOLVE_FILENAME)
        return true;
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    DWORD code = GetLastError();
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

} // namespace

SettingsPlace FindSettingsPlace(const std::wstring& besideDll)
{
    SettingsPlace place;
    place.besideDll = besideDll;
    place.path = besideDll;
    const wchar_t* roots[] = {L"ProgramFiles", L"ProgramFiles(x86)", L"SystemRoot", L"ProgramData"};
    for (const wchar_t* root : roots)
        place.protectedFolder = place.protectedFolder || StartsWithFolder(besideDll, Environment(root));
    std::wstring local = Environment(L"LOCALAPPDATA");
    // C:\Program Files (x86)\X\voip1511.cfg -> %LOCALAPPDATA%\VirtualStore\Program Files (x86)\X\voip1511.cfg
    if (place.protectedFolder && !local.empty() && besideDll.size() >= 3 && besideDll[1] == L':') {
        std::wstring copy = local + L"\\VirtualStore" + besideDll.substr(2);
        DWORD attributes = GetFileAttributesW(copy.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            place.path = copy;
            place.virtualStore = true;
        }
    }
    place.leadsNowhere = LeadsNowhere(place.path);
    std::wstring target = LinkTarget(place.path);
    if (!target.empty()) {
        place.link = place.path;
        place.path = target;
    }
    return place;
}
