// The time of day from the C library's local time.
#include "platform/local_time.h"

#include <time.h>

bool GetLocalClockTime(LocalClockTime* out)
{
    time_t now = time(NULL);
    const struct tm* local = localtime(&now);
    if (local == NULL)
        return false;
    out->hour = local->tm_hour;
    out->minute = local->tm_min;
    out->second = local->tm_sec;
    return true;
}
