// The host's callback slots, written by SetCallbacks and read at every use.
#pragma once
#include <atomic>

#include "plugin/host_types.h"

struct HostCallbacks {
    std::atomic<void*> cookie{nullptr};
    std::atomic<LogCallback> lpLog{nullptr};
    std::atomic<ConnectCallback> lpConnect{nullptr};
    std::atomic<KeyCallback> lpKey{nullptr};
};

extern HostCallbacks hostCallbacks;

// Each passes the cookie first and does nothing while its slot is null.
void CallHostLog(const char* line);
void CallHostKey(int keyNumber, int state);
