/*
 * Picks the settings file to use for a given path beside the DLL. The path is compared with the
 * protected roots from the environment; if one matches and a VirtualStore copy already exists,
 * that copy is chosen, otherwise the given path stays.
 */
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
    if (!place.protectedFolder || local.empty() || besideDll.size() < 3 || besideDll[1] != L':')
        return place;
    // substr(2) drops the drive, here "C:", and keeps the backslash after it.
    std::wstring copy = local + L"\\VirtualStore" + besideDll.substr(2);
    DWORD attributes = GetFileAttributesW(copy.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        place.path = copy;
        place.virtualStore = true;
    }
    return place;
}
