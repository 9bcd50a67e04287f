// The wall-clock time of day, as the C library's localtime gives it.
#pragma once
#include <stdint.h>

struct LocalClockTime {
    int hour;   // 0..23
    int minute; // 0..59
    int second; // 0..60
};

// time and localtime (their 64-bit forms on Win32). False when the C library
// gives no broken-down local time.
bool PlatformLocalTimeNow(LocalClockTime* out);
// The same for a moment given in seconds since 1970 UTC, past 2038 too.
bool PlatformLocalTimeAt(int64_t secondsSince1970, LocalClockTime* out);
