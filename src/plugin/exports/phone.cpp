// Every export: the callbacks, the records, the settings, the host's reports,
// the message boxes, and the start and stop of the comm thread. The work is
// done by the layers below; this file is what the host sees of them.
#include "plugin/exports/phone.h"

#include "handset/comm_thread.h"
#include "platform/message_box.h"
#include "plugin/call_state.h"
#include "plugin/callbacks.h"
#include "plugin/exports/capabilities.h"
#include "plugin/settings.h"

CapabilitiesStorage capabilitiesStorage;

void PHONE_CALL SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect, KeyCallback lpKey)
{
    PublishHostCallbacks(HostCallbacks{cookie, lpLog, lpConnect, lpKey});
    // Sent directly, not through the logger: it carries its own line feed.
    if (lpLog)
        lpLog(cookie, "Phone DLL for Philips VOIP 1511B/10 loaded\n");
}

void PHONE_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* description)
{
    if (!description)
        return;
    description->first = 1;
    description->second = 0;
}

void PHONE_CALL GetPhoneCapabilities(PhoneCapabilities** capabilities)
{
    if (capabilities)
        *capabilities = &capabilitiesStorage.capabilities;
}

int PHONE_CALL GetPhoneSettings(PhoneSettings* settings)
{
    ReadPhoneSettings(settings);
    capabilitiesStorage.settingsRead = 1;
    return 0;
}

int PHONE_CALL SavePhoneSettings(PhoneSettings* settings)
{
    return WritePhoneSettings(settings);
}

int PHONE_CALL ShowSettings(void* parentWindow)
{
    return PlatformMessageBoxShow(parentWindow, "No additional settings.", "Device DLL");
}

int PHONE_CDECL SomeFunction(const char* text)
{
    return PlatformMessageBoxShow(nullptr, text ? text : "", "DLL Message");
}

int PHONE_CALL Connect(void)
{
    StartCommThread();
    return 0;
}

int PHONE_CALL Disconnect(void)
{
    StopCommThread();
    return 0;
}

int PHONE_CALL SetRegistrationState(int state)
{
    StoreRegistrationState(state);
    return 0;
}

int PHONE_CALL SetCallState(int state, const char* display)
{
    StoreCallState(state, display);
    return 0;
}

int PHONE_CALL Ring(int state)
{
    StoreRingRequest(state);
    return 0;
}
