// The plug-in on the simulated platform with a virtual clock: a recording host,
// a simulated handset, and helpers to let simulated time pass.
#pragma once
#include <gtest/gtest.h>

#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/exports/phone.h"
#include "testbed/handset/sim_handset.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_system.h"
#include "tests/support/host_recorder.h"
#include "tests/support/strict_checks.h"

// As a freshly loaded module: nothing reported, no flag raised. The state is
// module-level, so tests that depend on it start from here.
void ResetCallState();

class PluginTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Simulated milliseconds since the test started.
    uint64_t Elapsed() const;
    void RunFor(unsigned ms);
    // Lets simulated time pass until `done` holds, at most limitMs.
    template <class F> bool RunUntil(F done, unsigned limitMs = 60000)
    {
        for (unsigned t = 0; t < limitMs; ++t) {
            if (done())
                return true;
            PlatformSleepMs(1);
        }
        return done();
    }

    // Disconnect returns once the handset is closed, and the thread's exit
    // comes right after; or at once while the thread is away from the
    // handset, which it then leaves at the end of its pause.
    bool CommThreadEnded()
    {
        return RunUntil([] { return sim::RunningThreads() == 0; }, 50 + 1);
    }

    sim::VirtualClock clock; // before the handset and any thread
    HostRecorder host;
    SimHandset handset;
    uint64_t start = 0;
};
