/*
 * Looks up the plug-in's functions by name and stores them as typed pointers. A failed lookup does
 * not end the run, so one call can report every absent name at once.
 */
#include "exports.h"

namespace {

// Function is deduced from the table entry, so the cast takes its exact type from the declaration.
// An absent export leaves a null entry, which must not be called.
template <typename Function>
void Resolve(ModuleHandle module, const char* name, Function& function, std::string& missing)
{
    void* address = FindExport(module, name);
    if (!address) {
        if (!missing.empty())
            missing += ", ";
        missing += name;
    }
    function = reinterpret_cast<Function>(address);
}

} // namespace

bool ResolveExports(ModuleHandle module, PhoneExports& e, std::string& missing)
{
    missing.clear();
    Resolve(module, "SetCallbacks", e.SetCallbacks, missing);
    Resolve(module, "GetPhoneInterfaceDescription", e.GetPhoneInterfaceDescription, missing);
    Resolve(module, "GetPhoneCapabilities", e.GetPhoneCapabilities, missing);
    Resolve(module, "GetPhoneSettings", e.GetPhoneSettings, missing);
    Resolve(module, "SavePhoneSettings", e.SavePhoneSettings, missing);
    Resolve(module, "ShowSettings", e.ShowSettings, missing);
    Resolve(module, "Connect", e.Connect, missing);
    Resolve(module, "Disconnect", e.Disconnect, missing);
    Resolve(module, "SetRegistrationState", e.SetRegistrationState, missing);
    Resolve(module, "SetCallState", e.SetCallState, missing);
    Resolve(module, "Ring", e.Ring, missing);
    Resolve(module, "SomeFunction", e.SomeFunction, missing);
    return missing.empty();
}
