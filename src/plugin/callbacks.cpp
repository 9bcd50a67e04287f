/*
 * Passes log lines and keys to the host, loading each slot once so that the pointer tested is the
 * pointer called.
 */
#include "plugin/callbacks.h"

HostCallbacks hostCallbacks;

void CallHostLog(const char* line)
{
    LogCallback log = hostCallbacks.lpLog.load();
    if (log)
        log(hostCallbacks.cookie.load(), line);
}

void CallHostKey(int keyNumber, int state)
{
    KeyCallback key = hostCallbacks.lpKey.load();
    if (key)
        key(hostCallbacks.cookie.load(), keyNumber, state);
}
