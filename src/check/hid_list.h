// The HID interfaces Windows lists, as a person would look them up, and the
// one the plug-in takes: through the product's own platform HID service and
// HidDevice, so that the program sees what the plug-in sees.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct HidInterfaceInfo {
    std::string path;
    bool idsKnown = false;
    bool idsFromPath = false; // not from the device: it could not be asked
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer; // UTF-8, empty when it gives none
    std::string product;
    bool opens = false; // for reading and writing, with the plug-in's sharing
    std::string openError;
};

// Every HID interface present, in the system's order. False, with the
// reason, when the system gives no list at all.
bool ListHidInterfaces(std::vector<HidInterfaceInfo>& interfaces, std::string& error);

bool HasHandsetIds(const HidInterfaceInfo& info);

// Whether Windows lists an interface with the handset's IDs now: after a
// write or a read failed, whether it is still there or was pulled out. True
// when the system gives no list.
bool HandsetListed();

// The interface the plug-in opens, by its list number from 0; -1 when it
// finds none.
int InterfaceThePluginTakes(const std::vector<HidInterfaceInfo>& interfaces);
