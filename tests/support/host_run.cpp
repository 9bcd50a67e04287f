/*
 * Runs the phone-host program through the shell, captures what it prints and searches the captured
 * text. RunScript and RunOnModule fill in an Invocation for RunHost, which writes the script to a
 * temporary file unless one is named, reads the pipe to its end and then collects the exit status.
 * The remaining helpers work on the output as plain text: they find positions in it, read the time
 * stamp at the start of a line, or check that parts come in order.
 */
#include "tests/support/host_run.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace host_run {

std::string FakePluginPath()
{
    return FAKE_PLUGIN_PATH;
}

// One word for sh, whatever the text holds: a ' inside ends the quote, is
// escaped, and a new quote begins.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    // For example, it's becomes 'it'\''s', which sh reads as a single word.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string WriteScript(const std::string& script)
{
    std::string path = testing::TempDir() + "phone-host-script-XXXXXX";
    // mkstemp writes the chosen name over the six X's, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(name.data()) << script;
    return name.data();
}

HostRun RunHost(const Invocation& invocation)
{
    bool ownScript = invocation.scriptFile.empty();
    std::string scriptPath = ownScript ? WriteScript(invocation.script) : invocation.scriptFile;
    // The env and options texts go in unquoted so that the shell splits each into several words;
    // the paths are quoted and stay whole.
    std::string command = "env " + invocation.env + " " + Quoted(PHONE_HOST_PATH) + " " + invocation.options + " ";
    if (invocation.viaStdin)
        command += Quoted(invocation.module) + " < " + Quoted(scriptPath);
    else
        command += "--script " + Quoted(scriptPath) + " " + Quoted(invocation.module);
    command += " 2>&1";

    HostRun run;
    auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "popen failed: " << command;
        return run;
    }
    char buffer[4096];
    size_t n;
    // Reading until the end before pclose keeps a host with much output from blocking on a full
    // pipe or being cut short.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A shell ended by a signal has no exit code and gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ownScript)
        unlink(scriptPath.c_str());
    return run;
}

HostRun RunScript(const std::string& script, const std::string& env)
{
    Invocation invocation;
    invocation.script = script;
    invocation.env = env;
    return RunHost(invocation);
}

HostRun RunOnModule(const std::string& script, bool realClock)
{
    Invocation invocation;
    invocation.script = script;
    invocation.env = kModuleEnv;
    invocation.options = realClock ? "" : "--virtual-clock";
    invocation.module = PHONE_MODULE_PATH;
    return RunHost(invocation);
}

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes behind each match, so overlaps do not count: "aa" is found twice in
    // "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

double StampAt(const std::string& output, size_t at)
{
    if (at == std::string::npos)
        return -1;
    size_t lineStart = output.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (output[lineStart] != '[')
        return -1;
    // atof stops at the first character that cannot belong to a number, so "[12.5] key" gives
    // 12.5.
    return atof(output.c_str() + lineStart + 1);
}

double StampOf(const std::string& output, const std::string& part)
{
    return StampAt(output, output.find(part));
}

std::vector<size_t> FindInOrder(const std::string& output, const std::vector<std::string>& parts)
{
    std::vector<size_t> found;
    size_t from = 0;
    for (const std::string& part : parts) {
        // Once a part is missing, from stays npos and the later parts are not searched for. In "a
        // b", the parts a, b, a give 0, 2, npos.
        size_t at = from == std::string::npos ? std::string::npos : output.find(part, from);
        found.push_back(at);
        from = at == std::string::npos ? at : at + part.size();
    }
    return found;
}

void ExpectInOrder(const std::string& output, const std::vector<std::string>& parts)
{
    std::vector<size_t> found = FindInOrder(output, parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        // The first npos is the part really missing from its place; those behind it merely follow
        // from it, so one failure is reported.
        if (found[i] == std::string::npos) {
            ADD_FAILURE() << "missing, or out of order: " << parts[i] << "\n" << output;
            return;
        }
    }
}

} // namespace host_run
