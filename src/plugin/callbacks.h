// The host's callbacks: what SetCallbacks gave, as one record, and the calls
// of the comm thread that go through it.
#pragma once
#include "plugin/host_types.h"

// One registration, never changed once published: a callback always gets the
// cookie given with its own function.
struct HostCallbacks {
    void* cookie;
    LogCallback lpLog;
    ConnectCallback lpConnect;
    KeyCallback lpKey;
};

// Publishes a new registration; the one it replaces is freed by a later call
// (this one, or the next when the comm thread is reading it for a callback
// just then), or as the module is unloaded; a callback copies the record
// before it is made. Never waits, from any thread, a
// callback included. False when there was no memory for the record: the
// previous registration then stays.
bool PublishHostCallbacks(const HostCallbacks& callbacks);
// Every record gone (the module's unload, and the tests between cases).
void ForgetHostCallbacks();

// While it says true, no callback of ours begins: the comm thread's "a stop
// has been asked". Null, the default: callbacks always go.
void HoldCallbacksWhile(bool (*stopAsked)());

// Whether the comm thread is inside a host's callback now. From any thread.
bool HostCallbackRunning();

// Each passes its registration's cookie first, and does nothing while the
// function is null or the callbacks are held. On the comm thread only.
void CallHostLog(const char* line);
void CallHostKey(int keyNumber, int state);
