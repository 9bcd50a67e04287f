// The user's handset check, voip1511-check.exe, as its own process in the
// guest against the handset on the USB wire: its listing, the interface the
// plug-in takes, the live test (CHECK on the display, the ringer, a key) and
// its verdict and exit code, with the handset present on either output
// variant, absent, or refusing every write.
#include "tests/support/win32/usb_rig.h"

#include <stdlib.h>

namespace {

enum Plug { kNone, kControl, kInterrupt };

struct Scene {
    const char* name;
    Plug plug;
    bool stallWrites;
    int pressKey;     // host key number pressed in the key window, or -1
    uint16_t rawCode; // its raw code on the wire
    DWORD code;
    std::vector<std::string> output; // in this order
};

const char kHandsetListed[] = "vendor 0471 product 2013  <- the handset's IDs";
const char kOpened[] = "The plug-in opened the handset.";

const Scene kScenes[] = {
    {"the handset, outputs as SET_REPORT, key 1 pressed",
     kControl,
     false,
     1,
     0x0100,
     0,
     {kHandsetListed, kOpened, "key 1 pressed", "key 1 released",
      "Result: OK: the handset works with this plug-in: found, opened and written to; keys as the softphone gets them: "
      "1 pressed, 1 released"}},
    {"the handset, outputs on the interrupt OUT endpoint, no key",
     kInterrupt,
     false,
     -1,
     0,
     0,
     {kHandsetListed, kOpened, "Result: OK: the handset works with this plug-in", "no key was pressed"}},
    {"no handset, QEMU's keyboard and mouse only",
     kNone,
     false,
     -1,
     0,
     4,
     {"vendor 0627 product 0001", "No interface opens with the handset's IDs",
      "Result: FAILED: no interface with the handset's IDs (0471:2013)"}},
    {"the handset stalls every SET_REPORT",
     kControl,
     true,
     -1,
     0,
     6,
     {kHandsetListed, kOpened, "Result: FAILED: the plug-in opened the handset but writing to it failed"}},
};

bool IsRing(const Record& r, bool on)
{
    return r.bytes.size() == 4 && r.bytes[0] == 0x50 && r.bytes[1] == 0x9C &&
           (on ? r.bytes[3] == 0x8D : r.bytes[3] == 0);
}

struct KeyPlan {
    int from;         // first record of this run
    uint16_t rawCode; // the key's code on the wire
    bool pressed;     // the key went out
};

// Presses the key once the check has rung and stopped: its key window.
DWORD WINAPI PressInKeyWindow(void* argument)
{
    KeyPlan* plan = static_cast<KeyPlan*>(argument);
    int on = WaitRecord(
        plan->from, [](const Record& r) { return IsRing(r, true); }, 30000);
    int off = on < 0 ? -1
                     : WaitRecord(
                           on + 1, [](const Record& r) { return IsRing(r, false); }, 5000);
    if (off < 0)
        return 0;
    Sleep(500);
    plan->pressed = PushKeys(plan->rawCode) >= 0;
    Sleep(150);
    plan->pressed = PushKeys(0x0000) >= 0 && plan->pressed;
    return 0;
}

// Runs the check with its output in a pipe; the exit code, or -1.
long RunCheck(const std::string& check, const std::string& dll, std::string* output)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + check + "\" \"" + dll + "\"";
    BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    CloseHandle(input);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
        output->append(chunk, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return long(code);
}

void RunScene(const Scene& s, const std::string& check, const std::string& dll)
{
    printf("The check with %s\n", s.name);
    if (s.plug != kNone) {
        UseOutputVariant(kOutputVariants[s.plug == kInterrupt ? 1 : 0]);
        if (!PlugHandset())
            return;
    }
    if (s.stallWrites && !Emulator(usb::SetOutputFault(usb::OutputAnswer::kStalled, 0, 0), "stalls every output"))
        return;
    KeyPlan plan = {RecordCount(), s.rawCode, false};
    HANDLE presser = s.pressKey >= 0 ? CreateThread(nullptr, 0, PressInKeyWindow, &plan, 0, nullptr) : nullptr;
    std::string output;
    double start = RigNowMs();
    long code = RunCheck(check, dll, &output);
    double took = RigNowMs() - start;
    if (presser) {
        WaitForSingleObject(presser, 30000);
        CloseHandle(presser);
        EXPECT(plan.pressed, "key %d was pressed in the check's key window", s.pressKey);
    }
    Emulator(usb::ClearOutputFault(), "clears its output fault");
    EXPECT(code == long(s.code), "exit code %ld (expected %lu), after %.1f s", code, s.code, took / 1000);
    size_t at = 0;
    bool inOrder = true;
    for (const std::string& text : s.output) {
        size_t found = output.find(text, at);
        inOrder &= EXPECT(found != std::string::npos, "it says \"%s\"", text.c_str());
        if (found != std::string::npos)
            at = found + text.size();
    }
    if (!inOrder || code != long(s.code))
        printf("---- its output\n%s----\n", output.c_str());
    if (s.plug != kNone && !s.stallWrites) {
        // What the handset took: the ringer on, then off.
        bool rang = false, stopped = false;
        for (int i = plan.from; i < RecordCount(); ++i) {
            rang |= IsRing(GetRecord(i), true);
            stopped |= rang && IsRing(GetRecord(i), false);
        }
        EXPECT(rang && stopped, "the handset rang and stopped");
    }
    if (s.plug != kNone)
        UnplugHandset();
}

// The text updates of a run: CHECK shown on the display at some point.
bool ShowedCheck(int from)
{
    std::string text;
    for (int i = from; i < RecordCount(); ++i) {
        const std::vector<uint8_t>& b = GetRecord(i).bytes;
        if (b.size() == 4 && b[0] == 0x50 && b[1] == 0x97)
            for (int k = 2; k < 4; ++k)
                if (b[k])
                    text.push_back(char(b[k]));
    }
    return text.find("CHECK") != std::string::npos;
}

} // namespace

void RunChecks(const char* dll)
{
    if (__argc < 3) {
        EXPECT(false, "the check program is named after the DLL");
        return;
    }
    std::string check = __argv[2];
    if (!RigSetUp())
        return;
    for (const Scene& s : kScenes) {
        int from = RecordCount();
        RunScene(s, check, dll);
        if (s.code == 0)
            EXPECT(ShowedCheck(from), "the handset's display got the text CHECK");
    }
    EXPECT(GetHandsetState().unknownRecords == 0, "every record had a known form");
    RigCleanUp();
}

const TestProgram testProgram = {"usb_check", "PLUGIN.dll VOIP1511-CHECK.exe", false, RunChecks};
