// The comm thread: the one worker that owns the handset.
#pragma once

// Starts the comm thread; a second start while one runs is ignored. A thread
// stopped from its own callback is waited for and released first.
void StartCommThread();
// From a host thread: returns once the comm thread has closed the handset and
// really ended. From the comm thread itself (a callback): only asks it to stop.
void StopCommThread();
