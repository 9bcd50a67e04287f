// The settings file of a copy of the real DLL in folders that the ANSI code
// page cannot spell and in folders deeper than 260 characters: the file
// beside the module keeps its name and content, and a failed save leaves no
// temporary file behind.
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <stdio.h>

#include <string>

#include "plugin/exports/phone.h"

namespace {

typedef int(PHONE_CALL* SettingsFn)(PhoneSettings*);

const char kSixLines[] = "{\r\n   \"customConf\" : {\r\n      \"ringType\" : 0\r\n   },\r\n   \"ring\" : 42\r\n}\r\n";

// Every path below in its "\\?\" form, so that this program itself has no
// length limit.
std::wstring Long(const std::wstring& path)
{
    return L"\\\\?\\" + path;
}

std::string Narrow(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(size_t(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, NULL, NULL);
    out.resize(out.size() - 1);
    return out;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string content;
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return content;
}

void WriteFileBytes(const std::wstring& path, const std::string& content)
{
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteFile(file, content.data(), DWORD(content.size()), &written, NULL);
    CloseHandle(file);
}

struct Case {
    const char* name;
    std::wstring folder; // made with its parents
    const wchar_t* module;
    const wchar_t* settings;
    const wchar_t* stranger; // a file the cut path would have used, or null
};

// A folder below base such that folder + "\" + a leaf of leafLength has
// exactly `length` characters, made of names of at most 100 characters.
std::wstring FolderFor(const std::wstring& base, size_t leafLength, size_t length)
{
    std::wstring folder = base;
    size_t want = length - 1 - leafLength;
    while (want > folder.size()) {
        size_t room = want - folder.size() - 1; // the next name, after its backslash
        size_t part = room <= 100 ? room : room - 100 == 1 ? 50 : 100;
        folder += L"\\" + std::wstring(part, L'd');
    }
    return folder;
}

void MakeFolders(const std::wstring& folder, size_t fromLength)
{
    for (size_t at = fromLength; at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(Long(folder.substr(0, at)).c_str(), NULL);
    CreateDirectoryW(Long(folder).c_str(), NULL);
}

void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Long(folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(Long(path).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(Long(folder).c_str());
}

void CheckCase(const Case& c, const std::wstring& original, size_t rootLength)
{
    std::wstring dll = c.folder + L"\\" + c.module;
    std::wstring cfg = c.folder + L"\\" + c.settings;
    printf("%s (module path of %u characters):\n", c.name, unsigned(dll.size()));
    MakeFolders(c.folder, rootLength);
    if (!EXPECT(CopyFileW(original.c_str(), Long(dll).c_str(), FALSE) != 0, "copied the DLL there"))
        return;
    HMODULE module = LoadLibraryW(Long(dll).c_str());
    SettingsFn get = reinterpret_cast<SettingsFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPhoneSettings")));
    SettingsFn save =
        reinterpret_cast<SettingsFn>(reinterpret_cast<void*>(GetProcAddress(module, "SavePhoneSettings")));
    if (!EXPECT(module && get && save, "loaded the copy and found the settings exports"))
        return;

    PhoneSettings settings = {42};
    EXPECT(save(&settings) == 0, "SavePhoneSettings returns 0");
    std::string written = ReadFileBytes(cfg);
    EXPECT(written == kSixLines, "%ls beside the DLL holds the six lines (%u bytes)", c.settings,
           unsigned(written.size()));
    EXPECT(!Exists(cfg + L".tmp"), "no temporary file is left");
    if (c.stranger)
        EXPECT(!Exists(c.folder + L"\\" + c.stranger), "and no %ls, which a cut path names", c.stranger);

    WriteFileBytes(cfg, "{ \"ring\" : -3, \"customConf\" : { \"ringType\" : 2 } }");
    settings.ring = 0;
    EXPECT(get(&settings) == 0 && settings.ring == -3, "GetPhoneSettings reads that file back (ring %d)",
           int(settings.ring));
    settings.ring = 5;
    save(&settings);
    EXPECT(ReadFileBytes(cfg).find("\"ringType\" : 2") != std::string::npos, "the ring type read from it is saved");

    // A directory where the file should be: the save fails, says so and
    // leaves nothing of its own.
    DeleteFileW(Long(cfg).c_str());
    CreateDirectoryW(Long(cfg).c_str(), NULL);
    EXPECT(save(&settings) == -1, "a save that cannot replace the file returns -1");
    EXPECT(!Exists(cfg + L".tmp"), "and leaves no temporary file behind");
    RemoveDirectoryW(Long(cfg).c_str());
    FreeLibrary(module);
}

void RunChecks(const char* dll)
{
    wchar_t dllArg[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, dll, -1, dllArg, MAX_PATH);
    wchar_t full[MAX_PATH];
    GetFullPathNameW(dllArg, MAX_PATH, full, NULL);
    std::wstring original = full;

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring root = std::wstring(temp) + L"voip1511-paths-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Long(root).c_str(), NULL);
    // "Тест": Cyrillic, which code page 1252 turns into question marks.
    const std::wstring cyrillic = L"\x0422\x0435\x0441\x0442";
    char spelled[16] = {0};
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, 0, cyrillic.c_str(), -1, spelled, sizeof spelled, NULL, &lost);
    printf("ANSI code page %u: \"%s\" becomes \"%s\"%s\n", GetACP(), Narrow(cyrillic).c_str(), spelled,
           lost ? "" : " (this code page spells it: the folder case proves less here)");

    const Case cases[] = {
        {"a folder outside the ANSI code page", root + L"\\" + cyrillic, L"voip1511.dll", L"voip1511.cfg", NULL},
        {"a module path of 259 characters", FolderFor(root, 12, 259), L"voip1511.dll", L"voip1511.cfg", NULL},
        {"a module path of 263 characters", FolderFor(root, 12, 263), L"voip1511.dll", L"voip1511.cfg", NULL},
        // Cut at 260, this path would end in "hand." or earlier.
        {"a deep folder, hand.set.dll", FolderFor(root, 12, 330), L"hand.set.dll", L"hand.set.cfg", L"hand.cfg"},
    };
    for (const Case& c : cases)
        CheckCase(c, original, root.size());
    RemoveTree(root);
}

} // namespace

const TestProgram testProgram = {"settings_path_test", "PLUGIN.dll", false, RunChecks};
