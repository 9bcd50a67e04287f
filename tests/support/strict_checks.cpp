#include "tests/support/strict_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/sim/sim_faults.h"

void ExpectNoPlatformFaults()
{
    std::vector<std::string> faults = sim::Faults();
    for (const std::string& fault : faults)
        ADD_FAILURE() << "platform fault: " << fault;
    sim::ClearFaults();
}

namespace {

// The shared fixtures check after each test; this catches what a test
// without one, or a fixture's destructor, left recorded.
class PlatformFaultCheck : public testing::Environment {
public:
    void TearDown() override { ExpectNoPlatformFaults(); }
};

testing::Environment* const faultCheck = testing::AddGlobalTestEnvironment(new PlatformFaultCheck);

} // namespace
