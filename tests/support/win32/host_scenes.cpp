/*
 * Runs each scene's host as a child process, repeatedly if asked, and turns a timeout or nonzero
 * exit code into a failed expectation.
 */
#include "tests/support/win32/host_scenes.h"

#include <stdio.h>

#include "tests/support/win32/child_process.h"
#include "tests/support/win32/expect.h"

void RunHostScenes(const char* hostProgram, const char* plugin, const std::vector<HostScene>& scenes, DWORD limitMs)
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string host = self;
    // Looks beside this program: "C:\t\a.exe" leaves "C:\t\" before hostProgram. Without a
    // separator, npos + 1 wraps to 0, leaving the bare name.
    host = host.substr(0, host.find_last_of("\\/") + 1) + hostProgram;
    for (const HostScene& scene : scenes) {
        printf("%s:\n", scene.what);
        std::vector<std::string> args = {host, plugin};
        args.insert(args.end(), scene.args.begin(), scene.args.end());
        for (int run = 1; run <= scene.runs; ++run) {
            DWORD code = 0;
            bool timedOut = false;
            DWORD before = GetTickCount();
            bool started = RunChild(args, limitMs, &code, &timedOut);
            // Unsigned subtraction stays right if the tick count wraps during the run.
            DWORD tookMs = GetTickCount() - before;
            if (!started) {
                EXPECT(false, "started %s (error %lu)", host.c_str(), (unsigned long)GetLastError());
                // Abandons the later scenes too, since they share this host.
                return;
            }
            bool ok =
                EXPECT(!timedOut && code == 0, "run %d of %d: the host %s (exit code %lu, %lu ms)", run, scene.runs,
                       timedOut ? "hung and was ended" : "ended", (unsigned long)code, (unsigned long)tookMs);
            // Skips only this scene's remaining runs; the next scene still starts.
            if (!ok)
                break;
        }
    }
}
