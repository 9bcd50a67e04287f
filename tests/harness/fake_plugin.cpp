// A stand-in plug-in for the harness tests. It logs every call it gets, so a
// test sees what the harness passed, and misbehaves on request:
//   PHONE_FAKE_CONNECT     what Connect calls back: good (default),
//                          wrong-cookie-log, wrong-cookie-key, key-25,
//                          key-negative, state-2, null-line, connect-callback
//   PHONE_FAKE_DISCONNECT  slow: Disconnect pauses 7 s on the platform clock
// Built with FAKE_WITHOUT_RING it lacks the Ring export.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/thread.h"
#include "plugin/exports/phone.h"

namespace {

// Implements the plug-in's exports without driving any device. SetCallbacks stores the host's
// cookie and callbacks in these globals, and later calls answer through them: Log sends text to
// logLine, and Connect calls the host back, either properly or with one chosen breach of the
// contract. The environment variables are read at the moment of the call. SetCallbacks has to come
// before Connect, which uses the pointers without testing them.
void* hostCookie = nullptr;
LogCallback logLine = nullptr;
ConnectCallback connectHost = nullptr;
KeyCallback keyChange = nullptr;
PhoneCapabilities capabilities = {0x1234};

// Lets the compiler check the arguments from the second on against the format. It is a separate
// declaration because GCC does not accept the attribute in this place on a definition.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Log(const char* format, ...)
{
    // vsnprintf cuts a longer line to 511 characters and still terminates it.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Until SetCallbacks has run there is nowhere to log to, and the line is dropped.
    if (logLine)
        logLine(hostCookie, line);
}

// An unset variable matches no value, so Connect then falls through to its last branch, as it does
// for an unknown mode.
bool Mode(const char* variable, const char* value)
{
    const char* set = getenv(variable);
    return set && strcmp(set, value) == 0;
}

} // namespace

extern "C" {

PHONE_EXPORT void PHONE_CALL SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect, KeyCallback lpKey)
{
    hostCookie = cookie;
    logLine = lpLog;
    connectHost = lpConnect;
    keyChange = lpKey;
}

PHONE_EXPORT void PHONE_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription* description)
{
    description->first = 1;
    description->second = 0;
}

// Hands out the address of a static object, which the caller must not free.
PHONE_EXPORT void PHONE_CALL GetPhoneCapabilities(PhoneCapabilities** result)
{
    *result = &capabilities;
}

PHONE_EXPORT int PHONE_CALL GetPhoneSettings(PhoneSettings* settings)
{
    Log("GetPhoneSettings()");
    // A value the harness tests look for: after a load, the save must pass ring 3 back.
    settings->ring = 3;
    return 1;
}

PHONE_EXPORT int PHONE_CALL SavePhoneSettings(PhoneSettings* settings)
{
    Log("SavePhoneSettings(ring %d)", static_cast<int>(settings->ring));
    return 1;
}

PHONE_EXPORT int PHONE_CALL ShowSettings(void* parentWindow)
{
    Log("ShowSettings(%s)", parentWindow ? "window" : "null");
    return 1;
}

PHONE_EXPORT int PHONE_CALL Connect(void)
{
    Log("Connect()");
    // One byte past the real cookie: sure to differ from it, and never dereferenced here.
    char* wrong = static_cast<char*>(hostCookie) + 1;
    if (Mode("PHONE_FAKE_CONNECT", "wrong-cookie-log"))
        logLine(wrong, "from a stranger");
    else if (Mode("PHONE_FAKE_CONNECT", "wrong-cookie-key"))
        keyChange(wrong, 1, 1);
    else if (Mode("PHONE_FAKE_CONNECT", "key-25"))
        keyChange(hostCookie, 25, 1);
    else if (Mode("PHONE_FAKE_CONNECT", "key-negative"))
        keyChange(hostCookie, -1, 0);
    else if (Mode("PHONE_FAKE_CONNECT", "state-2"))
        keyChange(hostCookie, 4, 2);
    else if (Mode("PHONE_FAKE_CONNECT", "null-line"))
        logLine(hostCookie, nullptr);
    else if (Mode("PHONE_FAKE_CONNECT", "connect-callback"))
        connectHost();
    else {
        keyChange(hostCookie, 1, 1);
        keyChange(hostCookie, 1, 0);
    }
    return 1;
}

PHONE_EXPORT int PHONE_CALL Disconnect(void)
{
    // Sleeps before logging, so a run that is ended during the pause never shows the
    // "Disconnect()" line.
    if (Mode("PHONE_FAKE_DISCONNECT", "slow"))
        PlatformSleepMs(7000);
    Log("Disconnect()");
    return 1;
}

PHONE_EXPORT int PHONE_CALL SetRegistrationState(int state)
{
    Log("SetRegistrationState(%d)", state);
    return 1;
}

PHONE_EXPORT int PHONE_CALL SetCallState(int state, const char* display)
{
    // Keeps a null pointer away from %s, and lets a test tell null from an empty text, which is
    // logged as "".
    Log("SetCallState(%d, \"%s\")", state, display ? display : "(null)");
    return 1;
}

#ifndef FAKE_WITHOUT_RING
PHONE_EXPORT int PHONE_CALL Ring(int state)
{
    Log("Ring(%d)", state);
    return 1;
}
#endif

PHONE_EXPORT int PHONE_CDECL SomeFunction(const char* text)
{
    Log("SomeFunction(\"%s\")", text ? text : "(null)");
    return 1;
}

} // extern "C"
