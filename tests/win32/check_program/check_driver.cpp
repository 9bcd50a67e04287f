// check_driver SCENE EXPECTED_EXIT PROGRAM MODULE [FILE]: runs voip1511-check
// as a user does, from a folder of its own whose name holds a space and
// letters outside the ANSI code page, with the plug-in beside it as
// voip1511.dll (MODULE "-": where PROGRAM is, beside the voip1511.dll there,
// as the package test runs the unpacked release; what the scene adds there
// is taken away again), under Wine against the virtual handset driver (through Wine's
// own setupapi.dll, hid.dll and HID class driver). Its input is not a
// console, so it must never wait for Enter. SCENE:
//   none            no node of ours; no arguments
//   handset         the handset, with --details, and a settings file that
//                   keeps ring type 3; key 1 is pressed during the key test
//   crowded         a node with other IDs, then the handset
//   write-fails     the handset, every write to it failing
//   help            /?
//   own-console     started on a console of its own, as from Explorer, with a
//                   missing DLL: it waits for Enter, and ends on it
//   missing | text | empty | folder
//                   a DLL that is not there, a text file, an empty file, a
//                   folder, each named as the argument
//   file            FILE, copied into the folder, as the argument (a 64-bit
//                   DLL, an unrelated 32-bit one)
//   ring-keep       --ring-tone with the handset and a settings file: key 4,
//                   then # (the ringer rings ring type 3, the file then holds
//                   ringType 3 and the host's ring as it was)
//   ring-leave      the same, key 4 then *: the file is as it was
//   ring-nohandset  --ring-tone with no handset: the file is as it was
//   ring-folder     --ring-tone where a folder has the settings file's name
//   ring-leftover   --ring-tone, no handset, with the staged file that a
//                   chooser ended from outside at # leaves beside the
//                   settings file (voip1511.cfg.keep): it is taken away
//   ring-temp-file  --ring-tone, no handset, where a file has the name of the
//                   chooser's own folder in %TEMP%: it says so, and that
//                   file stays
//   ring-temp-foreign  --ring-tone, no handset, where %TEMP%\voip1511-check
//                   (the chooser's own folder) is there already and holds a
//                   file that is not the chooser's: that file stays
//   ring-kill       key 4, then the program is ended from outside while the
//                   tone rings (End task): the file is as it was
//   ring-held       key 4 and #, while another program holds the settings
//                   file open (reading, sharing reading and writing, as a
//                   viewer does): the file is as it was, and it says so
//   ring-readonly   --ring-tone with the handset, the settings file
//                   read-only (its Properties): it says so before any tone
//                   rings, and the file is as it was
//   ring-host-late  key 4; then a softphone starts and connects the plug-in;
//                   then #: the tone is not kept, and the file is as it was
//   ring-two        a second chooser while the first runs: the second says
//                   one is running (EXPECTED_EXIT is its code); the first
//                   keeps tone 4 as in ring-keep
//   ring-host       --ring-tone while a host holds the plug-in connected
//   check-host      the handset check while a host holds the plug-in
//   ring-host-short --ring-tone while a host holds the plug-in that it loaded
//                   by another spelling of its path: the folder's short name
//   ring-ctrlc      key 4, then Ctrl+C while it rings: ringer off, display
//                   back to the clock, the file as it was
//   check-ctrlc     the handset check, Ctrl+C while the handset rings: the
//                   ringer off, the display back to the clock
//   ring-unplug     key 4, then the handset is pulled out
//   ring-write-fails  --ring-tone, every write to the handset failing: not
//                   "went away", since the handset is still there
//   check-unplug    the handset check, the handset pulled out during its
//                   key test
//   cut             the first 100,000 bytes of the DLL, as cut.dll
//   big             the DLL with 70 MiB of data appended, as big.dll
//   noext           a copy of the DLL named "plugin", without extension, and
//                   no plugin.dll: it is checked and loaded as it is named
//   slash-version   /version
//   slash-ring      /ring-tone, no handset
//   slash-upper     /RING-TONE, in capitals, no handset
//   ring-virtualstore  the plug-in installed under Program Files, with its
//                   settings file beside it and the VirtualStore copy a
//                   softphone that Windows virtualises reads: key 4 and #
//                   keep the tone in that copy; the file beside the DLL is
//                   as it was
//   planted         a hid.dll beside the program (FILE) that would leave a
//                   mark beside itself if it were loaded
// Passes when the program ends with EXPECTED_EXIT and what the scene checks
// holds; prints the handset's display as it changed. Every node is removed
// again at the end.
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

// Into the check's key test: it opens 2 s after Connect (1.5 s of ringing,
// 0.5 s to settle) and lasts 5 s; the child's start under Wine takes well
// under a second.
const unsigned kPressAtMs = 4000;
const unsigned kReleaseAtMs = 4150;
// The chooser is ready about a second after its start; a tone rings 4 s.
const unsigned kToneKeyAtMs = 3000;
const unsigned kSecondKeyAtMs = 5500;
const unsigned kHeldMs = 150;
// Within the check's 1.5 s of ringing, which starts about 0.5 s in.
const unsigned kCheckRingingAtMs = 1300;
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

bool HostConnect(const std::wstring& dll, Host* host)
{
    host->module = LoadLibraryW(dll.c_str());
    if (!host->module)
        return false;
    auto setCallbacks = reinterpret_cast<void(__stdcall*)(void*, int(__stdcall*)(void*, const char*),
                                                          void(__stdcall*)(void), int(__stdcall*)(void*, int, int))>(
        reinterpret_cast<void*>(GetProcAddress(host->module, "SetCallbacks")));
    auto connect =
        reinterpret_cast<int(__stdcall*)(void)>(reinterpret_cast<void*>(GetProcAddress(host->module, "Connect")));
    host->disconnect =
        reinterpret_cast<int(__stdcall*)(void)>(reinterpret_cast<void*>(GetProcAddress(host->module, "Disconnect")));
    if (!setCallbacks || !connect || !host->disconnect)
        return false;
    setCallbacks(nullptr, HostLog, HostConnected, HostKey);
    connect();
    return true;
}

void HostEnd(Host* host)
{
    if (host->disconnect)
        host->disconnect();
    if (host->module)
        FreeLibrary(host->module);
}

// As RunChild, with wide arguments (the folder's name is outside the ANSI
// code page) and the input from the null device.
// What a scene does to the running program, at its time from the start.
struct During {
    enum What { kNothing, kKill, kCtrlC, kUnplug, kHost } what = kNothing;
    unsigned atMs = 0;
    // kHost: a softphone started then, connecting this DLL.
    std::wstring hostDll;
    Host* host = nullptr;
};

void SleepUntilMs(double when)
{
    double left = when - VirtualHandsetNowMs();
    if (left > 0)
        Sleep(DWORD(left));
}

// Ctrl+C typed in the program's own console window: onto its console, the
// event to every process there (this one ignores it), and back.
bool SendCtrlC(DWORD processId)
{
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

bool RunProgram(const std::vector<std::wstring>& args, DWORD limitMs, DWORD* code, bool* timedOut,
                During during = During(), double startMs = 0)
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
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    *timedOut = false;
    // Ctrl+C needs a console of its own; the output still comes here.
    DWORD flags = during.what == During::kCtrlC ? CREATE_NEW_CONSOLE : 0;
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

// wmain: the paths as the system's UTF-16, whatever the code page.
int wmain(int argc, wchar_t** wideArgv)
{
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: check_driver SCENE EXPECTED_EXIT PROGRAM MODULE [FILE]\n");
        return 2;
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Narrow(wideArgv[i]));
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    const char* const* argv = pointers.data();
    const std::string scene = argv[1];
    int expected = atoi(argv[2]);
    RemoveAll();

    const bool inPlace = strcmp(argv[4], "-") == 0;
    std::wstring folder, program;
    bool laidOut = true;
    if (inPlace) {
        wchar_t full[32768];
        DWORD n = GetFullPathNameW(Wide(argv[3]).c_str(), 32768, full, nullptr);
        program.assign(full, n);
        folder = program.substr(0, program.find_last_of(L"\\"));
    } else {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"voip1511 check \x0422\x0435\x043B\x0435\x0444\x043E\x043D " +
                 std::to_wstring(GetCurrentProcessId());
        RemoveFolder(folder);
        CreateDirectoryW(folder.c_str(), nullptr);
        program = folder + L"\\voip1511-check.exe";
        laidOut = CopyFileW(Wide(argv[3]).c_str(), program.c_str(), FALSE) &&
                  CopyFileW(Wide(argv[4]).c_str(), (folder + L"\\voip1511.dll").c_str(), FALSE);
    }
    std::wstring settings = folder + L"\\voip1511.cfg";
    // What the scene adds, taken away at the end.
    std::vector<std::wstring> added = {settings};
    // Under Program Files, and the VirtualStore folder of the same path.
    std::wstring installed, virtualStore;
    if (scene == "ring-virtualstore") {
        wchar_t programFiles[MAX_PATH] = L"", local[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH);
        GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
        std::wstring tail = std::wstring(L"\\voip1511 check ") + std::to_wstring(GetCurrentProcessId());
        installed = std::wstring(programFiles) + tail;
        virtualStore = std::wstring(local) + L"\\VirtualStore" + (programFiles + 2) + tail;
        RemoveFolder(installed);
        RemoveFolder(virtualStore);
        laidOut = programFiles[0] && local[0] && CreateDirectoryW(installed.c_str(), nullptr) &&
                  CreateFolders(virtualStore) &&
                  CopyFileW(Wide(argv[4]).c_str(), (installed + L"\\voip1511.dll").c_str(), FALSE) &&
                  WriteBytes(installed + L"\\voip1511.cfg", kSettingsBeside);
        settings = virtualStore + L"\\voip1511.cfg";
    }

    std::vector<std::wstring> args = {program};
    const bool ringTone = scene.compare(0, 5, "ring-") == 0;
    if (ringTone)
        args.push_back(L"--ring-tone");
    if (scene == "handset")
        args.push_back(L"--details");
    // The scenes with a tone tried: key 4 first, then # or * for some.
    const bool triesTone = scene == "ring-keep" || scene == "ring-leave" || scene == "ring-kill" ||
                           scene == "ring-held" || scene == "ring-host-late" || scene == "ring-two" ||
                           scene == "ring-ctrlc" || scene == "ring-unplug" || scene == "ring-virtualstore";
    const bool keepsTone = scene == "ring-keep" || scene == "ring-held" || scene == "ring-host-late" ||
                           scene == "ring-two" || scene == "ring-virtualstore";
    if (scene == "ring-virtualstore")
        args.push_back(installed + L"\\voip1511.dll");
    const bool fileAsItWas = scene == "ring-leave" || scene == "ring-nohandset" || scene == "ring-kill" ||
                             scene == "ring-held" || scene == "ring-host" || scene == "ring-host-short" ||
                             scene == "ring-ctrlc" || scene == "ring-temp-foreign" || scene == "ring-temp-file" ||
                             scene == "ring-readonly" || scene == "ring-write-fails" || scene == "ring-host-late" ||
                             scene == "ring-leftover" || scene == "ring-unplug";
    if (scene == "handset" || scene == "crowded" || scene == "write-fails" || scene == "ring-folder" || triesTone ||
        scene == "ring-host" || scene == "ring-host-short" || scene == "check-host" || scene == "check-ctrlc" ||
        scene == "check-unplug" || scene == "ring-write-fails" || scene == "ring-readonly") {
        if (scene == "crowded" && VirtualHandsetAddDecoy(0x1D50, 0x6018) < 0)
            laidOut = false;
        laidOut = laidOut && Plug();
        if (scene == "write-fails" || scene == "ring-write-fails")
            VirtualHandsetFailWrites(0);
    } else if (scene == "help") {
        args.push_back(L"/?");
    } else if (scene == "slash-version") {
        args.push_back(L"/version");
    } else if (scene == "slash-ring") {
        args.push_back(L"/ring-tone");
    } else if (scene == "slash-upper") {
        args.push_back(L"/RING-TONE");
    } else if (scene == "missing" || scene == "own-console") {
        args.push_back(folder + L"\\handset.dll");
    } else if (scene == "text") {
        laidOut = laidOut && WriteBytes(folder + L"\\notes.dll", "Not a DLL: a note saved with the wrong name.\r\n");
        added.push_back(folder + L"\\notes.dll");
        args.push_back(folder + L"\\notes.dll");
    } else if (scene == "empty") {
        laidOut = laidOut && WriteBytes(folder + L"\\empty.dll", "");
        added.push_back(folder + L"\\empty.dll");
        args.push_back(folder + L"\\empty.dll");
    } else if (scene == "folder") {
        laidOut = laidOut && CreateDirectoryW((folder + L"\\plugins.dll").c_str(), nullptr);
        added.push_back(folder + L"\\plugins.dll");
        args.push_back(folder + L"\\plugins.dll");
    } else if (scene == "cut" || scene == "big" || scene == "noext") {
        std::string dll;
        laidOut = laidOut && ReadBytes(folder + L"\\voip1511.dll", dll);
        std::wstring name = scene == "cut" ? L"\\cut.dll" : scene == "big" ? L"\\big.dll" : L"\\plugin";
        if (scene == "cut")
            dll.resize(std::min<size_t>(dll.size(), 100000));
        if (scene == "big")
            dll.append(size_t(70) << 20, '\0');
        laidOut = laidOut && WriteBytes(folder + name, dll);
        added.push_back(folder + name);
        args.push_back(folder + name);
    } else if (scene == "planted" && argc == 6) {
        laidOut = laidOut && CopyFileW(Wide(argv[5]).c_str(), (folder + L"\\hid.dll").c_str(), FALSE);
        added.push_back(folder + L"\\hid.dll");
    } else if (scene == "file" && argc == 6) {
        const char* base = strrchr(argv[5], '/');
        const char* back = strrchr(argv[5], '\\');
        if (back && (!base || back > base))
            base = back;
        std::wstring copy = folder + L"\\" + Wide(base ? base + 1 : argv[5]);
        laidOut = laidOut && CopyFileW(Wide(argv[5]).c_str(), copy.c_str(), FALSE);
        added.push_back(copy);
        args.push_back(copy);
    } else if (scene == "ring-temp-file") {
        laidOut = laidOut && WriteBytes(TempFolder() + L"voip1511-check", "Someone else's file.\r\n");
    } else if (scene == "ring-temp-foreign") {
        laidOut = laidOut && CreateFolders(TempFolder() + L"voip1511-check") &&
                  WriteBytes(TempFolder() + L"voip1511-check\\notes.txt", "The user's own notes.\r\n");
    } else if (scene != "none" && scene != "ring-nohandset" && scene != "ring-leftover") {
        laidOut = false;
    }
    if (triesTone || scene == "ring-nohandset" || scene == "ring-temp-foreign" || scene == "ring-temp-file" ||
        scene == "ring-readonly" || scene == "ring-write-fails" || scene == "ring-leftover" || scene == "ring-host" ||
        scene == "ring-host-short")
        laidOut = laidOut && WriteBytes(settings, kSettingsBefore);
    if (scene == "handset")
        laidOut = laidOut && WriteBytes(settings, kSettingsKept);
    if (scene == "ring-folder")
        laidOut = laidOut && CreateDirectoryW(settings.c_str(), nullptr);
    // A file's attributes are its own: a hidden one stays hidden once kept.
    if (scene == "ring-keep")
        laidOut = laidOut && SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    if (scene == "ring-readonly")
        laidOut = laidOut && SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (scene == "ring-held") {
        held = CreateFileW(settings.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
        laidOut = laidOut && held != INVALID_HANDLE_VALUE;
    }
    Host host;
    if (scene == "ring-host" || scene == "check-host")
        laidOut = laidOut && HostConnect(folder + L"\\voip1511.dll", &host);
    if (scene == "ring-host-short") {
        wchar_t shortName[MAX_PATH] = L"";
        DWORD n = GetShortPathNameW(folder.c_str(), shortName, MAX_PATH);
        std::wstring spelling = std::wstring(shortName, n < MAX_PATH ? n : 0) + L"\\voip1511.dll";
        printf("check_driver: the host loads %s\n", Narrow(spelling).c_str());
        Expect(n > 0 && n < MAX_PATH && spelling != folder + L"\\voip1511.dll",
               "the host's path is another spelling of the DLL's");
        laidOut = laidOut && HostConnect(spelling, &host);
    }
    if (!laidOut) {
        printf("check_driver: scene %s could not be laid out\n", scene.c_str());
        HostEnd(&host);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        RemoveAll();
        Clean(inPlace, folder, added);
        return 1;
    }
    const std::string listingBefore = FolderListing(folder);
    const unsigned recordsBefore = unsigned(VirtualHandsetRecordCount());
    // After the listing: it must be gone again.
    if (scene == "ring-leftover" && !WriteBytes(settings + L".keep", kSettingsKept))
        printf("check_driver: the staged file could not be laid out: NO\n");

    double start = VirtualHandsetNowMs();
    if (scene == "handset") {
        VirtualHandsetSendKeys(0x0100, kPressAtMs);
        VirtualHandsetSendKeys(0x0000, kReleaseAtMs);
    } else if (triesTone) {
        VirtualHandsetSendKeys(kRawKey4, kToneKeyAtMs);
        VirtualHandsetSendKeys(0x0000, kToneKeyAtMs + kHeldMs);
        if (keepsTone || scene == "ring-leave") {
            VirtualHandsetSendKeys(keepsTone ? kRawKeyHash : kRawKeyStar, kSecondKeyAtMs);
            VirtualHandsetSendKeys(0x0000, kSecondKeyAtMs + kHeldMs);
        }
    }
    During during;
    if (scene == "ring-kill")
        during.what = During::kKill;
    else if (scene == "ring-ctrlc" || scene == "check-ctrlc")
        during.what = During::kCtrlC;
    else if (scene == "ring-unplug" || scene == "check-unplug")
        during.what = During::kUnplug;
    else if (scene == "ring-host-late")
        during.what = During::kHost;
    during.atMs = scene == "check-ctrlc"      ? kCheckRingingAtMs
                  : scene == "check-unplug"   ? kPressAtMs
                  : scene == "ring-host-late" ? kToneKeyAtMs + 1000
                                              : kToneKeyAtMs + 1500;
    during.hostDll = folder + L"\\voip1511.dll";
    during.host = &host;

    // Input from the null device, not a console: the program must not wait.
    DWORD code = 99;
    bool timedOut = false;
    HANDLE first = nullptr;
    if (scene == "ring-two") {
        first = StartInBackground(args);
        Sleep(1500);
    }
    if (scene == "own-console") {
        if (!RunOnOwnConsole(args, &code))
            ++failures;
    } else if (!RunProgram(args, kChildLimitMs, &code, &timedOut, during, start))
        printf("check_driver: cannot start the program (error %lu)\n", GetLastError());
    else if (timedOut)
        printf("check_driver: the program did not end within %lu ms\n", kChildLimitMs);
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

    std::vector<int> ringTypes;
    std::vector<std::string> displays;
    ReplayHandset(start + kToneKeyAtMs, &ringTypes, &displays);
    std::string after;
    bool fileThere = ReadBytes(settings, after);

    if (scene == "handset" || scene == "crowded") {
        // The check's text alone is 7 reports, the ringer 2 more.
        VirtualNodeStats stats = VirtualHandsetStats();
        printf("check_driver: the driver took %d output reports\n", stats.writes);
        Expect(stats.writes >= 9, "the plug-in wrote the check's text and the ringer to the handset");
        Expect(Contains(displays, "\"CHECK\""), "the handset showed CHECK");
    }
    if (scene == "handset") {
        // Read as a host reads them, before Connect: the tone kept rings.
        ringTypes.clear();
        ReplayHandset(start, &ringTypes, &displays);
        bool kept = !ringTypes.empty();
        for (int type : ringTypes)
            kept = kept && type == 3 + 7;
        Expect(kept, "the check rang the ring type the settings keep, 3 (0x0A)");
    } else if (keepsTone && scene != "ring-held" && scene != "ring-host-late") {
        bool allThree = !ringTypes.empty();
        for (int type : ringTypes)
            allThree = allThree && type == 3 + 7;
        printf("check_driver: ring-on records after key 4: %u\n", unsigned(ringTypes.size()));
        Expect(allThree, "every ring-on record after key 4 carries ring type 3 (0x0A)");
        Expect(fileThere && after == kSettingsKept,
               "the settings file holds ringType 3 and ring 5, in the plug-in's own layout");
        Expect(Contains(displays, "\"TONE 4  # KEEPS\"") && Contains(displays, "\"TONE 4 KEPT\""),
               "the display said which tone rang and that it was kept");
    }
    if (scene == "ring-keep") {
        DWORD attributes = GetFileAttributesW(settings.c_str());
        Expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN),
               "the kept file is hidden as it was");
    }
    if (fileAsItWas)
        Expect(fileThere && after == kSettingsBefore, "the settings file is byte for byte as it was");
    if (triesTone && scene != "ring-two")
        Expect(!ringTypes.empty(), "key 4 rang the handset");
    if (scene == "ring-leave")
        Expect(Contains(displays, "\"NOT CHANGED\""), "the display said nothing was changed");
    if (scene == "check-ctrlc")
        Expect(Contains(displays, "\"CHECK\""), "the handset showed CHECK before the stop");
    if (scene == "ring-ctrlc" || scene == "check-ctrlc") {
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
    if (scene == "ring-readonly") {
        DWORD attributes = GetFileAttributesW(settings.c_str());
        Expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY),
               "the settings file is still read-only");
        Expect(ringTypes.empty(), "the handset did not ring");
        SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    if (scene == "ring-folder") {
        DWORD attributes = GetFileAttributesW(settings.c_str());
        Expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
               "the folder in the settings file's place is still there");
        Expect(ringTypes.empty(), "the handset did not ring");
    }
    if (scene == "ring-host-late")
        HostEnd(&host);
    if (scene == "ring-host" || scene == "ring-host-short" || scene == "check-host") {
        // The host's plug-in wrote to the handset; the program's must not.
        ringTypes.clear();
        ReplayHandset(start, &ringTypes, &displays);
        Expect(ringTypes.empty(), "the program did not ring the handset");
        printf("check_driver: output reports before the program: %u\n", recordsBefore);
        HostEnd(&host);
    }
    if (scene == "ring-virtualstore") {
        std::string beside;
        Expect(ReadBytes(installed + L"\\voip1511.cfg", beside) && beside == kSettingsBeside,
               "the settings file beside the DLL is byte for byte as it was");
        RemoveFolder(installed);
        RemoveFolder(virtualStore);
    }
    if (scene == "ring-temp-file") {
        std::string other;
        Expect(ReadBytes(TempFolder() + L"voip1511-check", other) && other == "Someone else's file.\r\n",
               "the file with the name of the chooser's folder is as it was");
        DeleteFileW((TempFolder() + L"voip1511-check").c_str());
    }
    if (scene == "ring-temp-foreign") {
        std::string notes;
        Expect(ReadBytes(TempFolder() + L"voip1511-check\\notes.txt", notes) && notes == "The user's own notes.\r\n",
               "the file in the chooser's folder that is not its own is still there");
        Expect(GetFileAttributesW((TempFolder() + L"voip1511-check\\voip1511.dll").c_str()) == INVALID_FILE_ATTRIBUTES,
               "the chooser took its own copy of the plug-in away");
        RemoveFolder(TempFolder() + L"voip1511-check");
    }
    if (scene == "planted") {
        DWORD attributes = GetFileAttributesW((folder + L"\\planted-hid-loaded").c_str());
        Expect(attributes == INVALID_FILE_ATTRIBUTES, "the hid.dll beside the program was not loaded");
        added.push_back(folder + L"\\planted-hid-loaded");
    }
    if (!keepsTone)
        Expect(FolderListing(folder) == listingBefore, "no file was added to the folder or taken from it");

    VirtualHandsetClearWriteFault();
    RemoveAll();
    Clean(inPlace, folder, added);
    bool ok = int(code) == expected && failures == 0;
    if (int(code) == expected)
        printf("check_driver: exit code %lu as expected\n", code);
    else
        printf("check_driver: exit code %lu, expected %d\n", code, expected);
    return ok ? 0 : 1;
}
