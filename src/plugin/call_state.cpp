#include "plugin/call_state.h"

#include <new>

SharedCallState sharedCallState;

bool TakeDisplayState(std::string& text)
{
    sharedCallState.stateChanged = false;
    PlatformLockGuard guard(sharedCallState.stateLock);
    try {
        text = sharedCallState.displayText;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int32_t TakeRingState()
{
    sharedCallState.ringChanged = false;
    return sharedCallState.ringState;
}

void StoreRegistrationState(int state)
{
    sharedCallState.stateChanged = true;
    sharedCallState.regState = state;
}

void StoreCallState(int state, const char* display)
{
    PlatformLockGuard guard(sharedCallState.stateLock);
    sharedCallState.callState = state;
    try {
        sharedCallState.displayText.assign(display ? display : "");
    } catch (...) {
        // Out of memory: the old text is dropped rather than shown as if current.
        sharedCallState.displayText.clear();
    }
    sharedCallState.stateChanged = true;
}

void StoreRingRequest(int state)
{
    // Only transitions count; the host does not call this from two threads at once.
    if (state != sharedCallState.ringState) {
        sharedCallState.ringState = state;
        sharedCallState.ringChanged = true;
    }
}
