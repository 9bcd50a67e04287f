// The comm thread: the one worker that owns the handset. Its life is one
// state word; docs/architecture.md has the table of its states and events.
#pragma once

// Never waits, from any thread: starts the comm thread, or undoes a stop not
// yet begun, or asks a thread that is closing the handset to start a fresh
// run once closed. A second start while one runs is ignored.
void StartCommThread();
// From a host thread: returns once the comm thread has closed the handset
// (within a tick and the write bound), or at once when the thread is away
// from it: not yet begun (it then ends at its first step), or not connected
// (it closes what an open attempt opened, unused, before any callback), or
// none runs; a Connect on another thread meanwhile ends the wait. From the comm thread itself (a
// callback), or from a host thread inside a message another thread sent it
// while a callback runs (a window procedure doing that callback's work, which
// the callback waits for): only asks it to stop after this tick.
void StopCommThread();
// Whether the running thread has been asked to stop: long output gives up
// between two records.
bool CommThreadStopAsked();

class HidDevice;
struct KeyState;

// One tick of the comm thread's loop, without the pause that follows it: opens
// the handset on its schedule while not connected; while connected, the
// display and ring updates that are due and one read, dropping the connection
// on a failure. False when a stop was asked during an open attempt: what it
// opened is closed again, unused and unsaid. On the comm thread only; the
// benchmark runs it on its own.
bool RunTick(HidDevice& device, unsigned tick, bool& connected, KeyState& keys);
