// A minimal expectation library for the Win32 test programs (no test framework on the
// cross target). Each expectation prints one line; the program's exit code is the
// verdict.
#pragma once

// Prints "ok" or "FAIL" with the message and returns the condition, so a
// caller can skip expectations that make no sense after a failure.
bool ExpectThat(bool ok, const char* expression, const char* file, int line, const char* format, ...);

#define EXPECT(condition, ...) ExpectThat((condition), #condition, __FILE__, __LINE__, __VA_ARGS__)

// Prints the totals and gives the exit code for main.
int ExpectSummary(const char* program);

// The one main of the test programs (program_main.cpp) runs the program that
// this names: it prints the usage and ends with 2 when the argument is
// missing, runs the expectations, and ends with ExpectSummary's verdict.
struct TestProgram {
    const char* name;     // in the usage and the totals
    const char* argument; // as the usage shows it; nullptr when none is taken
    bool usageOnStderr;
    void (*run)(const char* argument); // the argument, or nullptr
};

// Defined by each program.
extern const TestProgram testProgram;
