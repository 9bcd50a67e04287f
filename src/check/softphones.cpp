/*
 * Tells whether a running program has the plug-in in use, and words the answer for a message. A
 * named object derived from the DLL's path is tried first; only without it are the processes
 * walked, and their modules, until one looks like the plug-in by its exports. One map of verdicts
 * by module path serves the whole walk, so a DLL loaded in many processes is examined once. An
 * empty answer can also mean that the process snapshot failed.
 */
#include "check/softphones.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <map>

#include "check/dll_file.h"
#include "check/text_out.h"
#include "platform/named_object.h"
#include "plugin/in_use.h"

namespace {

bool UnderFolder(const std::wstring& path, const std::wstring& folder)
{
    // The backslash test keeps C:\WindowsOld\a.dll from passing as under C:\Windows: its character
    // 10 is O.
    return !folder.empty() && path.size() > folder.size() && path[folder.size()] == L'\\' &&
           CompareStringOrdinal(path.c_str(), int(folder.size()), folder.c_str(), int(folder.size()), TRUE) ==
               CSTR_EQUAL;
}

std::wstring WindowsFolder()
{
    wchar_t folder[MAX_PATH] = L"";
    UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    // A failure gives 0 and a path too long gives the size needed; both end as an empty folder, so
    // UnderFolder skips no module.
    return std::wstring(folder, n < MAX_PATH ? n : 0);
}

// The first module of the process, outside the Windows folder, that is the
// plug-in by its exports; empty when none (or the process cannot be asked:
// another user's, or 64-bit, where a 32-bit plug-in cannot be loaded).
std::wstring PluginModuleOf(DWORD processId, const std::wstring& windows, std::map<std::wstring, bool>& known)
{
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
    if (modules == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring found;
    MODULEENTRY32W module = {};
    // Module32FirstW fails unless the size is set beforehand.
    module.dwSize = sizeof module;
    for (BOOL more = Module32FirstW(modules, &module); more && found.empty(); more = Module32NextW(modules, &module)) {
        std::wstring path = module.szExePath;
        if (UnderFolder(path, windows))
            continue;
        auto seen = known.find(path);
        if (seen == known.end()) {
            std::string problem;
            seen = known.emplace(path, LooksLikeThePlugin(path, problem)).first;
        }
        if (seen->second)
            found = path;
    }
    CloseHandle(modules);
    return found;
}

} // namespace

std::string SoftphoneWithThePlugin(const std::wstring& dll)
{
    if (PlatformNamedObjectExists(InUseName(Utf8FromWide(dll)).c_str()))
        return "(" + Utf8FromWide(dll) + ") connected";
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return std::string();
    const std::wstring windows = WindowsFolder();
    std::map<std::wstring, bool> known;
    std::string found;
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more && found.empty();
         more = Process32NextW(processes, &process)) {
        // Process 0 must be skipped: to the module snapshot, 0 means the calling process, which is
        // itself left out here.
        if (process.th32ProcessID == GetCurrentProcessId() || process.th32ProcessID == 0)
            continue;
        std::wstring module = PluginModuleOf(process.th32ProcessID, windows, known);
        if (!module.empty())
            found = "loaded (" + Utf8FromWide(process.szExeFile) + ", process " +
                    std::to_string(process.th32ProcessID) + ", from " + Utf8FromWide(module) + ")";
    }
    CloseHandle(processes);
    return found;
}
