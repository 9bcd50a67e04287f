/*
 * Divides the performance counter by its ticks per millisecond, a rate asked on the first call and
 * kept.
 */
#include "platform/clock.h"

#include <windows.h>

double PlatformClockMs()
{
    static const double ticksPerMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return double(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / ticksPerMs;
}
