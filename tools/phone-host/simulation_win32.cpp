#include "simulation.h"

#include "output.h"

bool StartVirtualClock(std::string& error)
{
    error = "--virtual-clock is only available in the native build";
    return false;
}

void StopVirtualClock() {}

void RunHandsetCommand(const std::vector<std::string>& words)
{
    SayError("%s: the simulated handset is not available here", words[0].c_str());
}

void ReportMessageBoxes() {}

void DropHandset() {}
