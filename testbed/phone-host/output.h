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
// The user ended a line at the prompt (the terminal has echoed it), or the
// input ended there.
void PromptAnswered(const std::string& line);
void PromptClosed();

// A status line for a terminal: kept as the last line on the screen, under
// every other line and above the prompt, and redrawn in place when its text
// changes. Plain ANSI; only for a terminal on stdout.
void StartStatusLine(const std::string& text);
void SetStatusLine(const std::string& text);
// Leaves the last text on the screen as an ordinary line.
void StopStatusLine();

int ContractViolations();

// Text from the plug-in made printable on one line: line breaks at the end
// go, other control characters become \n, \r, \t or \xNN; null becomes (null).
std::string Printable(const char* text);
