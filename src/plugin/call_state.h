// What the host reported: registration, call state with its display text, and
// the ring request, with the change flags the comm thread polls.
#pragma once
#include <stdint.h>

#include <atomic>
#include <string>

#include "platform/lock.h"

struct SharedCallState {
    std::atomic<int32_t> regState{0};
    int32_t callState = 0;   // guarded by stateLock
    std::string displayText; // guarded by stateLock
    std::atomic<int32_t> ringState{0};
    std::atomic<bool> stateChanged{false};
    std::atomic<bool> ringChanged{false};
    PlatformLock stateLock;
};

extern SharedCallState sharedCallState;

// The host's side, behind SetRegistrationState, SetCallState and Ring.
void StoreRegistrationState(int state);
void StoreCallState(int state, const char* display);
void StoreRingRequest(int state);

// The comm thread's side. Each clears its flag before it reads, so a report
// that lands in between raises the flag again and is sent on the next pass.
// Copies displayText into `text`; false when the copy could not be made.
bool TakeDisplayState(std::string& text);
int32_t TakeRingState();
