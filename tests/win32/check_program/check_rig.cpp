// check_rig SCENE EXPECTED_EXIT MODULE: voip1511-check's handset check, run in
// this process beside the handset emulator of the pipe rig (its state lives
// in this process), on the unmodified DLL: the one case Wine's own HID
// stack cannot produce, an interface that refuses to open. SCENE lays out
// the interfaces the doubles of setupapi.dll and hid.dll list:
//   refusing          an interface of the handset's IDs that refuses to open
//   refusing-handset  the same, then the handset
// Passes when the check ends with EXPECTED_EXIT and, when that is 0, the
// handset really got CHECK on its display and the ringer's on and off records.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "check/handset_check.h"
#include "testbed/pipe/handset_emulator.h"

namespace {

bool SetUp(const std::string& scene)
{
    if (scene != "refusing" && scene != "refusing-handset")
        return false;
    HandsetEmuAddRefusing();
    if (scene == "refusing-handset")
        HandsetEmuPlug();
    return true;
}

bool HasRecord(const uint8_t (&wanted)[4])
{
    for (int i = 0, n = HandsetEmuRecordCount(); i < n; ++i) {
        HandsetEmuRecord record;
        if (HandsetEmuGetRecord(i, &record) && record.size == 5 && memcmp(record.bytes + 1, wanted, 4) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || !SetUp(argv[1])) {
        fprintf(stderr, "usage: check_rig refusing|refusing-handset EXPECTED_EXIT MODULE\n");
        return 2;
    }
    int expected = atoi(argv[2]);
    std::wstring module;
    for (const char* c = argv[3]; *c; ++c)
        module += wchar_t(*c == '/' ? '\\' : *c);
    int code = RunHandsetCheck(module);
    fflush(stdout);

    bool ok = code == expected;
    if (expected == 0) {
        // "CHECK" as the text records carry it, two letters each, and the
        // ringer on with ring type 0 (sent as 7), then off.
        const uint8_t ch[4] = {0x50, 0x97, 'C', 'H'}, ec[4] = {0x50, 0x97, 'E', 'C'}, k[4] = {0x50, 0x97, 'K', 0};
        const uint8_t ringOn[4] = {0x50, 0x9C, 0x07, 0x8D}, ringOff[4] = {0x50, 0x9C, 0x00, 0x00};
        bool shown = HasRecord(ch) && HasRecord(ec) && HasRecord(k);
        bool rang = HasRecord(ringOn) && HasRecord(ringOff);
        printf("check_rig: the handset got CHECK on its display: %s; the ringer on and off: %s\n", shown ? "yes" : "NO",
               rang ? "yes" : "NO");
        ok = ok && shown && rang;
    }
    if (code == expected)
        printf("check_rig: exit code %d as expected\n", code);
    else
        printf("check_rig: exit code %d, expected %d\n", code, expected);
    return ok ? 0 : 1;
}
