// Starting another program of the tests and waiting for its exit code, for
// the launchers that run a program under conditions of their own.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Runs args[0] with the rest as its arguments, each quoted, sharing this
// console, and waits at most limitMs (INFINITE: for as long as it runs). A
// child still running then is ended with exit code 98 and *timedOut set.
// False, with nothing started, when the program cannot be started; then
// GetLastError tells why.
bool RunChild(const std::vector<std::string>& args, DWORD limitMs, DWORD* code, bool* timedOut);
