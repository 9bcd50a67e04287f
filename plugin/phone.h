// The plug-in's face to the host: exported functions, host records and callbacks.
#pragma once
#include <stdint.h>

#ifdef _WIN32
#define PHONE_CALL __stdcall
#define PHONE_CDECL __cdecl
#else
#define PHONE_CALL
#define PHONE_CDECL
#endif

#if defined(_WIN32)
#define PHONE_EXPORT // names and ordinals come from phone.def
#else
#define PHONE_EXPORT __attribute__((visibility("default")))
#endif

// Callbacks of the host, standard calling convention.
typedef int(PHONE_CALL* LogCallback)(void* cookie, const char* line);
// Kept for the host and never called, so its arguments do not matter here.
typedef void(PHONE_CALL* ConnectCallback)(void);
typedef int(PHONE_CALL* KeyCallback)(void* cookie, int keyNumber, int state);

// Filled by GetPhoneInterfaceDescription.
struct PhoneInterfaceDescription {
    int32_t first;  // always 1
    int32_t second; // always 0
};

// Owned by the plug-in; the host receives its address.
struct PhoneCapabilities {
    uint32_t word;
};

// The host's settings record; the plug-in touches only ring.
struct PhoneSettings {
    int32_t ring;
};

extern "C" {
PHONE_EXPORT void PHONE_CALL SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                                          KeyCallback lpKey);
PHONE_EXPORT void PHONE_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* description);
PHONE_EXPORT void PHONE_CALL GetPhoneCapabilities(PhoneCapabilities** capabilities);
PHONE_EXPORT int PHONE_CALL GetPhoneSettings(PhoneSettings* settings);
PHONE_EXPORT int PHONE_CALL SavePhoneSettings(PhoneSettings* settings);
PHONE_EXPORT int PHONE_CALL ShowSettings(void* parentWindow);
PHONE_EXPORT int PHONE_CALL Connect(void);
PHONE_EXPORT int PHONE_CALL Disconnect(void);
PHONE_EXPORT int PHONE_CALL SetRegistrationState(int state);
PHONE_EXPORT int PHONE_CALL SetCallState(int state, const char* display);
PHONE_EXPORT int PHONE_CALL Ring(int state);
PHONE_EXPORT int PHONE_CDECL SomeFunction(const char* text); // C calling convention
}
