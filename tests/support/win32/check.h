// A minimal check for the Win32 test programs (no test framework on the
// cross target). Each check prints one line; the program's exit code is the
// verdict.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

inline std::atomic<int>& CheckPassed()
{
    static std::atomic<int> count(0);
    return count;
}

inline std::atomic<int>& CheckFailed()
{
    static std::atomic<int> count(0);
    return count;
}

// Prints "ok" or "FAIL" with the message and returns the condition, so a
// caller can skip checks that make no sense after a failure.
inline bool CheckThat(bool ok, const char* expression, const char* file, int line, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (ok) {
        ++CheckPassed();
        printf("  ok    %s\n", message);
    } else {
        ++CheckFailed();
        printf("  FAIL  %s\n        (%s at %s:%d)\n", message, expression, file, line);
    }
    fflush(stdout);
    return ok;
}

#define CHECK(condition, ...) CheckThat((condition), #condition, __FILE__, __LINE__, __VA_ARGS__)

// Prints the totals and gives the exit code for main.
inline int CheckSummary(const char* program)
{
    int failed = CheckFailed().load();
    printf("%s: %d passed, %d failed\n", program, CheckPassed().load(), failed);
    fflush(stdout);
    return failed == 0 ? 0 : 1;
}
