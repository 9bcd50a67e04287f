// check_driver SCENE PROGRAM MODULE [FILE]: runs voip1511-check as a user
// does, from a folder of its own whose name holds a space and letters outside
// the ANSI code page, with the plug-in beside it as voip1511.dll (MODULE "-":
// where PROGRAM is, beside the voip1511.dll there, as the package test runs
// the unpacked release; what the scene adds there is taken away again), under
// Wine against the virtual handset driver (through Wine's own setupapi.dll,
// hid.dll and HID class driver). Its input is not a console, so it must never
// wait for Enter. The scenes are the rows of kScenes below: what is laid out,
// what is done while the program runs, the exit code and what must hold of
// the files and the handset afterwards.
//
// Each scene starts from no node of ours, and waits until Windows lists what
// its layout says (a removed node gone, an added one there) before the
// program starts. Passes when the program ends with the row's exit code and
// every check of the row holds; prints the handset's display as it changed.
// Every node is removed again at the end.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testbed/driver/virtual_handset.h"
#include "testbed/handset/handset_model.h"

namespace {

// Into the check's key test: it opens 2.5 s after Connect (0.5 s for the
// ringer to be put off, 1.5 s of ringing, 0.5 s to settle) and lasts 5 s;
// the child's start under Wine takes well under a second.
const unsigned kPressAtMs = 4000;
const unsigned kReleaseAtMs = 4150;
// The chooser is ready about a second after its start; a tone rings 4 s.
const unsigned kToneKeyAtMs = 3000;
const unsigned kSecondKeyAtMs = 5500;
const unsigned kHeldMs = 150;
// Within the check's 1.5 s of ringing, which starts about 1 s in.
const unsigned kCheckRingingAtMs = 1800;
const DWORD kChildLimitMs = 40000;

// The host's key numbers of the handset's keys 4, # and *, by their raw codes.
const unsigned kRawKey4 = 0x0200;
const unsigned kRawKeyHash = 0x0008;
const unsigned kRawKeyStar = 0x0800;

// A settings file as the plug-in writes it: ring 5, ringType 1.
const char kSettingsBefore[] =
    "{\r\n   \"customConf\" : {\r\n      \"ringType\" : 1\r\n   },\r\n   \"ring\" : 5\r\n}\r\n";
const char kSettingsKept[] =
    "{\r\n   \"customConf\" : {\r\n      \"ringType\" : 3\r\n   },\r\n   \"ring\" : 5\r\n}\r\n";

// One the plug-in cannot read (a comma after the last member), and one with
// members it does not know, which its save drops.
const char kSettingsUnreadable[] =
    "{\r\n   \"customConf\" : {\r\n      \"ringType\" : 1\r\n   },\r\n   \"ring\" : 5,\r\n}\r\n";
const char kSettingsUnknown[] =
    "{\r\n   \"customConf\" : {\r\n      \"note\" : \"mine\",\r\n      \"ringType\" : 1\r\n   "
    "},\r\n   \"ring\" : 5,\r\n   \"volume\" : 7\r\n}\r\n";

// kSettingsBefore as an editor saves UTF-8, after a byte order mark, which
// the plug-in passes over; and text the plug-in parses but takes no settings
// from (not one object), whose defaults a save would put in its place.
const char kSettingsWithBom[] =
    "\xEF\xBB\xBF{\r\n   \"customConf\" : {\r\n      \"ringType\" : 1\r\n   },\r\n   \"ring\" : 5\r\n}\r\n";
const char kSettingsNotObject[] = "[ \"ring\", 5 ]\r\n";
// "{ }" as Notepad saves "Unicode": UTF-16, little end first, after its mark.
const std::string kSettingsUtf16("\xFF\xFE{\0 \0}\0", 8);
const LONGLONG kHugeBytes = 1536LL << 20;

// The one beside a DLL under Program Files whose VirtualStore copy is
// kSettingsBefore: another ring, another tone.
const char kSettingsBeside[] =
    "{\r\n   \"customConf\" : {\r\n      \"ringType\" : 0\r\n   },\r\n   \"ring\" : 2\r\n}\r\n";

int failures = 0;

// A folder and every folder above it that is missing.
bool CreateFolders(const std::wstring& folder)
{
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// A softphone holding the plug-in: loaded from the folder, connected.
struct Host {
    HMODULE module = nullptr;
    int(__stdcall* disconnect)(void) = nullptr;
};

int __stdcall HostLog(void*, const char*)
{
    return 0;
}
void __stdcall HostConnected(void) {}
int __stdcall HostKey(void*, int, int)
{
    return 0;
}

// connect false: loaded and handed its callbacks only, as a softphone whose
// user has not turned the handset on.
bool HostConnect(const std::wstring& dll, Host* host, bool connect = true)
{
    host->module = LoadLibraryW(dll.c_str());
    if (!host->module)
        return false;
    auto setCallbacks = reinterpret_cast<void(__stdcall*)(void*, int(__stdcall*)(void*, const char*),
                                                          void(__stdcall*)(void), int(__stdcall*)(void*, int, int))>(
        reinterpret_cast<void*>(GetProcAddress(host->module, "SetCallbacks")));
    auto connectExport =
        reinterpret_cast<int(__stdcall*)(void)>(reinterpret_cast<void*>(GetProcAddress(host->module, "Connect")));
    auto disconnect =
        reinterpret_cast<int(__stdcall*)(void)>(reinterpret_cast<void*>(GetProcAddress(host->module, "Disconnect")));
    if (!setCallbacks || !connectExport || !disconnect)
        return false;
    setCallbacks(nullptr, HostLog, HostConnected, HostKey);
    if (connect) {
        connectExport();
        host->disconnect = disconnect;
    }
    return true;
}

void HostEnd(Host* host)
{
    if (host->disconnect)
        host->disconnect();
    if (host->module)
        FreeLibrary(host->module);
    *host = Host();
}

// As RunChild, with wide arguments (the folder's name is outside the ANSI
// code page) and the input from the null device.
// What a scene does to the running program, at its time from the start.
struct During {
    // kRewrite: another program (an editor) saves the settings file anew.
    enum What { kNothing, kKill, kCtrlC, kCloseWindow, kUnplug, kHost, kRewrite } what = kNothing;
    unsigned atMs = 0;
    // kHost: a softphone started then, connecting this DLL.
    std::wstring hostDll;
    Host* host = nullptr;
    // kRewrite: the file and what is saved in it.
    std::wstring settings;
    const char* rewritten = nullptr;
};

bool WriteBytes(const std::wstring& path, const std::string& bytes);

void SleepUntilMs(double when)
{
    double left = when - VirtualHandsetNowMs();
    if (left > 0)
        Sleep(DWORD(left));
}

// This process's output and error, as they were, again once it has been on
// another console and back: a program started later writes here too.
struct StdHandles {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), error = GetStdHandle(STD_ERROR_HANDLE);
    ~StdHandles()
    {
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, error);
    }
};

// Ctrl+C typed in the program's own console window: onto its console, the
// event to every process there (this one ignores it), and back.
bool SendCtrlC(DWORD processId)
{
    StdHandles kept;
    FreeConsole();
    bool sent = false;
    if (AttachConsole(processId)) {
        SetConsoleCtrlHandler(nullptr, TRUE);
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        Sleep(200);
        FreeConsole();
    }
    AttachConsole(ATTACH_PARENT_PROCESS);
    printf("check_driver: Ctrl+C typed in its console: %s\n", sent ? "yes" : "NO");
    return sent;
}

// The program's own console window closed, as its close box does: onto its
// console to find the window, and back.
bool CloseItsWindow(DWORD processId)
{
    StdHandles kept;
    FreeConsole();
    bool posted = false;
    if (AttachConsole(processId)) {
        HWND window = GetConsoleWindow();
        posted = window && PostMessageW(window, WM_CLOSE, 0, 0);
        FreeConsole();
    }
    AttachConsole(ATTACH_PARENT_PROCESS);
    printf("check_driver: its console window closed: %s\n", posted ? "yes" : "NO");
    return posted;
}

// output: where its output goes, if not where this program's goes.
bool RunProgram(const std::vector<std::wstring>& args, DWORD limitMs, DWORD* code, bool* timedOut,
                During during = During(), double startMs = 0, HANDLE output = nullptr)
{
    std::wstring command;
    for (const std::wstring& arg : args)
        command += (command.empty() ? L"\"" : L" \"") + arg + L"\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    fflush(stdout);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output ? output : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = output ? output : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    *timedOut = false;
    // Ctrl+C needs a console of its own; the output still comes here.
    DWORD flags = during.what == During::kCtrlC || during.what == During::kCloseWindow ? CREATE_NEW_CONSOLE : 0;
    BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process);
    CloseHandle(input);
    if (!started)
        return false;
    if (during.what != During::kNothing) {
        SleepUntilMs(startMs + during.atMs);
        if (during.what == During::kKill) {
            printf("check_driver: the program ended from outside (as End task does)\n");
            TerminateProcess(process.hProcess, 97);
        } else if (during.what == During::kCtrlC) {
            SendCtrlC(process.dwProcessId);
        } else if (during.what == During::kCloseWindow) {
            CloseItsWindow(process.dwProcessId);
        } else if (during.what == During::kRewrite) {
            bool saved = WriteBytes(during.settings, during.rewritten);
            printf("check_driver: another program saved the settings file anew: %s\n", saved ? "yes" : "NO");
        } else if (during.what == During::kHost) {
            bool connected = HostConnect(during.hostDll, during.host);
            printf("check_driver: a softphone started and connected the plug-in: %s\n", connected ? "yes" : "NO");
        } else {
            printf("check_driver: the handset pulled out\n");
            VirtualHandsetUnplug();
        }
    }
    if (WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
        *timedOut = true;
        TerminateProcess(process.hProcess, 98);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return std::wstring(value, n < 32768 ? n : 0);
}

std::wstring TempFolder()
{
    wchar_t temp[MAX_PATH + 1] = L"";
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, n <= MAX_PATH ? n : 0);
}

void Expect(bool ok, const char* what)
{
    printf("check_driver: %s: %s\n", what, ok ? "yes" : "NO");
    if (!ok)
        ++failures;
}

void RemoveAll()
{
    VirtualHandsetUnplug();
    VirtualHandsetRemoveDecoys();
}

bool Plug()
{
    std::string error;
    if (!VirtualHandsetPlug(&error)) {
        printf("check_driver: the handset did not come up: %s\n", error.c_str());
        return false;
    }
    return true;
}

std::wstring Wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool ReadBytes(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[4096];
    DWORD got = 0;
    bytes.clear();
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return true;
}

// The files of the folder, sorted, for "nothing else was written".
std::string FolderListing(const std::wstring& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = Narrow(found.cFileName);
            if (name != "." && name != "..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names)
        listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

void RemoveFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolder(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// The display as the handset showed it, one line per change, decoded from
// the records the driver took; and the ring types of the ring-on records
// taken at or after fromMs.
void ReplayHandset(double fromMs, std::vector<int>* ringTypes, std::vector<std::string>* displays)
{
    HandsetModel model;
    model.PowerOn();
    std::string shown = "(blank)";
    int updates = 0;
    bool ringer = false;
    for (int i = 0, n = VirtualHandsetRecordCount(); i < n; ++i) {
        VirtualRecord record = VirtualHandsetRecord(i);
        if (record.bytes.size() != 4)
            continue;
        uint8_t report[5] = {0, record.bytes[0], record.bytes[1], record.bytes[2], record.bytes[3]};
        model.OnOutputReport(report, sizeof report, uint64_t(record.timeMs));
        if (record.bytes[0] == 0x50 && record.bytes[1] == 0x9C && record.bytes[3] == 0x8D && record.timeMs >= fromMs)
            ringTypes->push_back(record.bytes[2]);
        if (model.RingerOn() != ringer) {
            ringer = model.RingerOn();
            if (ringer)
                printf("check_driver: handset ringer: on, ring type %d\n", model.RingType());
            else
                printf("check_driver: handset ringer: off\n");
        }
        if (model.DisplayUpdates() != updates) {
            updates = model.DisplayUpdates();
            std::string now = model.ClockMode() ? "clock" : "\"" + model.DisplayText() + "\"";
            if (now != shown) {
                shown = now;
                displays->push_back(now);
                printf("check_driver: handset display: %s\n", now.c_str());
            }
        }
    }
}

void Clean(bool inPlace, const std::wstring& folder, const std::vector<std::wstring>& added)
{
    if (!inPlace) {
        RemoveFolder(folder);
        return;
    }
    for (const std::wstring& path : added) {
        if (!DeleteFileW(path.c_str()))
            RemoveDirectoryW(path.c_str());
    }
}

bool Contains(const std::vector<std::string>& texts, const std::string& wanted)
{
    for (const std::string& text : texts)
        if (text == wanted)
            return true;
    return false;
}

// The first of two choosers, started and left running.
HANDLE StartInBackground(const std::vector<std::wstring>& args)
{
    std::wstring command;
    for (const std::wstring& arg : args)
        command += (command.empty() ? L"\"" : L" \"") + arg + L"\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(input);
    if (!started)
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

} // namespace

// The program on a new console of its own, as Explorer starts it: it must
// still run after a while (waiting for Enter), and end once Enter is typed
// on that console. False, with the reason, otherwise.
bool RunOnOwnConsole(const std::vector<std::wstring>& args, DWORD* code)
{
    std::wstring command;
    for (const std::wstring& arg : args)
        command += (command.empty() ? L"\"" : L" \"") + arg + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                        &process)) {
        printf("check_driver: cannot start the program (error %lu)\n", GetLastError());
        return false;
    }
    bool waited = WaitForSingleObject(process.hProcess, 3000) == WAIT_TIMEOUT;
    printf("check_driver: still running after 3 s, waiting for Enter: %s\n", waited ? "yes" : "NO");
    bool typed = false;
    if (waited) {
        // Onto its console, to type Enter there.
        FreeConsole();
        if (AttachConsole(process.dwProcessId)) {
            HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
            INPUT_RECORD keys[2] = {};
            for (int i = 0; i < 2; ++i) {
                keys[i].EventType = KEY_EVENT;
                keys[i].Event.KeyEvent.bKeyDown = i == 0;
                keys[i].Event.KeyEvent.wRepeatCount = 1;
                keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
                keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
            }
            DWORD written = 0;
            typed = input != INVALID_HANDLE_VALUE && WriteConsoleInputW(input, keys, 2, &written) && written == 2;
            if (input != INVALID_HANDLE_VALUE)
                CloseHandle(input);
            FreeConsole();
        }
        AttachConsole(ATTACH_PARENT_PROCESS);
    }
    bool ended = WaitForSingleObject(process.hProcess, 5000) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process.hProcess, 98);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printf("check_driver: Enter typed on its console: %s; it ended on it: %s\n", typed ? "yes" : "NO",
           ended ? "yes" : "NO");
    return waited && typed && ended;
}

namespace {

// What a scene lays out before the program starts.
enum class Handset { kAbsent, kPlugged, kCrowded, kFailingWrites };
// The file the program is given as its argument, made in the folder; kBeside:
// no argument, the DLL beside the program.
// kSplitPath: a path with a space, unquoted: two arguments.
enum class Named {
    kBeside,
    kMissing,
    kNotes,
    kEmpty,
    kFolder,
    kCut,
    kBig,
    kNoExtension,
    kGivenFile,
    kInstalled,
    kSplitPath
};
// The settings file beside the DLL (or, for Named::kInstalled, its
// VirtualStore copy).
// kLinked: a symbolic link to a file in another folder (Synced), as a
// synced folder's file may be; kDeadLink: one to a file there that is not
// there (the synced folder not yet filled); kLinkLoop: one to itself. kHuge: kHugeBytes of zeros, a
// file that holds no data on the disk, more than a 32-bit program can read.
enum class Settings {
    kNone,
    kBefore,
    kBeforeHidden,
    kBeforeReadOnly,
    kBeforeHeldOpen,
    kBeforeHeldWhole,
    kThree,
    kFolder,
    kLinked,
    kUnreadable,
    kUnknownMembers,
    kWithBom,
    kNotObject,
    kDeadLink,
    kHuge,
    kUtf16,
    kLinkLoop
};
// The chooser's own place in %TEMP%. kMissing: TEMP and TMP name a folder
// that is not there, for the program only.
// kIsAFile: they name a file.
enum class Temp { kClean, kFileInItsPlace, kForeignFile, kMissing, kIsAFile };
// kLoaded: loaded, not connected. kCopyConnected: a copy of the DLL by
// another name in another folder (Installed\handset.dll), connected.
// kPrefixed: loaded and connected by the path's \\?\ form, as a path too
// long for the plain form is given.
// kGivenModule: FILE loaded, and nothing of it called.
enum class HostBefore { kNone, kConnected, kShortName, kLoaded, kCopyConnected, kPrefixed, kGivenModule };
// kPlantedHid: FILE as hid.dll beside the program. kStagedLeftover: the
// staged file a chooser ended from outside at # leaves (voip1511.cfg.keep),
// laid out after the folder's listing is taken, so that it must be gone.
enum class Extra { kNone, kPlantedHid, kStagedLeftover };

// What is done while it runs.
enum class Keys { kNone, kKey1, kKey4, kKey4ThenHash, kKey4ThenStar };
// kCheckAfterIt: once the program has ended, the handset check (no
// arguments) runs; the row's exit code is the check's. The first run's is
// the end from outside's (97), or, for a closed window, Wine's: 0 (Wine
// ends the program at once, without the close event Windows sends).
// kCaptured: its output taken into a file, then printed here as it was.
// kPersonAtConsole: RunWithPersonAtConsole; kPersonCtrlC: the same person
// types Ctrl+C when asked whether it rang. kCheckBeside: as kSecondChooser,
// the second the handset check (no arguments).
enum class Run {
    kOnce,
    kOwnConsole,
    kSecondChooser,
    kCheckBeside,
    kCheckAfterIt,
    kCaptured,
    kPersonAtConsole,
    kPersonCtrlC
};

// What a check looks at, once the program has ended.
struct Outcome {
    double start = 0;
    double checkAfterStart = 0; // Run::kCheckAfterIt
    std::wstring folder, settings, installed;
    std::string listingBefore;
    unsigned recordsBefore = 0;
    // The ring-on records from key 4 on, and the display as it changed.
    std::vector<int> ringTypes;
    std::vector<std::string> displays;
    bool fileThere = false;
    std::string before, after;
    std::string output; // Run::kCaptured
};
using Check = void (*)(const Outcome&);

// The ring types of the ring-on records, all of ring type 3 (sent as 0x0A).
bool AllRingTypeThree(const std::vector<int>& types)
{
    return !types.empty() && std::all_of(types.begin(), types.end(), [](int type) { return type == 3 + 7; });
}

void WroteTheCheck(const Outcome& o)
{
    // The check's text alone is 7 reports, the ringer 2 more.
    VirtualNodeStats stats = VirtualHandsetStats();
    printf("check_driver: the driver took %d output reports\n", stats.writes);
    Expect(stats.writes >= 9, "the plug-in wrote the check's text and the ringer to the handset");
    Expect(Contains(o.displays, "\"CHECK\""), "the handset showed CHECK");
}

void RangTheSettingsRingType(const Outcome& o)
{
    // Read as a host reads them, before Connect: the tone kept rings.
    std::vector<int> types;
    std::vector<std::string> displays;
    ReplayHandset(o.start, &types, &displays);
    Expect(AllRingTypeThree(types), "the check rang the ring type the settings keep, 3 (0x0A)");
}

void KeptToneFour(const Outcome& o)
{
    printf("check_driver: ring-on records after key 4: %u\n", unsigned(o.ringTypes.size()));
    Expect(AllRingTypeThree(o.ringTypes), "every ring-on record after key 4 carries ring type 3 (0x0A)");
    Expect(o.fileThere && o.after == kSettingsKept,
           "the settings file holds ringType 3 and ring 5, in the plug-in's own layout");
    Expect(Contains(o.displays, "\"TONE 4  # KEEPS\"") && Contains(o.displays, "\"TONE 4 KEPT\""),
           "the display said which tone rang and that it was kept");
}

// A file's attributes are its own: a hidden one stays hidden once kept.
void StaysHidden(const Outcome& o)
{
    DWORD attributes = GetFileAttributesW(o.settings.c_str());
    Expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN),
           "the kept file is hidden as it was");
}

void FileAsItWas(const Outcome& o)
{
    Expect(o.fileThere && o.after == o.before, "the settings file is byte for byte as it was");
}

// The file name the system gives once every link on the way is followed.
std::wstring FinalPath(const std::wstring& path)
{
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    wchar_t final[32768];
    DWORD n = GetFinalPathNameByHandleW(handle, final, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    return std::wstring(final, n < 32768 ? n : 0);
}

// Through the link, the file in Synced: the link stayed a link (a plain
// file in its place would lead nowhere else), and the file it leads to is
// there, with the tone.
void LinkStaysALink(const Outcome& o)
{
    std::wstring leadsTo = FinalPath(o.settings);
    printf("check_driver: voip1511.cfg leads to %s\n", Narrow(leadsTo).c_str());
    const std::wstring tail = L"\\Synced\\voip1511.cfg";
    Expect(leadsTo.size() > tail.size() && leadsTo.compare(leadsTo.size() - tail.size(), tail.size(), tail) == 0,
           "voip1511.cfg is still a link to the file in Synced");
    std::string target;
    Expect(ReadBytes(o.folder + L"\\Synced\\voip1511.cfg", target) && target == kSettingsKept,
           "the file in Synced holds the tone kept");
}

// A link that leads nowhere made nothing where it leads, and is still the
// link: once its file is there, it leads to it.
void DeadLinkStaysALink(const Outcome& o)
{
    const std::wstring target = o.folder + L"\\Synced\\voip1511.cfg";
    Expect(GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES, "nothing was made where the link leads");
    WriteBytes(target, kSettingsBefore);
    std::wstring leadsTo = FinalPath(o.settings);
    printf("check_driver: voip1511.cfg leads to %s\n", Narrow(leadsTo).c_str());
    const std::wstring tail = L"\\Synced\\voip1511.cfg";
    Expect(leadsTo.size() > tail.size() && leadsTo.compare(leadsTo.size() - tail.size(), tail.size(), tail) == 0,
           "voip1511.cfg is still a link to Synced\\voip1511.cfg");
}

// Its bytes hold NULs: compared whole, not as the C string BytesLaidOut gives.
void Utf16AsItWas(const Outcome& o)
{
    Expect(o.fileThere && o.after == kSettingsUtf16, "the settings file is byte for byte as it was");
}

void HugeFileAsItWas(const Outcome& o)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool there = GetFileAttributesExW(o.settings.c_str(), GetFileExInfoStandard, &data);
    LONGLONG size = there ? LONGLONG(data.nFileSizeHigh) << 32 | data.nFileSizeLow : -1;
    Expect(size == kHugeBytes, "the huge settings file is there, of its size");
}

// What another program saved in the file while a tone rang is what it holds.
void AsTheOtherProgramSavedIt(const Outcome& o)
{
    Expect(o.fileThere && o.after == kSettingsUnreadable, "the settings file holds what the other program saved");
}

void Key4Rang(const Outcome& o)
{
    Expect(!o.ringTypes.empty(), "key 4 rang the handset");
}

void SaidNotChanged(const Outcome& o)
{
    Expect(Contains(o.displays, "\"NOT CHANGED\""), "the display said nothing was changed");
}

void ShowedCheckBeforeTheStop(const Outcome& o)
{
    Expect(Contains(o.displays, "\"CHECK\""), "the handset showed CHECK before the stop");
}

void QuietAtTheEnd(const Outcome&)
{
    HandsetModel model;
    model.PowerOn();
    for (int i = 0, n = VirtualHandsetRecordCount(); i < n; ++i) {
        VirtualRecord record = VirtualHandsetRecord(i);
        uint8_t report[5] = {0, record.bytes[0], record.bytes[1], record.bytes[2], record.bytes[3]};
        if (record.bytes.size() == 4)
            model.OnOutputReport(report, sizeof report, uint64_t(record.timeMs));
    }
    Expect(!model.RingerOn(), "the ringer is off at the end");
    Expect(model.ClockMode(), "the display is back to the clock at the end");
}

void StaysReadOnly(const Outcome& o)
{
    DWORD attributes = GetFileAttributesW(o.settings.c_str());
    Expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY),
           "the settings file is still read-only");
}

void DidNotRing(const Outcome& o)
{
    Expect(o.ringTypes.empty(), "the handset did not ring");
}

void FolderInItsPlaceStays(const Outcome& o)
{
    DWORD attributes = GetFileAttributesW(o.settings.c_str());
    Expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
           "the folder in the settings file's place is still there");
}

void ProgramNeverRang(const Outcome& o)
{
    // The host's plug-in wrote to the handset; the program's must not.
    std::vector<int> types;
    std::vector<std::string> displays;
    ReplayHandset(o.start, &types, &displays);
    Expect(types.empty(), "the program did not ring the handset");
    printf("check_driver: output reports before the program: %u\n", o.recordsBefore);
}

void FileBesideTheDllAsItWas(const Outcome& o)
{
    std::string beside;
    Expect(ReadBytes(o.installed + L"\\voip1511.cfg", beside) && beside == kSettingsBeside,
           "the settings file beside the DLL is byte for byte as it was");
}

void FileInTheChoosersPlaceStays(const Outcome&)
{
    std::string other;
    Expect(ReadBytes(TempFolder() + L"voip1511-check", other) && other == "Someone else's file.\r\n",
           "the file with the name of the chooser's folder is as it was");
}

void ForeignFileStays(const Outcome&)
{
    std::string notes;
    Expect(ReadBytes(TempFolder() + L"voip1511-check\\notes.txt", notes) && notes == "The user's own notes.\r\n",
           "the file in the chooser's folder that is not its own is still there");
    Expect(GetFileAttributesW((TempFolder() + L"voip1511-check\\voip1511.dll").c_str()) == INVALID_FILE_ATTRIBUTES,
           "the chooser took its own copy of the plug-in away");
}

void PlantedNotLoaded(const Outcome& o)
{
    Expect(GetFileAttributesW((o.folder + L"\\planted-hid-loaded").c_str()) == INVALID_FILE_ATTRIBUTES,
           "the hid.dll beside the program was not loaded");
}

// The check after a run ended from outside while a tone rang: the ringer
// was still on when it started, and the first the check did to the ringer
// was to put it off; the ended run's copy of the plug-in is gone.
void QuietFirstAfterTheEnd(const Outcome& o)
{
    HandsetModel model;
    model.PowerOn();
    bool ringingAtItsStart = false, firstOff = false, seen = false;
    for (int i = 0, n = VirtualHandsetRecordCount(); i < n; ++i) {
        VirtualRecord record = VirtualHandsetRecord(i);
        if (record.bytes.size() != 4)
            continue;
        if (record.timeMs >= o.checkAfterStart && !seen) {
            ringingAtItsStart = model.RingerOn();
            if (record.bytes[0] == 0x50 && record.bytes[1] == 0x9C) {
                seen = true;
                firstOff = record.bytes[2] == 0 && record.bytes[3] == 0;
            }
        }
        uint8_t report[5] = {0, record.bytes[0], record.bytes[1], record.bytes[2], record.bytes[3]};
        model.OnOutputReport(report, sizeof report, uint64_t(record.timeMs));
    }
    Expect(ringingAtItsStart, "the ringer was still on when the check started");
    Expect(seen && firstOff, "the check's first ringer record put it off");
    Expect(GetFileAttributesW((TempFolder() + L"voip1511-check").c_str()) == INVALID_FILE_ATTRIBUTES,
           "the ended chooser's copy of the plug-in in %TEMP% is gone");
}

// With the line that asks for Enter when it owns its window: 25 lines, none
// wider than 79 letters (an 80th would wrap on a console 80 wide).
void HelpOnOneScreen(const Outcome& o)
{
    std::wstring text = Wide(o.output);
    size_t lines = 0, widest = 0, width = 0;
    for (wchar_t c : text) {
        if (c == L'\n') {
            ++lines;
            widest = std::max(widest, width);
            width = 0;
        } else if (c != L'\r') {
            ++width;
        }
    }
    printf("check_driver: the help: %u lines, the widest %u letters\n", unsigned(lines), unsigned(widest));
    Expect(lines > 10 && lines + 1 <= 25 && widest <= 79, "the help fits one screen of 80 by 25");
}

void FolderAsItWas(const Outcome& o)
{
    Expect(FolderListing(o.folder) == o.listingBefore, "no file was added to the folder or taken from it");
}

struct Scene {
    const char* name = "";
    int exitCode = 0;
    // Laid out before the start.
    Handset handset = Handset::kAbsent;
    const wchar_t* option = nullptr; // the program's first argument
    Named named = Named::kBeside;
    Settings settings = Settings::kNone;
    Temp temp = Temp::kClean;
    HostBefore host = HostBefore::kNone;
    Extra extra = Extra::kNone;
    // Done while it runs.
    Keys keys = Keys::kNone;
    During::What event = During::kNothing;
    unsigned eventAtMs = 0;
    Run run = Run::kOnce;
    // What must hold afterwards, in this order.
    std::vector<Check> checks = {};
};

const wchar_t kRingTone[] = L"--ring-tone";
const unsigned kWhileToneRingsMs = kToneKeyAtMs + 1500;

const Scene kScenes[] = {
    // The handset check.
    {.name = "none", .exitCode = 4, .checks = {FolderAsItWas}},
    // A settings file that keeps ring type 3; key 1 during the key test.
    {.name = "handset",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = L"--details",
     .settings = Settings::kThree,
     .keys = Keys::kKey1,
     .checks = {WroteTheCheck, RangTheSettingsRingType, FolderAsItWas}},
    // A node with other IDs, then the handset.
    {.name = "crowded", .exitCode = 0, .handset = Handset::kCrowded, .checks = {WroteTheCheck, FolderAsItWas}},
    {.name = "write-fails", .exitCode = 6, .handset = Handset::kFailingWrites, .checks = {FolderAsItWas}},
    {.name = "check-host",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .host = HostBefore::kConnected,
     .checks = {ProgramNeverRang, FolderAsItWas}},
    // A person at its console: asked whether the handset rang, the keys
    // shown until Enter.
    {.name = "check-console",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .run = Run::kPersonAtConsole,
     .checks = {WroteTheCheck, FolderAsItWas}},
    // The check of the unpacked copy while a softphone drives the handset
    // through the installed one.
    // Ctrl+C typed when asked whether it rang: stopped there, and it says
    // nothing more of the test.
    {.name = "check-console-ctrlc",
     .exitCode = 8,
     .handset = Handset::kPlugged,
     .run = Run::kPersonCtrlC,
     .checks = {QuietAtTheEnd, FolderAsItWas}},
    {.name = "check-host-copy",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .host = HostBefore::kCopyConnected,
     .checks = {ProgramNeverRang, FolderAsItWas}},
    {.name = "check-ctrlc",
     .exitCode = 8,
     .handset = Handset::kPlugged,
     .event = During::kCtrlC,
     .eventAtMs = kCheckRingingAtMs,
     .checks = {ShowedCheckBeforeTheStop, QuietAtTheEnd, FolderAsItWas}},
    {.name = "check-unplug",
     .exitCode = 10,
     .handset = Handset::kPlugged,
     .event = During::kUnplug,
     .eventAtMs = kPressAtMs,
     .checks = {FolderAsItWas}},

    // What the user reads before anything else, for each file that is not the plug-in.
    {.name = "help", .exitCode = 0, .option = L"/?", .run = Run::kCaptured, .checks = {HelpOnOneScreen, FolderAsItWas}},
    {.name = "slash-version", .exitCode = 0, .option = L"/version", .checks = {FolderAsItWas}},
    {.name = "unknown-option", .exitCode = 1, .option = L"--ring", .checks = {FolderAsItWas}},
    {.name = "slash-ring", .exitCode = 4, .option = L"/ring-tone", .checks = {FolderAsItWas}},
    {.name = "slash-upper", .exitCode = 4, .option = L"/RING-TONE", .checks = {FolderAsItWas}},
    // A path with a space, not in quotes.
    {.name = "unquoted-spaces", .exitCode = 1, .named = Named::kSplitPath, .checks = {FolderAsItWas}},
    {.name = "missing", .exitCode = 2, .named = Named::kMissing, .checks = {FolderAsItWas}},
    // Started on a console of its own, as from Explorer: it waits for Enter,
    // and ends on it.
    {.name = "own-console",
     .exitCode = 2,
     .named = Named::kMissing,
     .run = Run::kOwnConsole,
     .checks = {FolderAsItWas}},
    {.name = "text", .exitCode = 2, .named = Named::kNotes, .checks = {FolderAsItWas}},
    {.name = "empty", .exitCode = 2, .named = Named::kEmpty, .checks = {FolderAsItWas}},
    {.name = "folder", .exitCode = 2, .named = Named::kFolder, .checks = {FolderAsItWas}},
    // FILE (a 64-bit DLL, an unrelated 32-bit one).
    {.name = "file", .exitCode = 2, .named = Named::kGivenFile, .checks = {FolderAsItWas}},
    // The first 100,000 bytes of the DLL; the DLL with 70 MiB appended; a
    // copy named "plugin", without extension, and no plugin.dll: each is
    // checked and loaded as it is named.
    {.name = "cut", .exitCode = 2, .named = Named::kCut, .checks = {FolderAsItWas}},
    {.name = "big", .exitCode = 4, .named = Named::kBig, .checks = {FolderAsItWas}},
    {.name = "noext", .exitCode = 4, .named = Named::kNoExtension, .checks = {FolderAsItWas}},
    // FILE as hid.dll beside the program, which would leave a mark beside
    // itself if it were loaded.
    {.name = "planted", .exitCode = 4, .extra = Extra::kPlantedHid, .checks = {PlantedNotLoaded, FolderAsItWas}},

    // The ring-tone chooser: key 4 rings tone 4, # keeps it, * leaves.
    {.name = "ring-keep",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBeforeHidden,
     .keys = Keys::kKey4ThenHash,
     .checks = {KeptToneFour, StaysHidden, Key4Rang, FolderAsItWas}},
    {.name = "ring-leave",
     .exitCode = 7,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4ThenStar,
     .checks = {FileAsItWas, Key4Rang, SaidNotChanged, FolderAsItWas}},
    {.name = "ring-link",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kLinked,
     .keys = Keys::kKey4ThenHash,
     .checks = {KeptToneFour, LinkStaysALink, FolderAsItWas}},
    // The plug-in cannot read it: refused before any tone rings.
    {.name = "ring-unreadable",
     .exitCode = 13,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kUnreadable,
     .checks = {FileAsItWas, DidNotRing, FolderAsItWas}},
    // Members the plug-in does not know: named, then dropped by its save.
    {.name = "ring-unknown",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kUnknownMembers,
     .keys = Keys::kKey4ThenHash,
     .checks = {KeptToneFour, FolderAsItWas}},
    // Saved by an editor as UTF-8 with a byte order mark: read, and kept.
    {.name = "ring-bom",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kWithBom,
     .keys = Keys::kKey4ThenHash,
     .checks = {KeptToneFour, FolderAsItWas}},
    // Parsed, but not one object: the plug-in takes no settings from it.
    {.name = "ring-not-object",
     .exitCode = 13,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kNotObject,
     .checks = {FileAsItWas, DidNotRing, FolderAsItWas}},
    // Saved as UTF-16, which the plug-in does not read: refused, and said so.
    {.name = "ring-utf16",
     .exitCode = 13,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kUtf16,
     .checks = {Utf16AsItWas, DidNotRing, FolderAsItWas}},
    // 1.5 GB: refused as one the plug-in does not read, not read whole.
    {.name = "ring-huge",
     .exitCode = 13,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kHuge,
     .checks = {HugeFileAsItWas, DidNotRing, FolderAsItWas}},
    // A link that leads nowhere: it stays the link, nothing is made.
    {.name = "ring-dead-link",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kDeadLink,
     .keys = Keys::kKey4ThenHash,
     .checks = {FolderAsItWas, DeadLinkStaysALink}},
    {.name = "ring-link-loop",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kLinkLoop,
     .keys = Keys::kKey4ThenHash,
     .checks = {FolderAsItWas, DidNotRing}},
    // Another program saves the file anew while a tone rings: # keeps
    // nothing, and what it saved stays.
    {.name = "ring-changed",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4ThenHash,
     .event = During::kRewrite,
     .eventAtMs = kToneKeyAtMs + 1000,
     .checks = {AsTheOtherProgramSavedIt, Key4Rang, FolderAsItWas}},
    {.name = "ring-nohandset",
     .exitCode = 4,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .checks = {FileAsItWas, FolderAsItWas}},
    {.name = "ring-folder",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kFolder,
     .checks = {FolderInItsPlaceStays, DidNotRing, FolderAsItWas}},
    // Read-only by its Properties: it says so before any tone rings.
    {.name = "ring-readonly",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBeforeReadOnly,
     .checks = {FileAsItWas, StaysReadOnly, DidNotRing, FolderAsItWas}},
    {.name = "ring-leftover",
     .exitCode = 4,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .extra = Extra::kStagedLeftover,
     .checks = {FileAsItWas, FolderAsItWas}},
    // A file has the name of the chooser's own folder in %TEMP%: it says
    // so, and that file stays.
    {.name = "ring-temp-file",
     .exitCode = 14,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .temp = Temp::kFileInItsPlace,
     .checks = {FileAsItWas, FileInTheChoosersPlaceStays, FolderAsItWas}},
    {.name = "ring-temp-missing",
     .exitCode = 14,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .temp = Temp::kMissing,
     .checks = {FileAsItWas, DidNotRing, FolderAsItWas}},
    {.name = "ring-temp-is-file",
     .exitCode = 14,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .temp = Temp::kIsAFile,
     .checks = {FileAsItWas, DidNotRing, FolderAsItWas}},
    // The chooser's own folder is there already and holds a file that is
    // not the chooser's: that file stays.
    {.name = "ring-temp-foreign",
     .exitCode = 4,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .temp = Temp::kForeignFile,
     .checks = {FileAsItWas, ForeignFileStays, FolderAsItWas}},
    // Windows's VirtualStore copy, which a softphone that Windows
    // virtualises reads, of a plug-in installed under Program Files: the
    // tone is kept in that copy, the file beside the DLL is as it was.
    {.name = "ring-virtualstore",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .named = Named::kInstalled,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4ThenHash,
     .checks = {KeptToneFour, Key4Rang, FileBesideTheDllAsItWas, FolderAsItWas}},

    // The user's file while a tone is tried: never written until # keeps
    // one, then replaced in one step or left as it was.
    // Ended from outside while the tone rings (End task).
    {.name = "ring-kill",
     .exitCode = 97,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4,
     .event = During::kKill,
     .eventAtMs = kWhileToneRingsMs,
     .checks = {FileAsItWas, Key4Rang, FolderAsItWas}},
    {.name = "ring-kill-then-check",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4,
     .event = During::kKill,
     .eventAtMs = kWhileToneRingsMs,
     .run = Run::kCheckAfterIt,
     .checks = {FileAsItWas, QuietFirstAfterTheEnd, FolderAsItWas}},
    // Its window closed while a tone rings, as Wine does it (see Run).
    {.name = "ring-close-window",
     .exitCode = 0,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4,
     .event = During::kCloseWindow,
     .eventAtMs = kWhileToneRingsMs,
     .run = Run::kCheckAfterIt,
     .checks = {FileAsItWas, QuietFirstAfterTheEnd, FolderAsItWas}},
    // Another program holds the file open (reading, sharing reading and
    // writing, as a viewer does).
    // Held open by a program that shares it with nobody: it cannot even be
    // read.
    {.name = "ring-held-whole",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBeforeHeldWhole,
     .checks = {DidNotRing, FolderAsItWas}},
    {.name = "ring-held",
     .exitCode = 3,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBeforeHeldOpen,
     .keys = Keys::kKey4ThenHash,
     .checks = {FileAsItWas, Key4Rang, FolderAsItWas}},
    // A second chooser while the first runs: the row's code is the
    // second's; the first keeps tone 4.
    {.name = "ring-two",
     .exitCode = 11,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4ThenHash,
     .run = Run::kSecondChooser,
     .checks = {KeptToneFour, FolderAsItWas}},
    {.name = "ring-check-beside",
     .exitCode = 11,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4ThenHash,
     .run = Run::kCheckBeside,
     .checks = {KeptToneFour, FolderAsItWas}},
    {.name = "ring-host",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .host = HostBefore::kConnected,
     .checks = {FileAsItWas, ProgramNeverRang, FolderAsItWas}},
    // Loaded by a softphone that has not connected it: its save would still
    // put its own tone back.
    {.name = "ring-host-loaded",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .host = HostBefore::kLoaded,
     .checks = {FileAsItWas, DidNotRing, FolderAsItWas}},
    {.name = "ring-host-prefixed",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .host = HostBefore::kPrefixed,
     .checks = {FileAsItWas, ProgramNeverRang, FolderAsItWas}},
    {.name = "ring-host-all-but-one",
     .exitCode = 4,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .host = HostBefore::kGivenModule,
     .checks = {FileAsItWas, FolderAsItWas}},
    // The host loaded the plug-in by the folder's short name.
    {.name = "ring-host-short",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .host = HostBefore::kShortName,
     .checks = {FileAsItWas, ProgramNeverRang, FolderAsItWas}},
    // A softphone starts and connects the plug-in after key 4, before #.
    {.name = "ring-host-late",
     .exitCode = 12,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4ThenHash,
     .event = During::kHost,
     .eventAtMs = kToneKeyAtMs + 1000,
     .checks = {FileAsItWas, Key4Rang, FolderAsItWas}},
    {.name = "ring-ctrlc",
     .exitCode = 8,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4,
     .event = During::kCtrlC,
     .eventAtMs = kWhileToneRingsMs,
     .checks = {FileAsItWas, Key4Rang, QuietAtTheEnd, FolderAsItWas}},
    // Not "went away", since the handset is still there.
    {.name = "ring-write-fails",
     .exitCode = 6,
     .handset = Handset::kFailingWrites,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .checks = {FileAsItWas, FolderAsItWas}},
    {.name = "ring-unplug",
     .exitCode = 10,
     .handset = Handset::kPlugged,
     .option = kRingTone,
     .settings = Settings::kBefore,
     .keys = Keys::kKey4,
     .event = During::kUnplug,
     .eventAtMs = kWhileToneRingsMs,
     .checks = {FileAsItWas, Key4Rang, FolderAsItWas}},
};

// A word for the shell, whatever its letters: a path may hold an apostrophe.
std::string ShellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Under Wine, a Unix shell's commands run in folder; false when they failed,
// or when this is not Wine. Wine starts Unix programs, but its handle of one
// may signal before the program has run, and its exit code says little: the
// commands leave a mark when they succeed, which is waited for. They come
// from a file given as the shell's input, so that the folder's name, whatever
// its letters, reaches the shell as the Unix bytes Wine gives for it.
bool RunUnixCommandsIn(const std::wstring& folder, const std::string& commands)
{
    using UnixName = char*(__cdecl*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixFolder = unixName ? unixName(folder.c_str()) : nullptr;
    if (!unixFolder)
        return false;
    std::string script = "cd " + ShellQuoted(unixFolder) + " && " + commands + " && : >unix-commands-done\n";
    HeapFree(GetProcessHeap(), 0, unixFolder);
    const std::wstring scriptFile = folder + L"\\unix-commands.sh", done = folder + L"\\unix-commands-done";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input = INVALID_HANDLE_VALUE;
    if (WriteBytes(scriptFile, script))
        input = CreateFileW(scriptFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    std::wstring command = L"Z:\\bin\\sh -s";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    bool ran = false;
    for (int i = 0; i < 250 && !ran; ++i) {
        ran = GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!ran)
            Sleep(20);
    }
    CloseHandle(input);
    DeleteFileW(done.c_str());
    if (!ran)
        printf("check_driver: the Unix commands did not run: %s", script.c_str());
    return ran;
}

// A symbolic link name in folder to target (relative to folder). Under Wine
// a Windows program cannot make one: CreateSymbolicLinkW says yes and makes
// nothing.
bool MakeFileLink(const std::wstring& folder, const std::wstring& name, const std::wstring& target)
{
    std::wstring windowsTarget = target;
    std::replace(windowsTarget.begin(), windowsTarget.end(), L'/', L'\\');
    if (!GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"))
        return CreateSymbolicLinkW((folder + L"\\" + name).c_str(), windowsTarget.c_str(),
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
    return RunUnixCommandsIn(folder, "ln -s " + ShellQuoted(Narrow(target)) + " " + ShellQuoted(Narrow(name)));
}

// The link itself taken away. Wine's DeleteFileW of a link deletes the file
// it leads to, and lists no link that leads nowhere.
void RemoveFileLink(const std::wstring& folder, const std::wstring& name)
{
    if (!RunUnixCommandsIn(folder, "rm -f " + ShellQuoted(Narrow(name))))
        DeleteFileW((folder + L"\\" + name).c_str());
}

// The HID interfaces Windows lists of the nodes this driver makes: the
// handset and the decoy.
std::vector<std::string> OurInterfacesListed()
{
    std::vector<std::string> ours;
    for (std::string path : HidInterfacePaths()) {
        for (char& c : path)
            c = char(tolower(static_cast<unsigned char>(c)));
        if (path.find("vid_0471&pid_2013") != std::string::npos || path.find("vid_1d50&pid_6018") != std::string::npos)
            ours.push_back(path);
    }
    return ours;
}

// No node of ours, none listed any more (Windows may list a removed node
// for a while after its removal), no write fault set.
bool NoNodeOfOurs()
{
    RemoveAll();
    VirtualHandsetClearWriteFault();
    const DWORD limitMs = 20000;
    DWORD start = GetTickCount();
    for (bool waited = false;; waited = true) {
        std::vector<std::string> listed = OurInterfacesListed();
        if (listed.empty()) {
            if (waited)
                printf("check_driver: Windows listed a removed node for %lu ms more\n", GetTickCount() - start);
            return true;
        }
        if (GetTickCount() - start > limitMs) {
            printf("check_driver: %lu ms after its removal, Windows still lists %s\n", limitMs, listed[0].c_str());
            return false;
        }
        Sleep(50);
    }
}

const Scene* FindScene(const std::string& name)
{
    for (const Scene& scene : kScenes)
        if (name == scene.name)
            return &scene;
    return nullptr;
}

// The folder of the program and the DLL, made afresh or (in place) the
// program's own.
struct Place {
    bool inPlace = false;
    std::wstring folder, program;
    // Under Program Files, and the VirtualStore folder of the same path.
    std::wstring installed, virtualStore;
    std::wstring settings;
    // What the scene adds, taken away at the end.
    std::vector<std::wstring> added;
};

bool LayOutPlace(const Scene& scene, const char* program, const char* module, Place* place)
{
    bool laidOut = true;
    place->inPlace = strcmp(module, "-") == 0;
    if (place->inPlace) {
        wchar_t full[32768];
        DWORD n = GetFullPathNameW(Wide(program).c_str(), 32768, full, nullptr);
        place->program.assign(full, n);
        place->folder = place->program.substr(0, place->program.find_last_of(L"\\"));
    } else {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        place->folder = std::wstring(temp) + L"voip1511 check \x0422\x0435\x043B\x0435\x0444\x043E\x043D " +
                        std::to_wstring(GetCurrentProcessId());
        RemoveFolder(place->folder);
        // What a run of the same number left that Windows cannot see: a link
        // that leads nowhere.
        if (GetFileAttributesW(place->folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
            RemoveFileLink(place->folder, L"voip1511.cfg");
            RemoveFolder(place->folder);
        }
        CreateDirectoryW(place->folder.c_str(), nullptr);
        place->program = place->folder + L"\\voip1511-check.exe";
        laidOut = CopyFileW(Wide(program).c_str(), place->program.c_str(), FALSE) &&
                  CopyFileW(Wide(module).c_str(), (place->folder + L"\\voip1511.dll").c_str(), FALSE);
    }
    place->settings = place->folder + L"\\voip1511.cfg";
    place->added = {place->settings};
    if (scene.named == Named::kInstalled) {
        wchar_t programFiles[MAX_PATH] = L"", local[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH);
        GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
        std::wstring tail = std::wstring(L"\\voip1511 check ") + std::to_wstring(GetCurrentProcessId());
        place->installed = std::wstring(programFiles) + tail;
        place->virtualStore = std::wstring(local) + L"\\VirtualStore" + (programFiles + 2) + tail;
        RemoveFolder(place->installed);
        RemoveFolder(place->virtualStore);
        laidOut = laidOut && programFiles[0] && local[0] && CreateDirectoryW(place->installed.c_str(), nullptr) &&
                  CreateFolders(place->virtualStore) &&
                  CopyFileW(Wide(module).c_str(), (place->installed + L"\\voip1511.dll").c_str(), FALSE) &&
                  WriteBytes(place->installed + L"\\voip1511.cfg", kSettingsBeside);
        place->settings = place->virtualStore + L"\\voip1511.cfg";
    }
    return laidOut;
}

// The file named as the argument, made in the folder; its path, or empty.
bool LayOutNamed(const Scene& scene, const char* given, Place* place, std::wstring* argument)
{
    const std::wstring& folder = place->folder;
    std::wstring path;
    bool laidOut = true;
    switch (scene.named) {
    case Named::kBeside:
        return true;
    case Named::kMissing:
        *argument = folder + L"\\handset.dll";
        return true;
    case Named::kInstalled:
        *argument = place->installed + L"\\voip1511.dll";
        return true;
    case Named::kSplitPath:
        *argument = L"C:\\Program";
        return true;
    case Named::kNotes:
        path = folder + L"\\notes.dll";
        laidOut = WriteBytes(path, "Not a DLL: a note saved with the wrong name.\r\n");
        break;
    case Named::kEmpty:
        path = folder + L"\\empty.dll";
        laidOut = WriteBytes(path, "");
        break;
    case Named::kFolder:
        path = folder + L"\\plugins.dll";
        laidOut = CreateDirectoryW(path.c_str(), nullptr) != FALSE;
        break;
    case Named::kCut:
    case Named::kBig:
    case Named::kNoExtension: {
        std::string dll;
        laidOut = ReadBytes(folder + L"\\voip1511.dll", dll);
        path = folder + (scene.named == Named::kCut   ? L"\\cut.dll"
                         : scene.named == Named::kBig ? L"\\big.dll"
                                                      : L"\\plugin");
        if (scene.named == Named::kCut)
            dll.resize(std::min<size_t>(dll.size(), 100000));
        if (scene.named == Named::kBig)
            dll.append(size_t(70) << 20, '\0');
        laidOut = laidOut && WriteBytes(path, dll);
        break;
    }
    case Named::kGivenFile: {
        if (!given)
            return false;
        const char* base = strrchr(given, '/');
        const char* back = strrchr(given, '\\');
        if (back && (!base || back > base))
            base = back;
        path = folder + L"\\" + Wide(base ? base + 1 : given);
        laidOut = CopyFileW(Wide(given).c_str(), path.c_str(), FALSE) != FALSE;
        break;
    }
    }
    place->added.push_back(path);
    *argument = path;
    return laidOut;
}

const char* BytesLaidOut(Settings settings)
{
    switch (settings) {
    case Settings::kNone:
    case Settings::kFolder:
        return "";
    case Settings::kThree:
        return kSettingsKept;
    case Settings::kUnreadable:
        return kSettingsUnreadable;
    case Settings::kUnknownMembers:
        return kSettingsUnknown;
    case Settings::kWithBom:
        return kSettingsWithBom;
    case Settings::kNotObject:
        return kSettingsNotObject;
    case Settings::kUtf16:
        return kSettingsUtf16.c_str();
    case Settings::kDeadLink:
    case Settings::kLinkLoop:
    case Settings::kHuge:
        return "";
    default:
        return kSettingsBefore;
    }
}

bool LayOutSettings(Settings settings, const std::wstring& path, HANDLE* held)
{
    switch (settings) {
    case Settings::kNone:
        return true;
    case Settings::kUnreadable:
    case Settings::kUnknownMembers:
    case Settings::kWithBom:
    case Settings::kNotObject:
        return WriteBytes(path, BytesLaidOut(settings));
    case Settings::kUtf16:
        return WriteBytes(path, kSettingsUtf16);
    case Settings::kLinkLoop:
        return MakeFileLink(path.substr(0, path.find_last_of(L'\\')), L"voip1511.cfg", L"voip1511.cfg");
    case Settings::kDeadLink:
        return CreateDirectoryW((path.substr(0, path.find_last_of(L'\\')) + L"\\Synced").c_str(), nullptr) &&
               MakeFileLink(path.substr(0, path.find_last_of(L'\\')), L"voip1511.cfg", L"Synced/voip1511.cfg");
    case Settings::kLinked: {
        std::wstring synced = path.substr(0, path.find_last_of(L'\\')) + L"\\Synced";
        return CreateDirectoryW(synced.c_str(), nullptr) && WriteBytes(synced + L"\\voip1511.cfg", kSettingsBefore) &&
               MakeFileLink(path.substr(0, path.find_last_of(L'\\')), L"voip1511.cfg", L"Synced/voip1511.cfg");
    }
    case Settings::kHuge: {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = kHugeBytes;
        bool made =
            file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return made;
    }
    case Settings::kThree:
        return WriteBytes(path, kSettingsKept);
    case Settings::kFolder:
        return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
    case Settings::kBefore:
        return WriteBytes(path, kSettingsBefore);
    case Settings::kBeforeHidden:
        return WriteBytes(path, kSettingsBefore) &&
               SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    case Settings::kBeforeReadOnly:
        return WriteBytes(path, kSettingsBefore) && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    case Settings::kBeforeHeldOpen:
    case Settings::kBeforeHeldWhole:
        if (!WriteBytes(path, kSettingsBefore))
            return false;
        *held = CreateFileW(path.c_str(), GENERIC_READ,
                            settings == Settings::kBeforeHeldOpen ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        return *held != INVALID_HANDLE_VALUE;
    }
    return false;
}

bool LayOutHandset(Handset handset)
{
    if (handset == Handset::kAbsent)
        return true;
    if (handset == Handset::kCrowded && VirtualHandsetAddDecoy(0x1D50, 0x6018) < 0)
        return false;
    if (!Plug())
        return false;
    if (handset == Handset::kFailingWrites)
        VirtualHandsetFailWrites(0);
    return true;
}

bool LayOutTemp(Temp temp)
{
    switch (temp) {
    case Temp::kClean:
        return true;
    case Temp::kFileInItsPlace:
        return WriteBytes(TempFolder() + L"voip1511-check", "Someone else's file.\r\n");
    case Temp::kForeignFile:
        return CreateFolders(TempFolder() + L"voip1511-check") &&
               WriteBytes(TempFolder() + L"voip1511-check\\notes.txt", "The user's own notes.\r\n");
    case Temp::kMissing:
    case Temp::kIsAFile:
        return true; // set around the program's start only
    }
    return false;
}

bool LayOutHost(HostBefore before, const std::wstring& folder, const char* given, Host* host)
{
    switch (before) {
    case HostBefore::kNone:
        return true;
    case HostBefore::kGivenModule:
        host->module = given ? LoadLibraryW(Wide(given).c_str()) : nullptr;
        printf("check_driver: a process loaded %s: %s\n", given ? given : "FILE", host->module ? "yes" : "NO");
        return host->module != nullptr;
    case HostBefore::kConnected:
        return HostConnect(folder + L"\\voip1511.dll", host);
    case HostBefore::kLoaded:
        return HostConnect(folder + L"\\voip1511.dll", host, false);
    case HostBefore::kPrefixed:
        return HostConnect(L"\\\\?\\" + folder + L"\\voip1511.dll", host);
    case HostBefore::kCopyConnected:
        return CreateDirectoryW((folder + L"\\Installed").c_str(), nullptr) &&
               CopyFileW((folder + L"\\voip1511.dll").c_str(), (folder + L"\\Installed\\handset.dll").c_str(), FALSE) &&
               HostConnect(folder + L"\\Installed\\handset.dll", host);
    case HostBefore::kShortName: {
        wchar_t shortName[MAX_PATH] = L"";
        DWORD n = GetShortPathNameW(folder.c_str(), shortName, MAX_PATH);
        std::wstring spelling = std::wstring(shortName, n < MAX_PATH ? n : 0) + L"\\voip1511.dll";
        printf("check_driver: the host loads %s\n", Narrow(spelling).c_str());
        Expect(n > 0 && n < MAX_PATH && spelling != folder + L"\\voip1511.dll",
               "the host's path is another spelling of the DLL's");
        return HostConnect(spelling, host);
    }
    }
    return false;
}

void PressKeys(Keys keys)
{
    switch (keys) {
    case Keys::kNone:
        break;
    case Keys::kKey1:
        VirtualHandsetSendKeys(0x0100, kPressAtMs);
        VirtualHandsetSendKeys(0x0000, kReleaseAtMs);
        break;
    case Keys::kKey4:
    case Keys::kKey4ThenHash:
    case Keys::kKey4ThenStar:
        VirtualHandsetSendKeys(kRawKey4, kToneKeyAtMs);
        VirtualHandsetSendKeys(0x0000, kToneKeyAtMs + kHeldMs);
        if (keys != Keys::kKey4) {
            VirtualHandsetSendKeys(keys == Keys::kKey4ThenHash ? kRawKeyHash : kRawKeyStar, kSecondKeyAtMs);
            VirtualHandsetSendKeys(0x0000, kSecondKeyAtMs + kHeldMs);
        }
        break;
    }
}

// What the scene left outside the folder, and its attributes, undone.
void TakeAway(const Scene& scene, const Place& place)
{
    if (scene.settings == Settings::kBeforeReadOnly)
        SetFileAttributesW(place.settings.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (scene.named == Named::kInstalled) {
        RemoveFolder(place.installed);
        RemoveFolder(place.virtualStore);
    }
    if (scene.temp == Temp::kFileInItsPlace)
        DeleteFileW((TempFolder() + L"voip1511-check").c_str());
    if (scene.temp == Temp::kForeignFile)
        RemoveFolder(TempFolder() + L"voip1511-check");
}

} // namespace

// The text of the console this process is attached to, row by row, each
// without its trailing blanks.
std::string ConsoleText()
{
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    std::string text;
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        std::wstring row(size_t(info.dwSize.X), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD got = 0;
            ReadConsoleOutputCharacterW(out, &row[0], DWORD(row.size()), COORD{0, y}, &got);
            std::wstring line = row.substr(0, got);
            line.erase(line.find_last_not_of(L' ') + 1);
            text += Narrow(line) + "\n";
        }
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return text;
}

// On the console of the process, and off again at once: the program waits
// for Enter at its end only while it is alone on its console.
std::string ScreenOf(DWORD processId)
{
    std::string text;
    FreeConsole();
    if (AttachConsole(processId)) {
        text = ConsoleText();
        FreeConsole();
    }
    return text;
}

void TypeOnConsole(DWORD processId, WORD key, wchar_t letter)
{
    FreeConsole();
    if (!AttachConsole(processId))
        return;
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = key;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = letter;
    }
    DWORD written = 0;
    if (input != INVALID_HANDLE_VALUE) {
        WriteConsoleInputW(input, keys, 2, &written);
        CloseHandle(input);
    }
    FreeConsole();
}

// Onto the program's console until its screen holds wanted, at most 20 s.
bool WaitForOnScreen(DWORD processId, const char* wanted)
{
    for (int i = 0; i < 200; ++i) {
        if (ScreenOf(processId).find(wanted) != std::string::npos)
            return true;
        Sleep(100);
    }
    printf("check_driver: never on its screen: %s\n", wanted);
    return false;
}

// The handset check on a console of its own, a person at it: y and a space
// (keys the question does not take), then Esc to "Did you hear it ring?", key 1 on the handset while the keys are
// shown, Enter to end the key test, Enter to close the window; or (ctrlC) Ctrl+C to the question, Enter to close the
// window. Its screen is printed here at the end.
bool RunWithPersonAtConsole(const std::vector<std::wstring>& args, DWORD* code, bool ctrlC)
{
    std::wstring command;
    for (const std::wstring& arg : args)
        command += (command.empty() ? L"\"" : L" \"") + arg + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                        &process))
        return false;
    std::string screen;
    bool steps = false;
    {
        StdHandles kept;
        const DWORD id = process.dwProcessId;
        Sleep(300);
        steps = WaitForOnScreen(id, "Did you hear it ring?");
        if (ctrlC) {
            // Its screen is looked at only once it waits for Enter: a look
            // while it ends would make it not alone on its console.
            steps = steps && SendCtrlC(id);
        } else {
            if (steps) {
                TypeOnConsole(id, 'Y', L'y');
                TypeOnConsole(id, VK_SPACE, L' ');
                Sleep(300);
                TypeOnConsole(id, VK_ESCAPE, L'\x1b');
            }
            steps = steps && WaitForOnScreen(id, "Enter here ends the test");
            if (steps) {
                VirtualHandsetSendKeys(0x0100, 0);
                VirtualHandsetSendKeys(0x0000, kHeldMs);
            }
            steps = steps && WaitForOnScreen(id, "key 1 released");
            if (steps)
                TypeOnConsole(id, VK_RETURN, L'\r');
        }
        // Off its console while it ends the test and asks whether it is alone.
        Sleep(3000);
        steps = steps && WaitForOnScreen(id, "Press Enter to close this window");
        screen = ScreenOf(id);
        if (steps)
            TypeOnConsole(id, VK_RETURN, L'\r');
        AttachConsole(ATTACH_PARENT_PROCESS);
    }
    printf("%s", screen.c_str());
    bool ended = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process.hProcess, 98);
    GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printf("check_driver: each answer typed when it was asked for: %s\n", steps ? "yes" : "NO");
    return steps && ended;
}

// wmain: the paths as the system's UTF-16, whatever the code page.
int wmain(int argc, wchar_t** wideArgv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Narrow(wideArgv[i]));
    const Scene* found = argc == 4 || argc == 5 ? FindScene(arguments[1]) : nullptr;
    if (!found) {
        fprintf(stderr, "usage: check_driver SCENE PROGRAM MODULE [FILE]; SCENE one of:");
        for (const Scene& scene : kScenes)
            fprintf(stderr, " %s", scene.name);
        fprintf(stderr, "\n");
        return 2;
    }
    const Scene& scene = *found;
    const char* given = argc == 5 ? arguments[4].c_str() : nullptr;
    if ((scene.named == Named::kGivenFile || scene.extra == Extra::kPlantedHid ||
         scene.host == HostBefore::kGivenModule) != (given != nullptr)) {
        fprintf(stderr, "check_driver: scene %s %s FILE\n", scene.name, given ? "takes no" : "needs its");
        return 2;
    }

    bool laidOut = NoNodeOfOurs();
    Place place;
    laidOut = LayOutPlace(scene, arguments[2].c_str(), arguments[3].c_str(), &place) && laidOut;
    std::vector<std::wstring> args = {place.program};
    if (scene.option)
        args.push_back(scene.option);
    std::wstring named;
    laidOut = LayOutNamed(scene, given, &place, &named) && laidOut;
    if (!named.empty())
        args.push_back(named);
    if (scene.named == Named::kSplitPath)
        args.push_back(L"Files\\Orvane\\plugins\\voip1511.dll");
    if (scene.extra == Extra::kPlantedHid) {
        laidOut = laidOut && CopyFileW(Wide(given).c_str(), (place.folder + L"\\hid.dll").c_str(), FALSE);
        place.added.push_back(place.folder + L"\\hid.dll");
        place.added.push_back(place.folder + L"\\planted-hid-loaded");
    }
    laidOut = laidOut && LayOutHandset(scene.handset) && LayOutTemp(scene.temp);
    HANDLE held = INVALID_HANDLE_VALUE;
    laidOut = laidOut && LayOutSettings(scene.settings, place.settings, &held);
    if (scene.settings == Settings::kLinked || scene.settings == Settings::kDeadLink) {
        place.added.push_back(place.folder + L"\\Synced\\voip1511.cfg");
        place.added.push_back(place.folder + L"\\Synced");
    }
    Host host;
    laidOut = laidOut && LayOutHost(scene.host, place.folder, given, &host);
    if (scene.host == HostBefore::kCopyConnected) {
        place.added.push_back(place.folder + L"\\Installed\\handset.dll");
        place.added.push_back(place.folder + L"\\Installed");
    }
    if (!laidOut) {
        printf("check_driver: scene %s could not be laid out\n", scene.name);
        HostEnd(&host);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        TakeAway(scene, place);
        RemoveAll();
        Clean(place.inPlace, place.folder, place.added);
        return 1;
    }
    Outcome outcome;
    outcome.folder = place.folder;
    outcome.settings = place.settings;
    outcome.installed = place.installed;
    outcome.before = BytesLaidOut(scene.settings);
    outcome.listingBefore = FolderListing(place.folder);
    outcome.recordsBefore = unsigned(VirtualHandsetRecordCount());
    if (scene.extra == Extra::kStagedLeftover && !WriteBytes(place.settings + L".keep", kSettingsKept))
        printf("check_driver: the staged file could not be laid out: NO\n");

    outcome.start = VirtualHandsetNowMs();
    PressKeys(scene.keys);
    During during;
    during.what = scene.event;
    during.atMs = scene.eventAtMs;
    during.hostDll = place.folder + L"\\voip1511.dll";
    during.host = &host;
    during.settings = place.settings;
    during.rewritten = kSettingsUnreadable;

    // Input from the null device, not a console: the program must not wait.
    DWORD code = 99;
    bool timedOut = false;
    HANDLE first = nullptr;
    if (scene.run == Run::kSecondChooser || scene.run == Run::kCheckBeside) {
        first = StartInBackground(args);
        Sleep(1500);
    }
    // The program's environment is this one's, inherited.
    std::wstring temp = Environment(L"TEMP"), tmp = Environment(L"TMP");
    if (scene.temp == Temp::kMissing) {
        SetEnvironmentVariableW(L"TEMP", (place.folder + L"\\no such folder").c_str());
        SetEnvironmentVariableW(L"TMP", (place.folder + L"\\no such folder").c_str());
    }
    if (scene.temp == Temp::kIsAFile) {
        SetEnvironmentVariableW(L"TEMP", (place.folder + L"\\voip1511.dll").c_str());
        SetEnvironmentVariableW(L"TMP", (place.folder + L"\\voip1511.dll").c_str());
    }
    if (scene.run == Run::kOwnConsole) {
        if (!RunOnOwnConsole(args, &code))
            ++failures;
    } else if (scene.run == Run::kPersonAtConsole || scene.run == Run::kPersonCtrlC) {
        if (!RunWithPersonAtConsole(args, &code, scene.run == Run::kPersonCtrlC))
            ++failures;
    } else if (scene.run == Run::kCaptured) {
        const std::wstring captured = place.folder + L".output.txt";
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE output = CreateFileW(captured.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (output == INVALID_HANDLE_VALUE ||
            !RunProgram(args, kChildLimitMs, &code, &timedOut, during, outcome.start, output))
            printf("check_driver: cannot start the program (error %lu)\n", GetLastError());
        if (output != INVALID_HANDLE_VALUE) {
            char chunk[4096];
            DWORD got = 0;
            SetFilePointer(output, 0, nullptr, FILE_BEGIN);
            while (ReadFile(output, chunk, sizeof chunk, &got, nullptr) && got > 0)
                outcome.output.append(chunk, got);
            CloseHandle(output);
        }
        fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
    } else if (!RunProgram(scene.run == Run::kCheckBeside ? std::vector<std::wstring>{place.program} : args,
                           kChildLimitMs, &code, &timedOut, during, outcome.start))
        printf("check_driver: cannot start the program (error %lu)\n", GetLastError());
    else if (timedOut)
        printf("check_driver: the program did not end within %lu ms\n", kChildLimitMs);
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", tmp.c_str());
    if (scene.run == Run::kCheckAfterIt) {
        printf("check_driver: the first run's exit code: %lu\n", code);
        Expect(code == (scene.event == During::kKill ? 97u : 0u), "the first run was ended from outside");
        outcome.checkAfterStart = VirtualHandsetNowMs();
        code = 99;
        if (!RunProgram({place.program}, kChildLimitMs, &code, &timedOut))
            printf("check_driver: cannot start the check (error %lu)\n", GetLastError());
    }
    if (first) {
        DWORD firstCode = 99;
        bool ended = WaitForSingleObject(first, kChildLimitMs) == WAIT_OBJECT_0;
        if (!ended)
            TerminateProcess(first, 98);
        GetExitCodeProcess(first, &firstCode);
        CloseHandle(first);
        printf("check_driver: the first chooser's exit code: %lu\n", firstCode);
        Expect(ended && firstCode == 0, "the first chooser ended and kept its tone");
    }
    fflush(stdout);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);

    ReplayHandset(outcome.start + kToneKeyAtMs, &outcome.ringTypes, &outcome.displays);
    // The huge file is looked at by its size only.
    outcome.fileThere = scene.settings != Settings::kHuge && ReadBytes(place.settings, outcome.after);
    for (Check check : scene.checks)
        check(outcome);

    HostEnd(&host);
    TakeAway(scene, place);
    if (scene.settings == Settings::kLinked || scene.settings == Settings::kDeadLink ||
        scene.settings == Settings::kLinkLoop)
        RemoveFileLink(place.folder, L"voip1511.cfg");
    VirtualHandsetClearWriteFault();
    Clean(place.inPlace, place.folder, place.added);
    // The next scene need not wait for Windows to forget these.
    NoNodeOfOurs();
    bool ok = int(code) == scene.exitCode && failures == 0;
    if (int(code) == scene.exitCode)
        printf("check_driver: exit code %lu as expected\n", code);
    else
        printf("check_driver: exit code %lu, expected %d\n", code, scene.exitCode);
    return ok ? 0 : 1;
}
