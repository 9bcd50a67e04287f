// An unrelated DLL for the check's wrong-file cases: 32-bit, with an export
// of its own and none of the plug-in's. Built 64-bit too, with every export
// of the plug-in, for "this DLL is 64-bit"; and 32-bit with every export but
// one (ALL_BUT_ONE), a module of a process that is not the plug-in.
#ifdef PLUGIN_NAMES
#define EXPORT(name)                                                                                                   \
    __declspec(dllexport) int name(void)                                                                               \
    {                                                                                                                  \
        return 0;                                                                                                      \
    }
EXPORT(Connect)
EXPORT(Disconnect)
EXPORT(GetPhoneCapabilities)
EXPORT(GetPhoneInterfaceDescription)
EXPORT(GetPhoneSettings)
EXPORT(Ring)
EXPORT(SavePhoneSettings)
EXPORT(SetCallState)
EXPORT(SetCallbacks)
EXPORT(SetRegistrationState)
EXPORT(ShowSettings)
#ifndef ALL_BUT_ONE
EXPORT(SomeFunction)
#endif
#else
__declspec(dllexport) int NotThePlugin(void)
{
    return 0;
}
#endif
