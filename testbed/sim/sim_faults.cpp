#include "testbed/sim/sim_faults.h"

#include <mutex>

namespace {

// A leaf lock: taken with the world's or the system's lock held, never the other way.
std::mutex faultsMutex;
std::vector<std::string> faults;

} // namespace

namespace sim {

std::vector<std::string> Faults()
{
    std::lock_guard<std::mutex> guard(faultsMutex);
    return faults;
}

void ClearFaults()
{
    std::lock_guard<std::mutex> guard(faultsMutex);
    faults.clear();
}

void RecordFault(const std::string& what)
{
    std::lock_guard<std::mutex> guard(faultsMutex);
    faults.push_back(what);
}

} // namespace sim
