/*
 * Loads a DLL, finds its exports by name and frees it again; a failed load returns null and leaves
 * a one-line reason in error.
 */
#include "module_loader.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

ModuleHandle LoadModule(const std::string& path, std::string& error)
{
    // The path is UTF-8 (CommandLineArguments): the wide call takes any folder name.
    int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    // With length -1 the size includes the terminating null; a failed conversion gives 0, and the
    // path stays empty.
    std::wstring wide(size_t(size > 0 ? size : 1), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], size);
    HMODULE module = LoadLibraryW(wide.c_str());
    if (!module) {
        // Read first, before another call can overwrite it.
        DWORD code = GetLastError();
        char text[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                       nullptr);
        // The system text ends with a line break; the error is one line.
        size_t n = strlen(text);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
            text[--n] = '\0';
        // Room for the longest case: 30 + 10 digits + 2 + 255 = 297 characters.
        char line[320];
        snprintf(line, sizeof line, "LoadLibrary failed with error %lu%s%s", static_cast<unsigned long>(code),
                 n ? ": " : "", text);
        error = line;
    }
    return reinterpret_cast<ModuleHandle>(module);
}

void* FindExport(ModuleHandle module, const char* name)
{
    // Null when the module has no such export.
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module)
{
    // A null handle, as a failed load returns, is ignored.
    if (module)
        FreeLibrary(reinterpret_cast<HMODULE>(module));
}
