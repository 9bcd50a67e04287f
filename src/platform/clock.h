// A monotonic clock in milliseconds, for what the user's program and the
// test programs time; the plug-in itself only pauses. Win32:
// QueryPerformanceCounter; natively the simulated platform's clock.
#pragma once

// Milliseconds since an arbitrary start, never going back. At once. Caller:
// any thread.
double PlatformClockMs();
