// voip1511-check: the handset check and the ring-tone chooser of the release,
// for the user who installs the plug-in.
#include <windows.h>

#include <string>

#include "check/dll_file.h"
#include "check/exit_codes.h"
#include "check/handset_check.h"
#include "check/ring_tone.h"
#include "check/softphones.h"
#include "check/text_out.h"
// Generated from VERSION in the build tree (cmake/version.cmake).
#include <voip1511_version.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

// On one 80 by 25 screen, with the line that asks for Enter.
void PrintHelp()
{
    Say("voip1511-check %s: checks a Philips VOIP1511 handset", VOIP1511_RELEASE_STRING);
    Say("with the plug-in voip1511.dll, and chooses its ring tone on the handset's keys.");
    Say("Close the softphone first: its plug-in would drive the handset too.");
    Say("  voip1511-check                  check with the voip1511.dll beside it");
    Say("  voip1511-check DLL              check with the plug-in at DLL (in quotes)");
    Say("  voip1511-check --ring-tone DLL  keys 1-5 ring tones 1-5, # keeps, * leaves");
    Say("  --details  the plug-in's log lines and the devices' paths too");
    Say("  --version  the version;  /?  this help. Options may begin with / as well.");
    Say("Exit codes:");
    for (const ExitCodeText& exit : kExitCodeTexts)
        Say("  %2d  %s", int(exit.code), exit.meaning);
}

std::wstring ProgramFolder()
{
    // 32768 characters hold the longest path Windows accepts. The call returns the length, or 0 on
    // failure, which leaves the path empty and so the folder too.
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    path.resize(n);
    size_t folder = path.find_last_of(L"\\/");
    // The separator stays, so a file name can be appended directly: C:\Tools\voip1511-check.exe
    // gives C:\Tools\.
    return folder == std::wstring::npos ? std::wstring() : path.substr(0, folder + 1);
}

std::wstring FullPath(const std::wstring& path)
{
    // With no buffer the call returns the size needed, terminator included; the second call
    // returns the length without it, hence the second resize.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return full;
}

// The path in its long form, as a host that loaded it sees it.
std::wstring LongPath(const std::wstring& path)
{
    DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    n = GetLongPathNameW(path.c_str(), &full[0], n);
    full.resize(n);
    return full;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The option's name ("ring-tone") for --name, -name and /name, in any
// capitals (/VERSION, as Windows's own programs take it); empty for what is
// not written as an option.
std::wstring OptionName(const std::wstring& arg)
{
    std::wstring name;
    if (arg.compare(0, 2, L"--") == 0)
        name = arg.substr(2);
    else if (arg[0] == L'-' || arg[0] == L'/')
        name = arg.substr(1);
    for (wchar_t& c : name)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return name;
}

// Before any DLL is loaded: hid.dll, setupapi.dll and everything else only
// from the system folder, never one lying beside the program (a Downloads
// folder). hid.dll and setupapi.dll are delay-loaded, so they come after this.
void LoadFromSystemFolderOnly()
{
    typedef BOOL(WINAPI * SetDirectories)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    SetDirectories set =
        reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set)
        set(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

int Run(int argc, wchar_t** argv)
{
    bool ringTone = false;
    std::wstring dll;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        std::wstring option = arg.empty() ? std::wstring() : OptionName(arg);
        if (option == L"?" || option == L"h" || option == L"help") {
            PrintHelp();
            return kExitOk;
        }
        if (option == L"version") {
            Say("voip1511-check %s", VOIP1511_RELEASE_STRING);
            return kExitOk;
        }
        if (option == L"ring-tone") {
            ringTone = true;
        } else if (option == L"details") {
            SetDetails(true);
        } else if (!option.empty() && !Exists(arg)) {
            Say("voip1511-check: no option %s here; voip1511-check /? lists them.", Utf8FromWide(arg).c_str());
            return kExitUsage;
        } else if (!dll.empty()) {
            Say("voip1511-check: one DLL at a time (%s, then %s). A path with spaces goes in quotes: "
                "voip1511-check --ring-tone \"C:\\Program Files\\...\\voip1511.dll\"; voip1511-check /? lists "
                "the options.",
                Utf8FromWide(dll).c_str(), Utf8FromWide(arg).c_str());
            return kExitUsage;
        } else {
            dll = arg;
        }
    }
    dll = dll.empty() ? ProgramFolder() + L"voip1511.dll" : LongPath(FullPath(dll));

    Say("voip1511-check %s: %s %s", VOIP1511_RELEASE_STRING, ringTone ? "ring tone for" : "handset check of",
        Utf8FromWide(dll).c_str());
    const std::wstring ownFolder = ProgramFolder();
    if (ringTone && dll.size() > ownFolder.size() &&
        CompareStringOrdinal(dll.c_str(), int(ownFolder.size()), ownFolder.c_str(), int(ownFolder.size()), TRUE) ==
            CSTR_EQUAL &&
        dll.find(L'\\', ownFolder.size()) == std::wstring::npos)
        Say("This is a DLL beside voip1511-check.exe: in the unpacked zip, that is not the one a softphone loads. "
            "It loads the voip1511.dll in its plug-in folder: "
            "to choose that one's tone, give its path: voip1511-check --ring-tone \"C:\\...\\plugins\\voip1511.dll\" "
            "(drag the DLL from Explorer into this window to type its path).");
    std::string problem;
    if (!LooksLikeThePlugin(dll, problem)) {
        Say("%s", problem.c_str());
        Say("Result: FAILED: the DLL cannot be used (exit code 2).");
        return kExitWrongDll;
    }
    // One of us at a time: two would drive one handset, and two choosers
    // would replace one file.
    HANDLE alone = CreateMutexW(nullptr, FALSE, L"Local\\voip1511-check");
    if (alone && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(alone);
        Say("Result: FAILED: another voip1511-check is running (in another window): let it end, then try again. "
            "Nothing was changed.");
        return kExitAlreadyRunning;
    }
    // Alone now: what a run ended from outside left goes first.
    RemoveWhatAnEndedChooserLeft();
    int code;
    const std::string softphone = SoftphoneWithThePlugin(dll);
    if (!softphone.empty()) {
        Say("Result: FAILED: a softphone has this plug-in %s: close the softphone first, then run voip1511-check "
            "again. Nothing was changed.",
            softphone.c_str());
        code = kExitSoftphoneRunning;
    } else {
        WatchForStop();
        code = ringTone ? RunRingToneChooser(dll) : RunHandsetCheck(dll);
        StoppedCleanly(code);
    }
    if (alone)
        CloseHandle(alone);
    return code;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    LoadFromSystemFolderOnly();
    int code = Run(argc, argv);
    // Started from Explorer, the window would close before anyone read it.
    if (OwnsConsole())
        WaitForEnter();
    return code;
}
