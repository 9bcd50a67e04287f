// What the host and the plug-in share besides the exports: the calling
// convention, the host's callback types and the records passed between them.
// The plug-in state and the handset code need these, but not the exports.
#pragma once
#include <stdint.h>

#ifdef _WIN32
#define PHONE_CALL __stdcall
#define PHONE_CDECL __cdecl
#else
#define PHONE_CALL
#define PHONE_CDECL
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
