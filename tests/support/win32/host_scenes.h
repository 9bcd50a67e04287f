// The launchers of the Win32 hosts: each scene runs a host program of the
// tests against the plug-in, so often, and judges its exit code; the host
// checks itself and ends itself when a step hangs.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct HostScene {
    const char* what;
    std::vector<std::string> args;
    int runs; // stopped at the first that fails
};

// hostProgram beside this program, with plugin and each scene's arguments; a
// host still running after limitMs counts as hung.
void RunHostScenes(const char* hostProgram, const char* plugin, const std::vector<HostScene>& scenes, DWORD limitMs);
