// The strict simulated platform's verdict at the end of a test: every misuse
// it recorded fails the test, and then the record starts afresh.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_faults.h"

inline void ExpectNoPlatformFaults()
{
    std::vector<std::string> faults = sim::Faults();
    for (const std::string& fault : faults)
        ADD_FAILURE() << "platform fault: " << fault;
    sim::ClearFaults();
}
