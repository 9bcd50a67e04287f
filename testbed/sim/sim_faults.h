// Misuse of the platform that Windows would punish, where the simulation
// would otherwise let it pass: a close of a handle that is not open, a request
// freed or started again before its result was collected, a file closed
// twice. Each is recorded here; the tests fail when any was.
#pragma once
#include <string>
#include <vector>

namespace sim {

std::vector<std::string> Faults();
void ClearFaults();

// From the simulated platform's own files; any thread, any lock held.
void RecordFault(const std::string& what);

} // namespace sim
