// Figures on the real clock: the comm thread started by Connect runs over
// the simulated handset, and the host's callbacks note when they are called.
#pragma once
#include <vector>

struct Spread {
    double minMs = 0;
    double meanMs = 0;
    double maxMs = 0;
    int samples = 0;
    int lost = 0; // events that never came
};
Spread SpreadOf(const std::vector<double>& ms);

struct RealClockFigures {
    // Connected ticks, from the start of one read to the next.
    int idleTicks = 0;
    double idleMeanMs = 0; // nominal: the read and the pause (timing.h)
    int displayTicks = 0;
    double displayMeanMs = 0; // nominal: a clock refresh, the read, the pause
    double totalMs = 0;
    double nominalTotalMs = 0;
    // Not connected: from one open attempt to the next, nominal 100 ticks of 50 ms.
    double openIntervalMs = 0;
    Spread releaseWhileReading; // release report arrives while the read waits
    Spread releaseAnyTime;      // release report at a random moment
    Spread heldPress;           // press report while the read waits, to the press event
    Spread disconnect;          // Disconnect while connected, at a random moment
};

RealClockFigures MeasureOnTheRealClock(int samples);
