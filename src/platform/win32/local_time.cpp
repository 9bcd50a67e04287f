// The time of day from the C library's local time, in its 64-bit form: the
// plain time and localtime of a 32-bit build stop in January 2038.
#include "platform/local_time.h"

#include <time.h>

bool PlatformLocalTimeNow(LocalClockTime* out)
{
    return PlatformLocalTimeAt(_time64(NULL), out);
}

bool PlatformLocalTimeAt(int64_t secondsSince1970, LocalClockTime* out)
{
    __time64_t moment = secondsSince1970;
    const struct tm* local = _localtime64(&moment);
    if (local == NULL)
        return false;
    out->hour = local->tm_hour;
    out->minute = local->tm_min;
    out->second = local->tm_sec;
    return true;
}
