#include <gtest/gtest.h>

#include "strict_checks.h"

namespace {

// The shared fixtures check after each test; this catches what a test
// without one, or a fixture's destructor, left recorded.
class PlatformFaultCheck : public testing::Environment {
public:
    void TearDown() override { ExpectNoPlatformFaults(); }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new PlatformFaultCheck);
    return RUN_ALL_TESTS();
}
