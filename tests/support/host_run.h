// Running phone-host as a subprocess on a script, and reading its transcript.
#pragma once
#include <string>
#include <vector>

namespace host_run {

struct HostRun {
    int exitCode = -1;
    std::string output; // stdout and stderr together
    double realMs = 0;
};

std::string Quoted(const std::string& text);

std::string WriteScript(const std::string& script);

// The fake plug-in the runs load unless told otherwise.
std::string FakePluginPath();

struct Invocation {
    std::string script;
    std::string scriptFile; // used instead of script when set
    std::string env;        // "NAME=value ..." for the fake
    std::string options;    // before the module path
    std::string module = FakePluginPath();
    bool viaStdin = false;
};

HostRun RunHost(const Invocation& invocation);

HostRun RunScript(const std::string& script, const std::string& env = "");

// For runs of the real module: its logger is never freed, by design, and once
// the harness has unloaded the module LeakSanitizer rightly finds it lost.
// The fake plug-ins keep the harness's own leak check.
constexpr char kModuleEnv[] = "LSAN_OPTIONS=detect_leaks=0";

// The real plug-in module, on the virtual clock unless realClock.
HostRun RunOnModule(const std::string& script, bool realClock = false);

int Count(const std::string& text, const std::string& part);

// The time stamp of the line holding text at `at`, -1 when it has none.
double StampAt(const std::string& output, size_t at);

// The time stamp of the first line holding part, -1 when there is none.
double StampOf(const std::string& output, const std::string& part);

// Where each part first appears after the one before it; npos from the
// first that does not.
std::vector<size_t> FindInOrder(const std::string& output, const std::vector<std::string>& parts);

// Fails with the first part missing from its place.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& parts);

} // namespace host_run
