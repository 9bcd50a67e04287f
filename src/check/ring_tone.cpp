#include "check/ring_tone.h"
#include "platform/clock.h"

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <new>
#include <vector>

#include "check/exit_codes.h"
#include "check/hid_list.h"
#include "check/key_names.h"
#include "check/loaded_dll.h"
#include "check/settings_place.h"
#include "check/settings_read.h"
#include "check/softphones.h"
#include "check/text_out.h"
#include "handset/host_keys.h"
#include "plugin/settings.h"

namespace {

// # confirms, as it ends an entry on a phone's menus; * steps back.
const int kFirstToneKey = kHostKey1;
const int kLastToneKey = kHostKey5;
const int kKeepKey = kHostKeyHash;
const int kLeaveKey = kHostKeyStar;

const unsigned kOpenWaitMs = 3000;
const unsigned kNextLookWaitMs = 7000;
const unsigned kToneMs = 4000;  // each pattern rings this long
const unsigned kIdleMs = 60000; // no key for this long: leave without a change
const unsigned kResultShownMs = 2000;
// Past the plug-in's next tick, so that the ringer's off and the display's
// last change reach the handset before Disconnect stops its thread.
const unsigned kSettleMs = 500;

// The plug-in's own file takes well under a kilobyte. One far larger than
// that, read whole by this 32-bit program, then by its copy of the plug-in,
// could leave no memory for the second read, which would take the defaults.
const LONGLONG kMaxSettingsBytes = 64LL << 20;

struct FileContent {
    bool exists = false;
    bool tooBig = false; // more than kMaxSettingsBytes, or more than memory takes
    LONGLONG size = 0;
    std::string bytes;
};

bool ReadFileContent(const std::wstring& path, FileContent& content)
{
    content = FileContent();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
    content.exists = true;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != FALSE;
    content.size = ok ? size.QuadPart : 0;
    content.tooBig = content.size > kMaxSettingsBytes;
    char chunk[4096];
    DWORD got = 0;
    try {
        while (ok && !content.tooBig && (ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0)
            content.bytes.append(chunk, got);
    } catch (const std::bad_alloc&) {
        content.tooBig = true;
    }
    if (content.tooBig)
        std::string().swap(content.bytes);
    CloseHandle(file);
    return ok && !content.tooBig;
}

bool Same(const FileContent& a, const FileContent& b)
{
    return a.exists == b.exists && a.bytes == b.bytes;
}

bool WriteNewFile(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    ok = FlushFileBuffers(file) && ok;
    return CloseHandle(file) && ok;
}

// Whether a file may be made beside path (the tone is staged there before it
// replaces the file); touches nothing. Otherwise false with the reason and
// the system's code.
bool FolderTakesFiles(const std::wstring& path, std::string& why, DWORD* code)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "a folder has its name";
        *code = ERROR_DIRECTORY;
        return false;
    }
    // Windows would refuse to replace it only once a tone is kept.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        why = "it is read-only: untick Read-only in its Properties, then run voip1511-check again";
        *code = ERROR_FILE_READ_ONLY;
        return false;
    }
    std::wstring beside = path + L".check";
    HANDLE probe = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        why = "its folder takes no new file: " + SystemText(*code);
        return false;
    }
    CloseHandle(probe);
    return true;
}

// What the chooser and its copy of the plug-in put in their folder (the DLL,
// its settings file and the plug-in's staged save), and nothing else: a
// folder of that name may hold files that are not ours, or be a link to
// one, and what is there or where it leads is left alone; the link itself
// is taken away.
void RemoveOwnFiles(const std::wstring& folder)
{
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const wchar_t* const names[] = {L"voip1511.dll", L"voip1511.cfg", L"voip1511.cfg.tmp"};
        for (const wchar_t* name : names) {
            std::wstring file = folder + L"\\" + name;
            // A Disconnect that found the copy's comm thread away from the
            // handset returns while the thread ends its pause, holding the
            // module until then: its file is in use for up to one tick.
            for (int i = 0; i < 50 && !DeleteFileW(file.c_str()); ++i) {
                DWORD error = GetLastError();
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                    break;
                Sleep(20);
            }
        }
    }
    RemoveDirectoryW(folder.c_str());
}

// A folder of our own at path: made, or one there already that is a plain
// folder (of an earlier run that was ended from outside).
bool MakeOwnFolder(const std::wstring& path)
{
    if (CreateDirectoryW(path.c_str(), nullptr))
        return true;
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool plainFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    SetLastError(code);
    return code == ERROR_ALREADY_EXISTS && plainFolder;
}

// The chooser's own folder in %TEMP%, or empty when Windows gives none.
std::wstring OwnTempFolder()
{
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(temp, n) + L"voip1511-check";
}

// The chooser's own copy of the plug-in, in a folder of its own under
// %TEMP%, with a settings file of its own: every tone tried goes there, so
// the user's file is never written while a tone is tried. One chooser runs
// at a time (main.cpp), so what an earlier one left there (ended from
// outside) is taken away first; nothing else there is touched.
class PrivateCopy {
public:
    ~PrivateCopy()
    {
        if (!folder.empty())
            RemoveOwnFiles(folder);
    }
    bool Make(const std::wstring& dll, const FileContent& settings, std::string& why)
    {
        folder = OwnTempFolder();
        if (folder.empty()) {
            why = "Windows gives none: set TEMP to a folder you can write";
            return false;
        }
        // %TEMP% itself, without its closing backslash.
        const std::wstring temp = folder.substr(0, folder.find_last_of(L'\\'));
        DWORD tempAttributes = GetFileAttributesW(temp.c_str());
        if (tempAttributes == INVALID_FILE_ATTRIBUTES || !(tempAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            why = Utf8FromWide(temp) +
                  (tempAttributes == INVALID_FILE_ATTRIBUTES ? " is not there" : " is a file, not a folder") +
                  ": set TEMP to a folder you can write";
            return false;
        }
        RemoveOwnFiles(folder);
        DWORD there = GetFileAttributesW(folder.c_str());
        if (there != INVALID_FILE_ATTRIBUTES && !(there & FILE_ATTRIBUTE_DIRECTORY)) {
            why = Utf8FromWide(folder) + ": a file that is not the chooser's has its name: delete it or rename it";
            return false;
        }
        if (!MakeOwnFolder(folder) || !CopyFileW(dll.c_str(), (folder + L"\\voip1511.dll").c_str(), TRUE) ||
            (settings.exists && !WriteNewFile(SettingsFile(), settings.bytes))) {
            why = Utf8FromWide(folder) + ": " + SystemText(GetLastError()) +
                  ": make room on its drive, or set TEMP to a folder you can write";
            return false;
        }
        return true;
    }
    std::wstring Dll() const { return folder + L"\\voip1511.dll"; }
    std::wstring SettingsFile() const { return folder + L"\\voip1511.cfg"; }

private:
    std::wstring folder;
};

enum class Kept { Replaced, AsItWas, Neither };

// The new file beside the user's, before it takes its place.
std::wstring StagedFile(const std::wstring& path)
{
    return path + L".keep";
}

// The empty files named rf*.tmp in the folder of path. Wine's ReplaceFileW
// moves the old file aside onto such a file, which it makes first, and leaves
// it behind when the move is refused (the file held open).
std::vector<std::wstring> EmptyAsideFiles(const std::wstring& path)
{
    std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"rf*.tmp").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && entry.nFileSizeLow == 0 && entry.nFileSizeHigh == 0)
            found.push_back(folder + entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// The user's file replaced in one step by the bytes given: staged beside it,
// then ReplaceFileW (which keeps the file's attributes and permissions), or,
// when there was no file, moved into place. The staged file carries the
// attributes already, for a system whose ReplaceFileW only renames (Wine).
// What happened is read back.
Kept ReplaceInOneStep(const std::wstring& path, const std::string& bytes, const FileContent& original, std::string& why)
{
    std::wstring staged = StagedFile(path);
    const DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = original.exists ? GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
    attributes =
        attributes == INVALID_FILE_ATTRIBUTES || !(attributes & kept) ? FILE_ATTRIBUTE_NORMAL : attributes & kept;
    bool moved = false;
    if (!WriteNewFile(staged, bytes, attributes)) {
        why = "no file can be made beside it: " + SystemText(GetLastError());
    } else if (original.exists) {
        std::vector<std::wstring> before = EmptyAsideFiles(path);
        moved = ReplaceFileW(path.c_str(), staged.c_str(), nullptr,
                             REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE;
        DWORD error = GetLastError();
        for (const std::wstring& aside : EmptyAsideFiles(path))
            if (std::find(before.begin(), before.end(), aside) == before.end())
                DeleteFileW(aside.c_str());
        SetLastError(error);
    } else {
        moved = MoveFileExW(staged.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    if (!moved && why.empty())
        why = "Windows did not let it be replaced: " + SystemText(GetLastError()) +
              "; another program may hold it open (a viewer, a backup or sync program): close it and try again";
    DeleteFileW(staged.c_str());
    FileContent now;
    if (ReadFileContent(path, now) && now.exists && now.bytes == bytes)
        return Kept::Replaced;
    return Same(now, original) ? Kept::AsItWas : Kept::Neither;
}

class Chooser {
public:
    Chooser(const std::wstring& d, LoadedDll& p, const PrivateCopy& c, const SettingsPlace& s, const FileContent& o) :
        userDll(d),
        plugin(p),
        exports(p.Exports()),
        copy(c),
        place(s),
        original(o),
        shownPath(Utf8FromWide(s.path))
    {
    }

    int Run();

private:
    bool Try(int ringType);
    int Keep(int tone);
    // How the user's file is now, after a run that did not keep a tone.
    std::string AsItWas();
    void Show(const char* text) { exports.SetCallState(1, text); }
    int Finish(const char* display, int code);
    int Stopped(int code, const char* result);

    const std::wstring& userDll; // the one the softphone loads, not our copy
    LoadedDll& plugin;
    const PluginExports& exports;
    const PrivateCopy& copy;
    const SettingsPlace& place;
    const FileContent& original;
    const std::string shownPath;
    HostPhoneSettings settings = {};
    int hostRing = 1;
};

// The plug-in takes a ring type only from its settings file: its own copy's
// file, in the plug-in's own layout, read back through GetPhoneSettings.
bool Chooser::Try(int ringType)
{
    if (!WriteNewFile(copy.SettingsFile(), SettingsText(hostRing, unsigned(ringType))))
        return false;
    exports.GetPhoneSettings(&settings);
    return true;
}

std::string Chooser::AsItWas()
{
    FileContent now;
    if (ReadFileContent(place.path, now) && Same(now, original))
        return shownPath + (original.exists ? " is as it was" : " is still not there");
    return shownPath + " was changed meanwhile, by another program";
}

int Chooser::Finish(const char* display, int code)
{
    exports.Ring(0);
    Show(display);
    Pause(kResultShownMs);
    exports.SetCallState(0, "");
    PauseWhole(kSettleMs);
    exports.Disconnect();
    return code;
}

int Chooser::Stopped(int code, const char* result)
{
    exports.Ring(0);
    exports.SetCallState(0, "");
    PauseWhole(kSettleMs); // not cut short: the stop is what it waits for
    exports.Disconnect();
    Say("Result: %s: no ring tone kept; %s.", result, AsItWas().c_str());
    return code;
}

int Chooser::Keep(int tone)
{
    exports.Ring(0);
    // A softphone started meanwhile would save its own tone over ours.
    const std::string softphone = SoftphoneWithThePlugin(userDll);
    if (!softphone.empty()) {
        Say("Result: FAILED: tone %d is not kept: a softphone has this plug-in %s meanwhile, and would put its "
            "own tone back: close the softphone, then run voip1511-check again; %s.",
            tone, softphone.c_str(), AsItWas().c_str());
        return Finish("NOT SAVED", kExitSoftphoneRunning);
    }
    settings.ring = hostRing;
    FileContent saved;
    if (exports.SavePhoneSettings(&settings) != 0 || !ReadFileContent(copy.SettingsFile(), saved) || !saved.exists) {
        Say("Result: FAILED: tone %d is not kept: the chooser's copy of the plug-in could not save its settings in "
            "the folder for temporary files (%%TEMP%%, %s): make room on its drive, or set TEMP to a folder you "
            "can write; %s.",
            tone, Utf8FromWide(copy.SettingsFile()).c_str(), AsItWas().c_str());
        return Finish("NOT SAVED", kExitTempFolder);
    }
    // Saved meanwhile by another program (an editor, a sync program): what it
    // saved is not ours to replace.
    FileContent now;
    const bool read = ReadFileContent(place.path, now);
    if (now.tooBig || (read && !Same(now, original))) {
        Say("Result: FAILED: tone %d is not kept: %s was changed meanwhile, by another program (an editor, a "
            "backup or sync program), and is left as that program saved it: run voip1511-check again.",
            tone, shownPath.c_str());
        return Finish("NOT SAVED", kExitSettingsFailed);
    }
    std::string why;
    Kept kept = ReplaceInOneStep(place.path, saved.bytes, original, why);
    if (kept == Kept::Replaced) {
        Say("Result: OK: ring tone %d kept: %s %s in one step (the softphone's own ring setting, %d, as it was). "
            "The softphone rings with it once it has read its settings again (at its next start).",
            tone, shownPath.c_str(), original.exists ? "replaced" : "written", hostRing);
        char text[32];
        snprintf(text, sizeof text, "TONE %d KEPT", tone);
        return Finish(text, kExitOk);
    }
    if (kept == Kept::AsItWas)
        Say("Result: FAILED: tone %d is not kept: %s; %s.", tone, why.c_str(), AsItWas().c_str());
    else
        Say("Result: FAILED: tone %d is not kept (%s), and %s is not as it was: another program changed it "
            "meanwhile.",
            tone, why.c_str(), shownPath.c_str());
    return Finish("NOT SAVED", kExitSettingsFailed);
}

int Chooser::Run()
{
    // As a host does: the settings first, so that the tone kept so far rings.
    exports.GetPhoneSettings(&settings);
    hostRing = settings.ring;
    Say("Settings file: %s (%s); the softphone's own ring setting (%d) stays as it is.", shownPath.c_str(),
        original.exists ? "there" : "not there yet", hostRing);

    Say("Looking for the handset...");
    exports.Connect();
    plugin.WaitForOpen(1, kOpenWaitMs);
    LoadedDllNews news = plugin.News();
    // As the check does: a handset Windows lists deserves the plug-in's next
    // look (one plugged in just now).
    if (!news.connected && news.triedToOpen && !StopAsked() && HandsetListed()) {
        Say("The plug-in's first look failed; the handset is listed, so waiting for its next look (about 5 s)...");
        plugin.WaitForOpen(2, kNextLookWaitMs);
        news = plugin.News();
    }
    if (StopAsked()) {
        exports.Disconnect();
        Say("Result: %s before the handset was ready. Nothing was changed.",
            StoppedByWindow() ? "the window was closed" : "stopped with Ctrl+C");
        return StoppedByWindow() ? kExitWindowClosed : kExitCtrlC;
    }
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
        if (StopAsked())
            return StoppedByWindow() ? Stopped(kExitWindowClosed, "the window was closed")
                                     : Stopped(kExitCtrlC, "stopped with Ctrl+C");
        if (plugin.News().writeFailed || plugin.News().readFailed) {
            exports.Disconnect();
            if (HandsetListed()) {
                Say("Result: FAILED: the plug-in could not write to the handset or read its keys: no ring tone kept; "
                    "%s.",
                    AsItWas().c_str());
                return kExitPluginFailed;
            }
            Say("Result: FAILED: the handset went away: no ring tone kept; %s.", AsItWas().c_str());
            return kExitHandsetGone;
        }
        if (ringEnd > 0 && PlatformClockMs() >= ringEnd) {
            exports.Ring(0);
            ringEnd = 0;
        }
        if (PlatformClockMs() - lastKey >= kIdleMs) {
            Say("No key for %u s: leaving without a change.", kIdleMs / 1000);
            Say("Result: no ring tone kept; %s.", AsItWas().c_str());
            return Finish("NOT CHANGED", kExitNotChosen);
        }
        for (const KeyEvent& key : plugin.TakeKeys()) {
            if (!key.pressed)
                continue;
            lastKey = PlatformClockMs();
            const std::string name = KeyName(key.keyNumber);
            if (key.keyNumber >= kFirstToneKey && key.keyNumber <= kLastToneKey) {
                int ringType = key.keyNumber - kFirstToneKey;
                exports.Ring(0);
                if (!Try(ringType)) {
                    Say("Result: FAILED: the chooser's own copy of the settings cannot be written in the folder for "
                        "temporary files (%%TEMP%%, %s): %s: make room on its drive, or set TEMP to a folder you "
                        "can write; %s.",
                        Utf8FromWide(copy.SettingsFile()).c_str(), SystemText(GetLastError()).c_str(),
                        AsItWas().c_str());
                    return Finish("NOT SAVED", kExitTempFolder);
                }
                exports.Ring(1);
                ringEnd = PlatformClockMs() + kToneMs;
                heard = ringType;
                char text[32];
                snprintf(text, sizeof text, "TONE %d  # KEEPS", key.keyNumber);
                Show(text);
                Say("Key %s: ringing tone %d. # keeps it.", name.c_str(), key.keyNumber);
            } else if (key.keyNumber == kKeepKey) {
                if (heard < 0) {
                    Say("Key #: press one of 1 to 5 first, to hear a tone.");
                    continue;
                }
                Say("Key #: keeping tone %d.", heard + kFirstToneKey);
                return Keep(heard + kFirstToneKey);
            } else if (key.keyNumber == kLeaveKey) {
                Say("Key *: leaving without a change.");
                Say("Result: no ring tone kept; %s.", AsItWas().c_str());
                return Finish("NOT CHANGED", kExitNotChosen);
            } else {
                Say("Key %s: not used here (1 to 5, # or *).", name.c_str());
            }
        }
        Pause(20);
    }
}

} // namespace

void RemoveWhatAnEndedChooserLeft()
{
    std::wstring folder = OwnTempFolder();
    if (!folder.empty())
        RemoveOwnFiles(folder);
}

int RunRingToneChooser(const std::wstring& dllPath)
{
    std::wstring beside = WideFromUtf8(SettingsFileNameFor(Utf8FromWide(dllPath)));
    if (beside.empty()) {
        Say("Result: FAILED: %s has no extension, so the plug-in has no settings file. Nothing was changed.",
            Utf8FromWide(dllPath).c_str());
        return kExitSettingsFailed;
    }
    SettingsPlace place = FindSettingsPlace(beside);
    const std::string shown = Utf8FromWide(place.path);
    if (place.virtualStore)
        Say("The softphone reads %s: Windows keeps that copy of %s for programs it runs without their own "
            "manifest, and the softphone has saved its settings there. The tone is kept in it.",
            shown.c_str(), Utf8FromWide(place.besideDll).c_str());
    if (!place.link.empty())
        Say("%s is a link to %s: the tone is kept in that file, and the link stays as it is.",
            Utf8FromWide(place.link).c_str(), shown.c_str());
    if (place.leadsNowhere) {
        Say("Result: FAILED: the settings file %s is a link that leads nowhere: the file it leads to is not there "
            "(a synced folder not yet filled, or a file moved), or leads back to the link. Put that file back, or "
            "delete the link, then run "
            "voip1511-check again. Nothing was changed.",
            shown.c_str());
        return kExitSettingsFailed;
    }
    std::string why;
    DWORD code = 0;
    if (!FolderTakesFiles(place.path, why, &code)) {
        if (code == ERROR_ACCESS_DENIED && place.protectedFolder)
            Say("Result: FAILED: Windows protects the folder of %s: run voip1511-check as administrator (right-click "
                "Command Prompt, Run as administrator). Nothing was changed.",
                shown.c_str());
        else
            Say("Result: FAILED: the settings file %s cannot be written (%s). Nothing was changed.", shown.c_str(),
                why.c_str());
        return kExitSettingsFailed;
    }
    // What a chooser ended from outside right at # may have left beside it.
    DeleteFileW(StagedFile(place.path).c_str());
    FileContent original;
    const bool read = ReadFileContent(place.path, original);
    if (original.tooBig) {
        Say("Result: FAILED: the settings file %s is %lld MB, more than the plug-in reads (its own take under a "
            "kilobyte): the softphone gets the default settings from it, and a tone kept would replace it. Delete "
            "it, or mend it in a text editor, then run voip1511-check again. Nothing was changed.",
            shown.c_str(), (long long)(original.size >> 20));
        return kExitSettingsUnreadable;
    }
    if (!read) {
        Say("Result: FAILED: the settings file %s cannot be read: %s: another program may hold it open (a viewer, "
            "a backup or sync program): close it, then run voip1511-check again. Nothing was changed.",
            shown.c_str(), SystemText(GetLastError()).c_str());
        return kExitSettingsFailed;
    }
    SettingsReading reading = ReadAsThePluginDoes(original.bytes);
    if (!reading.readable) {
        Say("Result: FAILED: the plug-in cannot read the settings file %s (at %s), so the softphone gets the default "
            "settings from it; a tone kept would replace it. Mend it in a text editor, or delete it, then run "
            "voip1511-check again. Nothing was changed.",
            shown.c_str(), reading.stoppedAt.c_str());
        return kExitSettingsUnreadable;
    }
    if (!reading.dropped.empty()) {
        std::string names;
        for (const std::string& name : reading.dropped)
            names += (names.empty() ? "" : ", ") + name;
        Say("The plug-in keeps only its ring tone and the softphone's ring setting in its file: a tone kept drops "
            "the rest of %s (%s), as every save of the softphone does.",
            shown.c_str(), names.c_str());
    }
    if (reading.ringType >= 0)
        Say("The tone kept now is tone %d.", reading.ringType + kFirstToneKey);
    else
        Say("No tone is kept yet: the handset rings tone %d.", kFirstToneKey);
    PrivateCopy copy;
    if (!copy.Make(dllPath, original, why)) {
        Say("Result: FAILED: the chooser cannot make its own copy of the plug-in in the folder for temporary files "
            "(%%TEMP%%): %s. Nothing was changed.",
            why.c_str());
        return kExitTempFolder;
    }
    LoadedDll plugin;
    std::string error;
    if (!plugin.Load(copy.Dll(), ShowDetails(), error)) {
        Say("Result: FAILED: %s", error.c_str());
        return kExitWrongDll;
    }
    Chooser chooser(dllPath, plugin, copy, place, original);
    return chooser.Run();
}
