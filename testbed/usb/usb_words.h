// The words of the USB handset emulator's command port for what became of an
// output and the way it came, shared by the emulator (native) and its Win32
// command side, so that both read them alike. Test equipment only.
#pragma once
#include <string.h>

namespace usb {

// How the handset takes output reports: SET_REPORT on the control pipe, or
// transfers on an interrupt OUT endpoint.
enum class OutputWay { kControl, kInterrupt };

// What the handset answered an output.
enum class OutputAnswer {
    kTaken,   // at once
    kHeld,    // taken, answered late (or cancelled by the host first)
    kStalled, // refused with a stall
    kFailed,  // refused with an I/O error
};

inline const char* WayWord(OutputWay way)
{
    return way == OutputWay::kInterrupt ? "interrupt" : "control";
}

inline const char* AnswerWord(OutputAnswer answer)
{
    switch (answer) {
    case OutputAnswer::kTaken:
        return "taken";
    case OutputAnswer::kHeld:
        return "held";
    case OutputAnswer::kStalled:
        return "stalled";
    case OutputAnswer::kFailed:
        return "failed";
    }
    return "?";
}

inline bool ParseWay(const char* word, OutputWay* way)
{
    for (OutputWay w : {OutputWay::kControl, OutputWay::kInterrupt}) {
        if (strcmp(word, WayWord(w)) == 0) {
            *way = w;
            return true;
        }
    }
    return false;
}

inline bool ParseAnswer(const char* word, OutputAnswer* answer)
{
    for (OutputAnswer a : {OutputAnswer::kTaken, OutputAnswer::kHeld, OutputAnswer::kStalled, OutputAnswer::kFailed}) {
        if (strcmp(word, AnswerWord(a)) == 0) {
            *answer = a;
            return true;
        }
    }
    return false;
}

} // namespace usb
