// The settings file of the real DLL: written beside a copy of it, in text
// mode with CR LF, read back, and a save that cannot replace the file.
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <stdio.h>

#include <string>

#include "plugin/exports/phone.h"

namespace {

typedef int(PHONE_CALL* SettingsFn)(PhoneSettings*);

// Binary mode keeps each CR LF pair as two bytes, which the comparison with the six lines relies
// on. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileBytes(const std::string& path)
{
    std::string content;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return content;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    fclose(f);
    return content;
}

// Replaces whatever the file held and writes the bytes as given, so a \n in the text stays a lone
// LF.
void WriteFileBytes(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

// True for a directory as well as for a file.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RunChecks(const char* plugin)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempPathA ends its result with a backslash, so none is added here. The process id keeps
    // runs at the same time in separate folders.
    std::string folder = std::string(temp) + "voip1511-settings-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), NULL);
    // The settings file is expected under the module's own base name: Handset.dll gives
    // Handset.cfg in the same folder.
    std::string dll = folder + "\\Handset.dll";
    std::string cfg = folder + "\\Handset.cfg";
    if (!EXPECT(CopyFileA(plugin, dll.c_str(), FALSE) != 0, "copied the DLL to %s", dll.c_str()))
        return;

    HMODULE module = LoadLibraryA(dll.c_str());
    SettingsFn get = reinterpret_cast<SettingsFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPhoneSettings")));
    SettingsFn save =
        reinterpret_cast<SettingsFn>(reinterpret_cast<void*>(GetProcAddress(module, "SavePhoneSettings")));
    if (!EXPECT(module && get && save, "loaded the copy and found the settings exports"))
        return;

    // 7 differs from the default 1, so the check passes only if the call really stores a ring.
    PhoneSettings settings = {7};
    int result = get(&settings);
    EXPECT(result == 0 && settings.ring == 1, "no file yet: ring %d (default 1)", int(settings.ring));

    settings.ring = 1;
    EXPECT(save(&settings) == 0, "SavePhoneSettings returns 0");
    const std::string expected =
        "{\r\n   \"customConf\" : {\r\n      \"ringType\" : 0\r\n   },\r\n   \"ring\" : 1\r\n}\r\n";
    std::string written = ReadFileBytes(cfg);
    EXPECT(written == expected, "the file beside the DLL holds the six lines with CR LF (%u bytes)",
           unsigned(written.size()));
    EXPECT(!Exists(cfg + ".tmp"), "no temporary file is left");

    settings.ring = -5;
    EXPECT(save(&settings) == 0, "saving ring -5");
    // Overwrites the -5 just saved, so that finding it again shows it came from the call and not
    // from this struct.
    settings.ring = 0;
    result = get(&settings);
    EXPECT(result == 0 && settings.ring == -5, "read back: ring %d", int(settings.ring));

    WriteFileBytes(cfg, "// the host's ring\n{ \"ring\" : 3, /* ours */ \"customConf\" : { \"ringType\" : 2 },\n"
                        "  \"other\" : [1, 2] }\n");
    result = get(&settings);
    EXPECT(result == 0 && settings.ring == 3, "a file with comments and other members: ring %d", int(settings.ring));
    // The ring type 2 has to carry over from the GetPhoneSettings call above to this save, so the
    // order of the two calls matters.
    settings.ring = 3;
    save(&settings);
    written = ReadFileBytes(cfg);
    EXPECT(written.find("\"ringType\" : 2") != std::string::npos && written.find("other") == std::string::npos &&
               written.find("//") == std::string::npos,
           "the ring type read from it is saved; comments and other members are not");

    // A directory where the file should be: the save fails and says so.
    DeleteFileA(cfg.c_str());
    // The name must be free first: CreateDirectoryA fails while a file holds it.
    CreateDirectoryA(cfg.c_str(), NULL);
    EXPECT(save(&settings) == -1, "a save that cannot replace the file returns -1");
    EXPECT((GetFileAttributesA(cfg.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0, "what stood there is unchanged");
    EXPECT(!Exists(cfg + ".tmp"), "no temporary file is left behind");
    RemoveDirectoryA(cfg.c_str());

    // The DLL must be unloaded before its file can be deleted, and the folder goes last because
    // RemoveDirectoryA takes only an empty one.
    FreeLibrary(module);
    DeleteFileA(cfg.c_str());
    DeleteFileA(dll.c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace

const TestProgram testProgram = {"settings_test", "PLUGIN.dll", false, RunChecks};
