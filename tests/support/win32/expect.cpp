/*
 * Counts and prints each expectation as it is made, then turns the totals into the program's exit
 * code.
 */
#include "tests/support/win32/expect.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace {

// Atomic, so expectations made on several threads are all counted.
std::atomic<int> passed(0);
std::atomic<int> failed(0);

} // namespace

bool ExpectThat(bool ok, const char* expression, const char* file, int line, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 511 characters.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (ok) {
        ++passed;
        printf("  ok    %s\n", message);
    } else {
        ++failed;
        printf("  FAIL  %s\n        (%s at %s:%d)\n", message, expression, file, line);
    }
    // Flushed per line, so the output up to a crash is kept.
    fflush(stdout);
    return ok;
}

int ExpectSummary(const char* program)
{
    int failures = failed.load();
    printf("%s: %d passed, %d failed\n", program, passed.load(), failures);
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
