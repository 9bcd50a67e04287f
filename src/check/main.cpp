// voip1511-check: the handset check and the ring-tone chooser of the release,
// for the user who installs the plug-in.
#include <windows.h>

#include <string>

#include "check/dll_file.h"
#include "check/exit_codes.h"
#include "check/handset_check.h"
#include "check/ring_tone.h"
#include "check/text_out.h"
// Generated from VERSION in the build tree (cmake/version.cmake).
#include <voip1511_version.h>

namespace {

// The release string and the exit codes come from the version header and kExitCodeTexts, so a new
// row in that table appears in the help without a change here.
void PrintHelp()
{
    Say("voip1511-check %s: checks a Philips VOIP1511 handset with the plug-in voip1511.dll, and chooses its ring "
        "tone on the handset's keys.",
        VOIP1511_RELEASE_STRING);
    Say("%s", "");
    Say("Close the softphone first: its plug-in would drive the handset at the same time.");
    Say("%s", "");
    Say("  voip1511-check                 check the handset with voip1511.dll beside this program");
    Say("  voip1511-check DLL             the same with the plug-in at DLL");
    Say("  voip1511-check --ring-tone     choose the ring tone: on the handset, keys 1 to 5 ring tones 1 to 5,");
    Say("                                 # keeps the tone last heard (in voip1511.cfg beside the DLL),");
    Say("                                 * leaves the settings as they were");
    Say("  voip1511-check --ring-tone DLL the same for the plug-in at DLL");
    Say("  voip1511-check --version       the version");
    Say("  voip1511-check /?              this help (also -h and --help)");
    Say("%s", "");
    Say("The check lists the HID devices Windows knows, says which one the plug-in takes, then shows CHECK on the");
    Say("handset's display, rings it for 1.5 s and reports for 5 s the keys you press. The last line is the result.");
    Say("%s", "");
    Say("Exit codes:");
    for (const ExitCodeText& row : kExitCodeTexts)
        Say("  %d  %s", row.code, row.text);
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

bool IsHelp(const std::wstring& arg)
{
    return arg == L"/?" || arg == L"-?" || arg == L"-h" || arg == L"--help" || arg == L"/h" || arg == L"/help";
}

int Run(int argc, wchar_t** argv)
{
    bool ringTone = false;
    std::wstring dll;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        // Arguments are taken in order and the first one that settles the matter returns: an
        // unknown option before --help still ends in a usage error.
        if (IsHelp(arg)) {
            PrintHelp();
            return kExitOk;
        }
        if (arg == L"--version") {
            Say("voip1511-check %s", VOIP1511_RELEASE_STRING);
            return kExitOk;
        }
        if (arg == L"--ring-tone") {
            ringTone = true;
        } else if (arg[0] == L'-' || (arg[0] == L'/' && arg.size() <= 5)) {
            // A leading slash means an option only up to five characters: /abcd is refused here,
            // while /dir/x.dll is taken as a path.
            Say("voip1511-check: no option %s here; voip1511-check /? lists them.", Utf8FromWide(arg).c_str());
            return kExitUsage;
        } else if (!dll.empty()) {
            Say("voip1511-check: one DLL at a time (%s, then %s); voip1511-check /? lists the options.",
                Utf8FromWide(dll).c_str(), Utf8FromWide(arg).c_str());
            return kExitUsage;
        } else {
            // An empty argument leaves dll empty, so the default below still applies.
            dll = arg;
        }
    }
    // A path given by the user is resolved against the current directory, the default against the
    // program's own folder.
    dll = dll.empty() ? ProgramFolder() + L"voip1511.dll" : FullPath(dll);

    Say("voip1511-check %s: %s %s", VOIP1511_RELEASE_STRING, ringTone ? "ring tone for" : "handset check of",
        Utf8FromWide(dll).c_str());
    std::string problem;
    // The DLL is examined before the stop handler is installed and before either run starts, so a
    // wrong file ends here with nothing to undo.
    if (!LooksLikeThePlugin(dll, problem)) {
        Say("%s", problem.c_str());
        Say("Result: FAILED: the DLL cannot be used (exit code 2).");
        return kExitWrongDll;
    }
    // From here Ctrl+C only sets a flag that the run polls, which gives it time to silence and
    // disconnect the handset.
    WatchForStop();
    int code = ringTone ? RunRingToneChooser(dll) : RunHandsetCheck(dll);
    // This must follow the run: it releases a console handler that may be holding a closing window
    // open until the cleanup is done.
    StoppedCleanly();
    return code;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int code = Run(argc, argv);
    // Started from Explorer, the window would close before anyone read it.
    if (OwnsConsole())
        WaitForEnter();
    return code;
}
