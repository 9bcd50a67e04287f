// The plug-in's face to the host: the exported functions.
#pragma once
#include "plugin/host_types.h"

#if defined(_WIN32)
#define PHONE_EXPORT // names and ordinals come from phone.def
#else
// Keeps the exports visible in a build that hides symbols by default.
#define PHONE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Replaces all four values; a null callback is accepted. A non-null lpLog is called before this
// returns.
PHONE_EXPORT void PHONE_CALL SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                                          KeyCallback lpKey);
PHONE_EXPORT void PHONE_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* description);
// The record stays the plug-in's own; the host must not free it.
PHONE_EXPORT void PHONE_CALL GetPhoneCapabilities(PhoneCapabilities** capabilities);
// Returns 0 whatever the read gave, and raises the flag behind the capability word.
PHONE_EXPORT int PHONE_CALL GetPhoneSettings(PhoneSettings* settings);
PHONE_EXPORT int PHONE_CALL SavePhoneSettings(PhoneSettings* settings);
PHONE_EXPORT int PHONE_CALL ShowSettings(void* parentWindow);
PHONE_EXPORT int PHONE_CALL Connect(void);
PHONE_EXPORT int PHONE_CALL Disconnect(void);
PHONE_EXPORT int PHONE_CALL SetRegistrationState(int state);
// A null display counts as empty text. The text is copied, so the host may reuse its buffer
// afterwards.
PHONE_EXPORT int PHONE_CALL SetCallState(int state, const char* display);
// Repeating the current value raises no change.
PHONE_EXPORT int PHONE_CALL Ring(int state);
PHONE_EXPORT int PHONE_CDECL SomeFunction(const char* text); // C calling convention
}
