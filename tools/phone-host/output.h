// The harness's output: one line at a time, whole lines even when callbacks
// print from the plug-in's threads, flushed at once so a transcript survives
// a hard exit.
#pragma once
#include <string>

#if defined(__GNUC__)
#define OUTPUT_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define OUTPUT_FORMAT(a, b)
#endif

// Takes the time origin of the stamps; call once the clock is chosen.
void StartOutput();

// A line stamped with the time since StartOutput: "[   12.3] text".
void Say(const char* format, ...) OUTPUT_FORMAT(1, 2);
// A line as it is (echoed commands, help).
void SayPlain(const char* format, ...) OUTPUT_FORMAT(1, 2);
// A stamped "error: ..." line.
void SayError(const char* format, ...) OUTPUT_FORMAT(1, 2);
// A stamped "CONTRACT: ..." line, counted.
void SayContract(const char* format, ...) OUTPUT_FORMAT(1, 2);
// The prompt, without a line break.
void SayPrompt();

int ContractViolations();

// Text from the plug-in made printable on one line: line breaks at the end
// go, other control characters become \n, \r, \t or \xNN; null becomes (null).
std::string Printable(const char* text);
