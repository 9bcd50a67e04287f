// Runs the DLL's two message-box exports on the main thread while a watcher
// thread finds the box, reads it the way a user would see it, and presses OK.
//   message_box_test PATH-TO-voip1511.dll
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Calls each export on the main thread, where it blocks inside its modal box, while a second
// thread does the looking and clicking. RunCase fills a Watch, starts WatchForBox and makes the
// call through CallMeasuringStack; the watcher fills Watch.seen, and RunCase reads it only after
// waiting for the watcher to end. exportReturned is the signal going the other way, telling the
// watcher to stop looking once the export is back. A box that does not appear ends the search
// after this many milliseconds.
const DWORD kAppearTimeoutMs = 20000;
const int kMessageTextId = 0xFFFF; // the message text's static control in a message box

// The values index kArgumentNames, so both lists must keep the same order.
enum Argument {
    ARG_NULL,  // ShowSettings without a parent
    ARG_OWNER, // ShowSettings with a real window as parent
    ARG_TEXT,  // SomeFunction's text
};

struct BoxCase {
    const char* exportName;
    Argument argument;
    const char* caption;
    const char* text;
    unsigned calleePops; // argument bytes the export removes: 4 stdcall, 0 cdecl
};

const BoxCase kCases[] = {
    {"ShowSettings", ARG_NULL, "Device DLL", "No additional settings.", 4},
    {"ShowSettings", ARG_OWNER, "Device DLL", "No additional settings.", 4},
    {"SomeFunction", ARG_TEXT, "DLL Message", "Hello from the test", 0},
};

const char* const kArgumentNames[] = {"NULL", "owner window", "text"};

// What the watcher saw of one box.
struct Seen {
    // Stays NULL when no box was found; RunCase then skips the checks on the other fields.
    HWND box = NULL;
    DWORD appearedMs = 0;
    std::string text;
    HWND owner = NULL;
    bool ownerDisabled = false;
    std::vector<int> visibleButtons;
    std::vector<HICON> icons; // of the visible icon static controls
    std::vector<int> iconIds;
};

// Sits on RunCase's stack, so the watcher thread must have ended before RunCase returns.
struct Watch {
    const BoxCase* box;
    HWND expectedOwner;
    volatile LONG exportReturned;
    Seen seen;
};

std::string ClassName(HWND window)
{
    char name[64];
    name[0] = 0;
    GetClassNameA(window, name, sizeof(name));
    return name;
}

// Records the visible buttons and icon controls. The icon control is found by
// its SS_ICON style, not its id: Windows uses 0x14, Wine 1088.
BOOL CALLBACK CollectChild(HWND child, LPARAM context)
{
    Seen* seen = reinterpret_cast<Seen*>(context);
    // Hidden controls are left out, since the checks in RunCase count what a user can see: one
    // button and one icon.
    if (!IsWindowVisible(child))
        return TRUE;
    std::string cls = ClassName(child);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    int id = GetDlgCtrlID(child);
    if (lstrcmpiA(cls.c_str(), "Button") == 0) {
        seen->visibleButtons.push_back(id);
    } else if (lstrcmpiA(cls.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
        // The control belongs to the main thread, which can answer this message because the box's
        // modal loop is running there.
        seen->icons.push_back(reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0)));
        seen->iconIds.push_back(id);
    }
    return TRUE;
}

// Polls for a box of this process with the case's caption, records what it
// shows, then presses OK.
DWORD WINAPI WatchForBox(void* parameter)
{
    Watch* watch = static_cast<Watch*>(parameter);
    DWORD start = GetTickCount();
    HWND box = NULL;
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20, so 32 ms. Testing exportReturned saves the full timeout when the export comes
    // back without showing a box.
    while (GetTickCount() - start < kAppearTimeoutMs && !watch->exportReturned) {
        // #32770 is the class of all standard dialogs, and another process may show the same
        // caption, so the process ID is compared as well.
        HWND found = FindWindowA("#32770", watch->box->caption);
        DWORD process = 0;
        if (found != NULL)
            GetWindowThreadProcessId(found, &process);
        // The box is shown once its dialog set-up is done.
        if (found != NULL && process == GetCurrentProcessId() && IsWindowVisible(found)) {
            box = found;
            break;
        }
        Sleep(20);
    }
    if (box == NULL)
        return 0;

    Seen& seen = watch->seen;
    // Everything is read before OK is posted, because the box is destroyed once it handles the
    // click.
    seen.box = box;
    seen.appearedMs = GetTickCount() - start;
    char text[512];
    text[0] = 0;
    GetDlgItemTextA(box, kMessageTextId, text, sizeof(text));
    seen.text = text;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.ownerDisabled = watch->expectedOwner != NULL && !IsWindowEnabled(watch->expectedOwner);
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&seen));

    HWND ok = GetDlgItem(box, IDOK);
    // Posted, not sent, so the watcher does not wait for the box to close. The message has the
    // form a real click produces: control ID and BN_CLICKED in wParam, the button's handle in
    // lParam.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    return 0;
}

// Calls fn(argument) with a 16-byte aligned stack and tells how many argument
// bytes the callee took off the stack, which shows its calling convention.
int CallMeasuringStack(void* fn, const void* argument, unsigned* calleePops)
{
    int result;
    unsigned saved;
    unsigned before;
    // The result is after - before + 4. A cdecl callee leaves the 4 pushed bytes, so after is
    // before - 4 and the result is 0; a stdcall callee removes them, so after equals before and
    // the result is 4.
    unsigned after;
    const void* pushed = argument;
    // ESI keeps the old stack pointer and EDI the one just before the push. Rounding down to 16,
    // taking 12 bytes and pushing 4 puts the call on a 16-byte boundary. Both conventions make the
    // callee preserve ESI, so the stack is restored whoever removed the argument. ECX is an in-out
    // operand because the callee may change it.
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "andl $-16, %%esp\n\t"
                     "subl $12, %%esp\n\t"
                     "movl %%esp, %%edi\n\t"
                     "pushl %%ecx\n\t"
                     "calll *%%ebx\n\t"
                     "movl %%esp, %%edx\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(result), "=&S"(saved), "=&D"(before), "=&d"(after), "+c"(pushed)
                     : "b"(fn)
                     : "memory", "cc");
    (void)saved;
    *calleePops = after - before + 4;
    return result;
}

HWND CreateOwnerWindow()
{
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "Voip1511TestOwner";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "Host window", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, NULL, NULL,
                                  wc.hInstance, NULL);
    if (window != NULL)
        ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

void RunCase(const BoxCase& box, void* function)
{
    printf("%s(%s):\n", box.exportName, kArgumentNames[box.argument]);
    HWND owner = NULL;
    if (box.argument == ARG_OWNER) {
        owner = CreateOwnerWindow();
        if (!EXPECT(owner != NULL, "created an owner window"))
            return;
    }

    Watch watch;
    watch.box = &box;
    watch.expectedOwner = owner;
    watch.exportReturned = 0;
    HANDLE watcher = CreateThread(NULL, 0, WatchForBox, &watch, 0, NULL);
    if (!EXPECT(watcher != NULL, "started the watcher thread")) {
        if (owner != NULL)
            DestroyWindow(owner);
        return;
    }

    const void* argument = box.argument == ARG_TEXT ? static_cast<const void*>(box.text) : owner;
    unsigned calleePops = 0;
    int result = CallMeasuringStack(function, argument, &calleePops);
    // Set before the wait, so that a watcher still searching stops now instead of running out its
    // timeout.
    InterlockedExchange(&watch.exportReturned, 1);
    // From here on the watcher no longer writes to watch.seen, so it can be read without a lock.
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);

    const Seen& seen = watch.seen;
    if (EXPECT(seen.box != NULL, "a box captioned \"%s\" appeared within %lu s (after %lu ms)", box.caption,
               (unsigned long)(kAppearTimeoutMs / 1000), (unsigned long)seen.appearedMs)) {
        EXPECT(seen.text == box.text, "its text is \"%s\" (is \"%s\")", box.text, seen.text.c_str());
        // In the cases without a parent both sides are NULL, so this also checks that such a box
        // has no owner.
        EXPECT(seen.owner == owner, "its owner is %p (is %p)", static_cast<void*>(owner),
               static_cast<void*>(seen.owner));
        if (owner != NULL)
            EXPECT(seen.ownerDisabled, "the owner is disabled while the box is up");

        std::string buttons;
        for (int id : seen.visibleButtons)
            buttons += (buttons.empty() ? "" : ",") + std::to_string(id);
        EXPECT(seen.visibleButtons.size() == 1 && seen.visibleButtons[0] == IDOK,
               "its only button is OK (visible button ids: %s)", buttons.c_str());

        // The system hands out a shared handle for a stock icon, so comparing handles tells which
        // icon is shown. A shared icon must not be destroyed.
        HICON information = LoadIconA(NULL, IDI_INFORMATION);
        EXPECT(seen.icons.size() == 1 && seen.icons[0] != NULL && seen.icons[0] == information,
               "it shows the information icon (%u icon controls, id %d shows %p, information icon %p)",
               static_cast<unsigned>(seen.icons.size()), seen.iconIds.empty() ? 0 : seen.iconIds[0],
               seen.icons.empty() ? NULL : static_cast<void*>(seen.icons[0]), static_cast<void*>(information));
    }
    EXPECT(result == IDOK, "the export returned IDOK after OK was pressed (returned %d)", result);
    EXPECT(calleePops == box.calleePops, "it is %s: removes %u argument bytes (removed %u)",
           box.calleePops != 0 ? "stdcall" : "cdecl", box.calleePops, calleePops);

    if (owner != NULL)
        DestroyWindow(owner);
}

void RunChecks(const char* dll)
{
    HMODULE module = LoadLibraryA(dll);
    if (!EXPECT(module != NULL, "LoadLibraryA(%s) (error %lu)", dll, module != NULL ? 0ul : GetLastError()))
        return;

    for (const BoxCase& box : kCases) {
        void* function = reinterpret_cast<void*>(GetProcAddress(module, box.exportName));
        if (EXPECT(function != NULL, "%s is exported", box.exportName))
            RunCase(box, function);
    }
    FreeLibrary(module);
}

} // namespace

const TestProgram testProgram = {"message_box_test", "PATH-TO-DLL", true, RunChecks};
