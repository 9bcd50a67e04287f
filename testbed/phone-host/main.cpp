// phone-host: loads a phone plug-in module and plays the softphone host
// against it, from a script or from the keyboard.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <string>

#include "exports.h"
#include "host.h"
#include "host_os.h"
#include "module_loader.h"
#include "output.h"
#include "simulation.h"
#include "voip1511_version.h"

namespace {

// A session that ran to its end gives 0, 1 or 3; 2 means it never started.
const int kExitContract = 1;
const int kExitLoad = 2;
const int kExitDisconnectHung = 3;

struct Options {
    std::string script;
    bool virtualClock = false;
    std::string module;
};

void PrintUsage()
{
    fprintf(stderr, "usage: phone-host [--script FILE] [--virtual-clock] MODULE_PATH (--help for more)\n");
}

// 0 to go on, else the exit code.
int ParseOptions(const std::vector<std::string>& args, Options& options)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const char* arg = args[i].c_str();
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            Host::PrintHelp();
            // Negative means stop without an error; main turns it into exit code 0.
            return -1;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("phone-host %s\n", VOIP1511_VERSION_STRING);
            return -1;
        }
        // As the last argument, --script has no file to take and falls through to the
        // unexpected-argument branch.
        if (strcmp(arg, "--script") == 0 && i + 1 < args.size()) {
            options.script = args[++i];
        } else if (strcmp(arg, "--virtual-clock") == 0) {
            options.virtualClock = true;
        } else if (arg[0] == '-' || !options.module.empty()) {
            fprintf(stderr, "phone-host: unexpected argument '%s'\n", arg);
            PrintUsage();
            return kExitLoad;
        } else {
            options.module = arg;
        }
    }
    if (options.module.empty()) {
        PrintUsage();
        return kExitLoad;
    }
    return 0;
}

// Feeds lines to the host until the input ends or RunLine returns false. Only interactive input
// gets a prompt; for other input the host is asked to echo each line.
void RunSession(Host& host, std::istream& input, bool interactive)
{
    std::string line;
    for (;;) {
        if (interactive)
            SayPrompt();
        if (!std::getline(input, line)) {
            if (interactive)
                PromptClosed();
            return;
        }
        if (interactive)
            PromptAnswered(line);
        if (!host.RunLine(line, !interactive))
            return;
    }
}

int Run(const Options& options)
{
    std::ifstream script;
    if (!options.script.empty()) {
        script.open(options.script);
        // A folder opens, and only its first read fails: it is no empty script.
        if (script)
            script.peek();
        // An empty file only sets the end-of-file flag, which passes this test, and runs as a
        // script without commands.
        if (!script || script.bad()) {
            fprintf(stderr, "phone-host: cannot read script %s\n", options.script.c_str());
            return kExitLoad;
        }
    }

    std::string error;
    ModuleHandle module = LoadModule(options.module, error);
    if (!module) {
        fprintf(stderr, "phone-host: cannot load %s: %s\n", options.module.c_str(), error.c_str());
        return kExitLoad;
    }
    PhoneExports exports;
    std::string missing;
    if (!ResolveExports(module, exports, missing)) {
        fprintf(stderr, "phone-host: %s lacks the export(s) %s\n", options.module.c_str(), missing.c_str());
        UnloadModule(module);
        return kExitLoad;
    }

    // The callbacks carry this object as their cookie, so it stays alive until after UnloadModule.
    Host host(exports);
    host.InstallCallbacks();
    // Piped commands are treated like a script, without a prompt. The status line also needs a
    // terminal on stdout, since it moves the cursor.
    bool interactive = options.script.empty() && StdinIsTerminal();
    StartHandsetWatch(interactive && StdoutIsTerminal());
    if (options.script.empty())
        RunSession(host, std::cin, interactive);
    else
        RunSession(host, script, false);
    // The order matters: Finish disconnects while the watch still runs, so handset changes it
    // causes are reported. StopHandsetWatch ends that thread and looks one last time, so
    // DropHandset comes after it, and the module goes last.
    host.Finish();
    StopHandsetWatch();
    DropHandset();
    UnloadModule(module);

    // A late disconnect outranks contract violations: with both, the exit code is 3.
    if (host.DisconnectLate())
        return kExitDisconnectHung;
    return ContractViolations() > 0 ? kExitContract : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int status = ParseOptions(CommandLineArguments(argc, argv), options);
    if (status != 0)
        return status < 0 ? 0 : status;

    // The clock is chosen before StartOutput takes the origin of the stamps and before Run loads
    // the module.
    if (options.virtualClock) {
        std::string error;
        if (!StartVirtualClock(error)) {
            fprintf(stderr, "phone-host: %s\n", error.c_str());
            return kExitLoad;
        }
    }
    StartOutput();
    int code = Run(options);
    StopVirtualClock();
    return code;
}
