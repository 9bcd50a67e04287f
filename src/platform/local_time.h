// The wall-clock time of day, as the C library's localtime gives it. Both
// functions: at once, with no allocation. README.md beside this file says
// what "at once" means.
#pragma once
#include <stdint.h>

struct LocalClockTime {
    int hour;   // 0..23
    int minute; // 0..59
    int second; // 0..60
};

// True with hour, minute and second now, all three set; false when the C
// library gives no broken-down local time (the display then shows zeros). Caller: the comm thread, for the clock-mode
// display update. Win32: _time64, then _localtime64 (the 32-bit time and localtime stop in January 2038).
bool PlatformLocalTimeNow(LocalClockTime* out);
// The same for a moment given in seconds since 1970 UTC, past 2038 too.
// Optional: the logic never calls it; the back ends' own PlatformLocalTimeNow
// and the platform tests do. Win32: _localtime64.
bool PlatformLocalTimeAt(int64_t secondsSince1970, LocalClockTime* out);
