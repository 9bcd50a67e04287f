/*
 * Builds one quoted command line from the argument list, starts the program with it and returns
 * its exit code, ending the child if it outlasts the limit.
 */
#include "tests/support/win32/child_process.h"

#include <stdio.h>

namespace {

std::string Quoted(const std::string& arg)
{
    std::string out = "\"";
    for (char c : arg) {
        // The argument a"b comes out as "a\"b", so the quote inside does not end the argument.
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

bool RunChild(const std::vector<std::string>& args, DWORD limitMs, DWORD* code, bool* timedOut)
{
    *timedOut = false;
    std::string command;
    for (const std::string& arg : args)
        command += (command.empty() ? "" : " ") + Quoted(arg);
    // The child writes to the same console: what this program printed so far
    // comes first.
    fflush(stdout);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // With no application name given, Windows takes the program from the first quoted argument.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
        *timedOut = true;
        TerminateProcess(process.hProcess, 98);
        // TerminateProcess returns before the process has ended; without this wait the exit code
        // could still read as STILL_ACTIVE.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
