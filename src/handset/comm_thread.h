// The comm thread: the one worker that owns the handset.
#pragma once

// Starts the comm thread; a second start while one runs is ignored. A thread
// stopped from its own callback is waited for first. From a callback: undoes
// that callback's own stop, so the thread runs on.
void StartCommThread();
// From a host thread: returns once the comm thread has closed the handset,
// without waiting for the thread's exit. From the comm thread itself (a
// callback): only asks it to stop after this tick.
void StopCommThread();
// Whether the running thread has been asked to stop: long output gives up
// between two records.
bool CommThreadStopAsked();

class HidDevice;
struct KeyState;

// One tick of the comm thread's loop, without the pause that follows it: opens
// the handset on its schedule while not connected; while connected, the
// display and ring updates that are due and one read, dropping the connection
// on a failure. On the comm thread only; the benchmark runs it on its own.
void RunTick(HidDevice& device, unsigned tick, bool& connected, KeyState& keys);
