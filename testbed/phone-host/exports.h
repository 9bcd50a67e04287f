// The plug-in's exports, found by their plain names.
#pragma once
#include <string>

#include "module_loader.h"
#include "plugin/exports/phone.h"

// The types come from the declarations, calling conventions included.
struct PhoneExports {
    decltype(&::SetCallbacks) SetCallbacks = nullptr;
    decltype(&::GetPhoneInterfaceDescription) GetPhoneInterfaceDescription = nullptr;
    decltype(&::GetPhoneCapabilities) GetPhoneCapabilities = nullptr;
    decltype(&::GetPhoneSettings) GetPhoneSettings = nullptr;
    decltype(&::SavePhoneSettings) SavePhoneSettings = nullptr;
    decltype(&::ShowSettings) ShowSettings = nullptr;
    decltype(&::Connect) Connect = nullptr;
    decltype(&::Disconnect) Disconnect = nullptr;
    decltype(&::SetRegistrationState) SetRegistrationState = nullptr;
    decltype(&::SetCallState) SetCallState = nullptr;
    decltype(&::Ring) Ring = nullptr;
    decltype(&::SomeFunction) SomeFunction = nullptr;
};

// Fills every entry. False when any is missing; missing then lists them all,
// separated by ", ".
bool ResolveExports(ModuleHandle module, PhoneExports& exports, std::string& missing);
