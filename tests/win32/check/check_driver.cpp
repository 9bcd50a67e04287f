// check_driver SCENE EXPECTED_EXIT PHONE_HOST MODULE: runs `PHONE_HOST
// --check MODULE` as its own process under Wine, against the virtual handset
// driver in the prefix, through Wine's own setupapi.dll, hid.dll and HID
// class driver, as on Windows. SCENE lays out the device nodes (Wine's own
// HID mouse and keyboard are always listed too):
//   none      no node of ours
//   handset   the handset; key 1 is pressed during the key test
//   crowded   a node with other IDs, then the handset
// An interface that refuses to open cannot be had on Wine's stack (its class
// driver ignores share modes and hands out the handle before the driver has
// answered): check_bench runs that case on the pipe bench.
// Passes when the check ends with EXPECTED_EXIT and, when that is 0, the
// driver took the check's output reports.
// Every node is removed again at the end.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testbed/driver/virtual_handset.h"
#include "tests/support/win32/child_process.h"

namespace {

// Into the check's key test: it opens 2 s after Connect (1.5 s of ringing,
// 0.5 s to settle) and lasts 5 s; the child's start under Wine takes well
// under a second.
const unsigned kPressAtMs = 4000;
const unsigned kReleaseAtMs = 4150;
const DWORD kChildLimitMs = 40000;

void RemoveAll()
{
    VirtualHandsetUnplug();
    VirtualHandsetRemoveDecoys();
}

bool SetUp(const std::string& scene)
{
    std::string error;
    RemoveAll();
    if (scene == "none")
        return true;
    if (scene == "crowded" && VirtualHandsetAddDecoy(0x1D50, 0x6018) < 0)
        return false;
    if (scene != "handset" && scene != "crowded")
        return false;
    if (!VirtualHandsetPlug(&error)) {
        printf("check_driver: the handset did not come up: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: check_driver none|handset|crowded EXPECTED_EXIT PHONE_HOST MODULE\n");
        return 2;
    }
    const std::string scene = argv[1];
    int expected = atoi(argv[2]);
    if (!SetUp(scene)) {
        printf("check_driver: scene %s could not be laid out\n", scene.c_str());
        RemoveAll();
        return 1;
    }
    if (scene == "handset") {
        VirtualHandsetSendKeys(0x0100, kPressAtMs);
        VirtualHandsetSendKeys(0x0000, kReleaseAtMs);
    }

    DWORD code = 99;
    bool timedOut = false;
    if (!RunChild({argv[3], "--check", argv[4]}, kChildLimitMs, &code, &timedOut))
        printf("check_driver: cannot start %s (error %lu)\n", argv[3], GetLastError());
    else if (timedOut)
        printf("check_driver: the check did not end within %lu ms\n", kChildLimitMs);

    bool ok = int(code) == expected;
    if (expected == 0) {
        // The records themselves go to the child's handset view (it takes
        // them from the driver); the driver's count of output reports taken
        // stays. The check's text alone is 7 reports, the ringer 2 more.
        VirtualNodeStats stats = VirtualHandsetStats();
        bool written = stats.writes >= 9;
        printf("check_driver: the driver took %d output reports from the plug-in: %s\n", stats.writes,
               written ? "yes" : "NO");
        ok = ok && written;
    }
    RemoveAll();
    if (int(code) == expected)
        printf("check_driver: exit code %lu as expected\n", code);
    else
        printf("check_driver: exit code %lu, expected %d\n", code, expected);
    return ok ? 0 : 1;
}
