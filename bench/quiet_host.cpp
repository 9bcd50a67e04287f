/*
 * Registers callbacks with empty bodies, which return zero where the host must give a result.
 */
#include "bench/quiet_host.h"

#include "plugin/exports/phone.h"

namespace {

int PHONE_CALL QuietLog(void*, const char*)
{
    return 0;
}

void PHONE_CALL NoConnect(void) {}

int PHONE_CALL QuietKey(void*, int, int)
{
    return 0;
}

} // namespace

void InstallQuietHost()
{
    SetCallbacks(nullptr, QuietLog, NoConnect, QuietKey);
}
