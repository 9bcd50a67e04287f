// The plug-in's fixed timing, which the real clock's figures are judged
// against, and the bounds that follow from it for the simulated handset of
// the benchmark: the clock on its display, no ring change.
#pragma once

namespace timing {

const double kPauseMs = 50;      // at the end of every tick
const double kReadMs = 100;      // the longest wait of the tick's one read
const double kRecordMs = 10;     // the pause after each output record
const int kClockRecords = 8;     // a clock refresh: three lead-in, four clock, one closing
const double kStopPollMs = 50;   // how often Disconnect looks whether the thread has closed
const int kOpenEveryTicks = 100; // open attempts while no handset is open
const double kWakeUpsMs = 10;    // allowed on the real clock for the system's late wake-ups

const double kClockRefreshMs = kClockRecords * kRecordMs;
// Connected ticks from the start of one read to the next.
const double kIdleTickMs = kReadMs + kPauseMs;
const double kClockTickMs = kClockRefreshMs + kIdleTickMs;

// A report reaches the plug-in only inside the read. One that comes while
// no read waits is taken at the next: after the rest of the pause and of the
// next tick's output.
const double kReleaseAnyMomentMs = kPauseMs + kClockRefreshMs + kWakeUpsMs;
// A held key's press is told at the first read that times out after its
// report: the report ends one read, then come the pause, the next tick's
// output and a whole read.
const double kHeldPressMs = kPauseMs + kClockRefreshMs + kReadMs + kWakeUpsMs;
// Disconnect: the thread sees the stop at the top of its next tick, or
// after the record in flight of a display update, which then skips the rest;
// the read and the pause still follow. Disconnect sees it at its next poll.
const double kDisconnectMs = kRecordMs + kReadMs + kPauseMs + kStopPollMs + kWakeUpsMs;

} // namespace timing
