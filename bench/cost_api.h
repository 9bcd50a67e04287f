// One face for the two ways the benchmark drives the logic: over the
// simulated platform (the logic as the tests run it, sim costs included) and
// over a platform that answers from a prebuilt table (our own work alone).
#pragma once

enum TickKind {
    TICK_IDLE,  // nothing to do: the read times out
    TICK_CLOCK, // the periodic refresh in clock mode
    TICK_TEXT,  // the periodic refresh of a 32-character text
    TICK_RING,  // a ring change: the ring record, then the read
    TICK_KEY,   // a key report arrives within the read (press and release alternate)
    TICK_KINDS
};

struct CostApi {
    // The bus: count - 1 other HID interfaces, then the handset.
    void (*useInterfaces)(int count);
    // One HidDevice::Open for the handset's IDs; returns its status.
    int (*open)(void);
    // Opens the handset and sets the state the ticks of this kind need.
    void (*prepareTicks)(int kind);
    // One connected tick of the comm thread (RunTick), without the pause after it.
    int (*tick)(int kind);
    // Closes the handset and ends what prepareTicks started.
    void (*finishTicks)(void);
    // One log line like the key lines, through CLog::Log.
    void (*logLine)(void);
    // One output record through WriteReport, one input report through ReadReport.
    int (*writeReport)(void);
    int (*readReport)(void);
};

// The module with the logic over the table platform exports this.
extern "C" typedef const CostApi* (*OwnCostEntry)(void);
#define OWN_COST_ENTRY_NAME "OwnCostInterface"
