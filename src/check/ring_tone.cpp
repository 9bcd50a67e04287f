#include "check/ring_tone.h"
#include "platform/clock.h"

#include <windows.h>

#include <stdio.h>

#include <vector>

#include "check/exit_codes.h"
#include "check/loaded_dll.h"
#include "check/text_out.h"
#include "handset/host_keys.h"

namespace {

// # confirms, as it ends an entry on a phone's menus; * steps back.
const int kFirstToneKey = kHostKey1;
const int kLastToneKey = kHostKey5;
const int kKeepKey = kHostKeyHash;
const int kLeaveKey = kHostKeyStar;

const unsigned kOpenWaitMs = 3000;
const unsigned kToneMs = 4000;  // each pattern rings this long
const unsigned kIdleMs = 60000; // no key for this long: leave without a change
const unsigned kResultShownMs = 2000;
const unsigned kSettleMs = 500;

// The settings file's name as the plug-in forms it: the DLL's own with .cfg.
std::wstring SettingsPath(const std::wstring& dll)
{
    size_t dot = dll.rfind(L'.');
    size_t folder = dll.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (folder != std::wstring::npos && folder > dot))
        return std::wstring();
    return dll.substr(0, dot) + L".cfg";
}

struct FileContent {
    bool exists = false;
    std::string bytes;
};

bool ReadFileContent(const std::wstring& path, FileContent& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        content.exists = false;
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    content.exists = true;
    char chunk[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0)
        content.bytes.append(chunk, got);
    CloseHandle(file);
    return ok;
}

bool WriteFileContent(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    return CloseHandle(file) && ok;
}

// Whether the plug-in can save there: the file itself, and a file beside it
// (it writes the new text beside the old one first). Touches nothing.
bool CanWrite(const std::wstring& path, std::string& why)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "a folder has its name";
        return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            why = SystemText(GetLastError());
            return false;
        }
        CloseHandle(file);
    }
    std::wstring beside = path + L".check";
    HANDLE probe = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        why = "its folder takes no new file: " + SystemText(GetLastError());
        return false;
    }
    CloseHandle(probe);
    return true;
}

class Chooser {
public:
    Chooser(LoadedDll& p, const std::wstring& cfg) :
        plugin(p),
        exports(p.Exports()),
        settingsPath(cfg)
    {
    }

    int Run();

private:
    // The plug-in takes a ring type only from its settings file: a short file
    // with the tone and the host's ring, read back through GetPhoneSettings.
    bool Hand(int ringType);
    bool PutBack();
    void Show(const char* text) { exports.SetCallState(1, text); }
    int Finish(const char* display, int code);

    LoadedDll& plugin;
    const PluginExports& exports;
    std::wstring settingsPath;
    FileContent original;
    bool touched = false;
    HostPhoneSettings settings = {};
    int hostRing = 1;
};

bool Chooser::Hand(int ringType)
{
    char text[96];
    snprintf(text, sizeof text, "{ \"customConf\" : { \"ringType\" : %d }, \"ring\" : %d }\r\n", ringType, hostRing);
    touched = true;
    if (!WriteFileContent(settingsPath, text))
        return false;
    exports.GetPhoneSettings(&settings);
    return true;
}

bool Chooser::PutBack()
{
    if (!touched)
        return true;
    if (original.exists)
        return WriteFileContent(settingsPath, original.bytes);
    return DeleteFileW(settingsPath.c_str()) != FALSE;
}

int Chooser::Finish(const char* display, int code)
{
    exports.Ring(0);
    Show(display);
    Pause(kResultShownMs);
    exports.SetCallState(0, "");
    Pause(kSettleMs);
    exports.Disconnect();
    return code;
}

int Chooser::Run()
{
    const std::string shownPath = Utf8FromWide(settingsPath);
    if (!ReadFileContent(settingsPath, original)) {
        Say("Result: FAILED: the settings file %s cannot be read: %s. Nothing was changed.", shownPath.c_str(),
            SystemText(GetLastError()).c_str());
        return kExitSettingsFailed;
    }
    exports.GetPhoneSettings(&settings);
    hostRing = settings.ring;
    Say("Settings file: %s (%s); the host's ring setting (ring %d) stays as it is.", shownPath.c_str(),
        original.exists ? "there" : "not there yet", hostRing);

    Say("Looking for the handset...");
    exports.Connect();
    plugin.WaitForOpen(1, kOpenWaitMs);
    LoadedDllNews news = plugin.News();
    if (!news.connected) {
        exports.Disconnect();
        Say("Result: FAILED: the plug-in found no handset it can open (%s). Plug it in, close the softphone, and "
            "run voip1511-check without --ring-tone to see why. Nothing was changed.",
            news.openError.empty() ? "no answer" : news.openError.c_str());
        return kExitNotFound;
    }
    Show("1-5 TRY  # KEEP");
    Say("The handset is ready. On its keypad: 1 to 5 ring tones 1 to 5; # keeps the tone last heard; * leaves "
        "everything as it was. Its display says: 1-5 TRY  # KEEP");

    int heard = -1; // the ringType last rung
    double lastKey = PlatformClockMs();
    double ringEnd = 0;
    for (;;) {
        if (StopAsked()) {
            Say("Stopped: leaving without a change.");
            break;
        }
        if (plugin.News().writeFailed || plugin.News().readFailed) {
            Say("The handset stopped answering: leaving without a change.");
            break;
        }
        if (ringEnd > 0 && PlatformClockMs() >= ringEnd) {
            exports.Ring(0);
            ringEnd = 0;
        }
        if (PlatformClockMs() - lastKey >= kIdleMs) {
            Say("No key for %u s: leaving without a change.", kIdleMs / 1000);
            break;
        }
        bool leave = false, keep = false;
        for (const KeyEvent& key : plugin.TakeKeys()) {
            if (!key.pressed)
                continue;
            lastKey = PlatformClockMs();
            if (key.keyNumber >= kFirstToneKey && key.keyNumber <= kLastToneKey) {
                int ringType = key.keyNumber - kFirstToneKey;
                exports.Ring(0);
                if (!Hand(ringType)) {
                    Say("Result: FAILED: the settings file %s cannot be written: %s.", shownPath.c_str(),
                        SystemText(GetLastError()).c_str());
                    PutBack();
                    return Finish("NOT SAVED", kExitSettingsFailed);
                }
                exports.Ring(1);
                ringEnd = PlatformClockMs() + kToneMs;
                heard = ringType;
                char text[32];
                snprintf(text, sizeof text, "TONE %d  # KEEPS", key.keyNumber);
                Show(text);
                Say("Key %d: ringing tone %d (ringType %d). # keeps it.", key.keyNumber, key.keyNumber, ringType);
            } else if (key.keyNumber == kKeepKey) {
                if (heard < 0) {
                    Say("Key #: press one of 1 to 5 first, to hear a tone.");
                    continue;
                }
                Say("Key #: keeping tone %d.", heard + kFirstToneKey);
                keep = true;
                break;
            } else if (key.keyNumber == kLeaveKey) {
                Say("Key *: leaving without a change.");
                leave = true;
                break;
            } else {
                Say("Key %d: not used here (1 to 5, # or *).", key.keyNumber);
            }
        }
        if (keep) {
            exports.Ring(0);
            settings.ring = hostRing;
            if (exports.SavePhoneSettings(&settings) != 0) {
                Say("Result: FAILED: the plug-in could not save %s. It is as it was.", shownPath.c_str());
                PutBack();
                return Finish("NOT SAVED", kExitSettingsFailed);
            }
            Say("Result: OK: ring tone %d kept: ringType %d written to %s, ring %d as it was. The softphone "
                "rings with it once it has read its settings again (at its next start).",
                heard + kFirstToneKey, heard, shownPath.c_str(), hostRing);
            char text[32];
            snprintf(text, sizeof text, "TONE %d KEPT", heard + kFirstToneKey);
            return Finish(text, kExitOk);
        }
        if (leave)
            break;
        Pause(20);
    }
    exports.Ring(0);
    if (!PutBack()) {
        Say("Result: FAILED: %s could not be put back as it was: %s.", shownPath.c_str(),
            SystemText(GetLastError()).c_str());
        return Finish("NOT SAVED", kExitSettingsFailed);
    }
    Say("Result: no ring tone kept; %s is as it was.", shownPath.c_str());
    return Finish("NOT CHANGED", kExitNotChosen);
}

} // namespace

int RunRingToneChooser(const std::wstring& dllPath)
{
    std::wstring cfg = SettingsPath(dllPath);
    std::string why;
    if (cfg.empty() || !CanWrite(cfg, why)) {
        Say("Result: FAILED: the settings file %s cannot be written (%s). Nothing was changed.",
            cfg.empty() ? "(none: the DLL's name has no extension)" : Utf8FromWide(cfg).c_str(),
            cfg.empty() ? "no name" : why.c_str());
        return kExitSettingsFailed;
    }
    LoadedDll plugin;
    std::string error;
    if (!plugin.Load(dllPath, false, error)) {
        Say("Result: FAILED: %s", error.c_str());
        return kExitWrongDll;
    }
    Chooser chooser(plugin, cfg);
    return chooser.Run();
}
