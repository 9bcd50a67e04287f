// The comm thread: the one worker that owns the handset.
#pragma once

// Starts the comm thread; a second start while one runs is ignored.
void StartCommThread();
// Returns once the comm thread has closed the handset and really ended.
void StopCommThread();
