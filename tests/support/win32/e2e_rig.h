// The end-to-end test rig: the plug-in DLL (rig_host.h) plays against
// the virtual handset driver through the system's own setupapi.dll, hid.dll
// and HID class driver. Log lines and key events are stamped on the
// performance counter, as the driver stamps the output reports, so they
// compare directly with the records.
#pragma once

#include "tests/support/win32/rig_host.h"

#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "testbed/driver/virtual_handset.h"

typedef VirtualRecord Record; // the record, report ID dropped by the class driver

// Input report of the handset: report ID 0, then bytes 0 to 3.
std::vector<uint8_t> KeyReport(uint16_t code, uint8_t byte0 = 0, uint8_t byte3 = 0);

// The driver's clock.
double RigNowMs();

int RecordCount();

Record GetRecord(int index);

// Plugs the handset in: its device node comes up and its interface is listed.
bool PlugHandset();

bool IsLeadIn(const Record& r);

bool IsClosing(const Record& r);

// The index of the first record at or after from that matches, or -1 after timeoutMs.
template <class Match> int WaitRecord(int from, Match match, double timeoutMs)
{
    int found = -1;
    WaitFor(
        [&] {
            for (int i = from; i < RecordCount(); ++i) {
                if (match(GetRecord(i))) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

int WaitClosing(int from, double timeoutMs);

VirtualHandsetState HandsetState();

// Opens of the handset's HID interface not yet closed, by any process.
int HandsetOpenNow();

// The plug-in's setupapi.dll and hid.dll are the system's.
bool RigDllsInUse();

// The next program starts with no node of ours.
void RigCleanUp();
