// The user-mode side of the virtual handset driver, for the Win32 test
// programs and the 32-bit harness: plugging and unplugging the handset (its
// device node), decoy nodes, key reports fed in, the output reports taken
// back with their time stamps and decoded by HandsetModel, and the write
// faults. The plug-in under test reaches the handset only through Wine's (or
// Windows') own setupapi.dll, hid.dll and HID class driver.
//
// Times are milliseconds on one clock, VirtualHandsetNowMs: the performance
// counter, which the driver stamps its records with as well.
// Test equipment only.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/driver/hid_interface_paths.h"
#include "testbed/handset/handset_state.h"

#define VIRTUAL_HANDSET_VENDOR_ID 0x0471
#define VIRTUAL_HANDSET_PRODUCT_ID 0x2013

struct VirtualRecord {
    double timeMs;
    std::vector<uint8_t> bytes; // the four data bytes (report ID stripped)
};

// Opens and closes of a node's HID interface, by any process (Wine's own
// input handling keeps one open of every HID device).
struct VirtualNodeStats {
    bool present = false;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    int heldWrites = 0;
    int cancelledWrites = 0; // held writes whose cancel reached the driver
    int pendingReads = 0;
};

double VirtualHandsetNowMs();

// The node ROOT\VID_0471&PID_2013\0000, and the driver on it; false with the
// reason when it did not come up. With stringsFail, its manufacturer and
// product strings cannot be read (the serial number can: Wine 10 starts no
// device without one).
bool VirtualHandsetPlug(std::string* error = nullptr, bool stringsFail = false);
void VirtualHandsetUnplug();
// After an unplug: the handset's interface is no longer listed and no HID
// interface outlived its node; false with the reason when the Wine session is
// left broken.
bool VirtualHandsetGone(std::string* why);
bool VirtualHandsetPlugged();

// A node listed before the handset, with other IDs; returns its number for
// VirtualNodeStatsOf, or -1.
int VirtualHandsetAddDecoy(unsigned vendorId, unsigned productId);
void VirtualHandsetRemoveDecoys();

// One input report (report ID 0, then the four data bytes). Returns when
// the driver completed the class driver's read with it, or -1 when the driver
// could not be asked; *delivered gets the number of handsets whose read took
// it at once (0: it waits in the driver).
double VirtualHandsetSendInput(const std::vector<uint8_t>& report, int* delivered = nullptr);
void VirtualHandsetSendInputLater(const std::vector<uint8_t>& report, unsigned delayMs);
// The key report of a key pattern (HandsetModel), now or later.
void VirtualHandsetSendKeys(unsigned rawCode, unsigned delayMs);

// Write faults of the handset. Hold: writes stay pending in the driver, with
// a cancel routine as a real minidriver's (Wine's class driver never calls
// it: cancelledWrites stays 0), until the faults are cleared, which lets
// them through. after: writes still taken first.
void VirtualHandsetHoldWrites(unsigned after);
void VirtualHandsetFailWrites(unsigned after);
// Refuse: writes fail at once, WriteFile returning without pending.
void VirtualHandsetRefuseWrites(unsigned after);
void VirtualHandsetClearWriteFault();

int VirtualHandsetRecordCount();
// Forgets the records taken so far and those the driver still holds.
void VirtualHandsetDropRecords();
VirtualRecord VirtualHandsetRecord(int index);
HandsetState VirtualHandsetGetState();
VirtualNodeStats VirtualHandsetStats();         // the handset's node
VirtualNodeStats VirtualNodeStatsOf(int decoy); // a decoy's
// The driver's and this process's clocks, read in turn: true when the
// driver's reading lies between two of ours. Without an answer from the
// driver (not loaded, no control device), false with the reason in *error.
bool VirtualHandsetClocksAgree(double* driverMinusOursMs, std::string* error = nullptr);
