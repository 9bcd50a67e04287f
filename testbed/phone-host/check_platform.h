// What the check needs from the system: the HID interfaces it lists, as a
// person would look them up. On Windows SetupAPI and hid.dll, natively the
// simulated bus that the simulated handset sits on.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "check.h"

struct HidInterfaceInfo {
    std::string path;
    bool idsKnown = false;
    bool idsFromPath = false; // not from the device: it could not be asked
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer; // UTF-8, empty when it has none or gives none
    std::string product;
    // Opened for reading and writing, with the plug-in's sharing.
    bool opens = false;
    std::string openError; // the system's words when it does not
};

// Every HID interface present, in the system's order. False, with the
// reason, when the system gives no list at all.
bool ListHidInterfaces(std::vector<HidInterfaceInfo>& interfaces, std::string& error);

// Sets up the simulated system before the check (native build); false, with
// the reason, for options this build does not take.
bool PrepareCheckSystem(const CheckOptions& options, std::string& error);
// The key test has begun: natively the simulated user presses the keys of
// --sim-press; on Windows a person does.
void CheckKeyTestStarted(const CheckOptions& options);
