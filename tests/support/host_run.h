// Running phone-host as a subprocess on a script, and reading its transcript.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace host_run {

struct HostRun {
    int exitCode = -1;
    std::string output; // stdout and stderr together
    double realMs = 0;
};

inline std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

inline std::string WriteScript(const std::string& script)
{
    std::string path = testing::TempDir() + "phone-host-script-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(name.data()) << script;
    return name.data();
}

struct Invocation {
    std::string script;
    std::string scriptFile; // used instead of script when set
    std::string env;        // "NAME=value ..." for the fake
    std::string options;    // before the module path
    std::string module = FAKE_PLUGIN_PATH;
    bool viaStdin = false;
};

inline HostRun RunHost(const Invocation& invocation)
{
    bool ownScript = invocation.scriptFile.empty();
    std::string scriptPath = ownScript ? WriteScript(invocation.script) : invocation.scriptFile;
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
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ownScript)
        unlink(scriptPath.c_str());
    return run;
}

inline HostRun RunScript(const std::string& script, const std::string& env = "")
{
    Invocation invocation;
    invocation.script = script;
    invocation.env = env;
    return RunHost(invocation);
}

// For runs of the real module: its logger is never freed, by design, and once
// the harness has unloaded the module LeakSanitizer rightly finds it lost.
// The fake plug-ins keep the harness's own leak check.
const char kModuleEnv[] = "LSAN_OPTIONS=detect_leaks=0";

// The real plug-in module, on the virtual clock unless realClock.
inline HostRun RunOnModule(const std::string& script, bool realClock = false)
{
    Invocation invocation;
    invocation.script = script;
    invocation.env = kModuleEnv;
    invocation.options = realClock ? "" : "--virtual-clock";
    invocation.module = PHONE_MODULE_PATH;
    return RunHost(invocation);
}

inline int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The time stamp of the line holding text at `at`, -1 when it has none.
inline double StampAt(const std::string& output, size_t at)
{
    if (at == std::string::npos)
        return -1;
    size_t lineStart = output.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (output[lineStart] != '[')
        return -1;
    return atof(output.c_str() + lineStart + 1);
}

// The time stamp of the first line holding part, -1 when there is none.
inline double StampOf(const std::string& output, const std::string& part)
{
    return StampAt(output, output.find(part));
}

// Where each part first appears after the one before it; npos from the
// first that does not.
inline std::vector<size_t> FindInOrder(const std::string& output, const std::vector<std::string>& parts)
{
    std::vector<size_t> found;
    size_t from = 0;
    for (const std::string& part : parts) {
        size_t at = from == std::string::npos ? std::string::npos : output.find(part, from);
        found.push_back(at);
        from = at == std::string::npos ? at : at + part.size();
    }
    return found;
}

// Fails with the first part missing from its place.
inline void ExpectInOrder(const std::string& output, const std::vector<std::string>& parts)
{
    std::vector<size_t> found = FindInOrder(output, parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (found[i] == std::string::npos) {
            ADD_FAILURE() << "missing, or out of order: " << parts[i] << "\n" << output;
            return;
        }
    }
}

} // namespace host_run
