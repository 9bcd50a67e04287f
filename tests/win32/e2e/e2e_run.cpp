// e2e_run PROGRAM [ARGS...]: runs a program of the test rig with Wine
// told to load setupapi.dll and hid.dll from the program's folder, our
// doubles, instead of its own. Wine takes WINEDLLOVERRIDES from the Unix
// environment only (tools/wine-run sets it, and a Windows process cannot
// change it for its child), so the override goes into Wine's per-program
// registry key for the program, which the child reads as it starts, and
// comes out again when it ends. On Windows the key means nothing and the
// program's folder is searched first anyway.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/win32/child_process.h"

namespace {

const char* const kDoubles[] = {"setupapi", "hid"};

std::string BaseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

bool IsEmptyKey(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0, values = 0;
    LONG status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: e2e_run PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string appKey = "Software\\Wine\\AppDefaults\\" + BaseName(argv[1]);
    std::string overridesKey = appKey + "\\DllOverrides";
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, overridesKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        fprintf(stderr, "e2e_run: cannot write HKCU\\%s\n", overridesKey.c_str());
        return 2;
    }
    const char order[] = "native,builtin";
    for (const char* name : kDoubles)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order);

    DWORD code = 2;
    bool timedOut = false;
    if (!RunChild(std::vector<std::string>(argv + 1, argv + argc), INFINITE, &code, &timedOut))
        fprintf(stderr, "e2e_run: cannot start %s (error %lu)\n", argv[1], GetLastError());

    for (const char* name : kDoubles)
        RegDeleteValueA(key, name);
    RegCloseKey(key);
    if (IsEmptyKey(HKEY_CURRENT_USER, overridesKey))
        RegDeleteKeyA(HKEY_CURRENT_USER, overridesKey.c_str());
    if (IsEmptyKey(HKEY_CURRENT_USER, appKey))
        RegDeleteKeyA(HKEY_CURRENT_USER, appKey.c_str());
    return int(code);
}
