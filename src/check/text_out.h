// The program's words on the screen: wide text to a console, so that every
// script shows whatever the console's code page, and UTF-8 when the output
// goes to a file or a pipe. Whole lines, also from the plug-in's thread.
#pragma once
#include <string>

// Utf8FromWide and WideFromUtf8, for the words this program shows.
#include "platform/win32/utf8.h"

#if defined(__GNUC__)
#define SAY_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define SAY_FORMAT(a, b)
#endif

// One line; the format and its strings are UTF-8.
void Say(const char* format, ...) SAY_FORMAT(1, 2);

// The system's own words for an error code (GetLastError), in the user's
// language, without the closing full stop; "error N" when it has none.
std::string SystemText(unsigned long code);

// Started on its own console (a double-click in Explorer): the window closes
// with the program, so it waits for Enter. Never when the console has other
// programs (a prompt, a script) or the input comes from elsewhere.
bool OwnsConsole();
void WaitForEnter();

// A person at a console: the input is one (a prompt, a double-click), not a
// file, a pipe or a script's NUL.
bool InputIsConsole();
enum class ConsoleKey { kNone, kEnter, kEscape };
// Enter or Esc typed at the console within limitMs (keys typed before the
// call do not count), or kNone: none, a stop asked, or no console.
ConsoleKey WaitForConsoleKey(unsigned limitMs, bool forgetTypedAhead = true);

// Ctrl+C or a closed window asks the program to stop: it stops the ringer
// and leaves the settings as they were.
void WatchForStop();
bool StopAsked();
// What asked: Ctrl+C (or Ctrl+Break), or the window closing (also at log-off
// or shut-down); false for the first when nothing asked yet.
bool StoppedByWindow();
// The program has put everything back; a closing window may go now, and
// the program ends with exitCode.
void StoppedCleanly(int exitCode);

// --details: the plug-in's log lines and the devices' paths as well.
void SetDetails(bool on);
bool ShowDetails();
