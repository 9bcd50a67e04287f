// The plug-in on the simulated platform with a virtual clock: a recording host,
// a simulated handset, and helpers to let simulated time pass.
#pragma once
#include <gtest/gtest.h>

#include "host_recorder.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_system.h"
#include "platform/thread.h"
#include "plugin/call_state.h"
#include "plugin/phone.h"
#include "simhandset/sim_handset.h"
#include "strict_checks.h"

// As a freshly loaded module: nothing reported, no flag raised. The state is
// module-level, so tests that depend on it start from here.
inline void ResetCallState()
{
    {
        PlatformLockGuard guard(sharedCallState.stateLock);
        sharedCallState.displayText.clear();
        sharedCallState.callState = 0;
    }
    sharedCallState.regState = 0;
    sharedCallState.ringState = 0;
    sharedCallState.stateChanged = false;
    sharedCallState.ringChanged = false;
}

class PluginTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::ResetBus();
        host.Install();
        host.Clear();
        start = sim::NowMs();
    }
    void TearDown() override
    {
        Disconnect();
        handset.Unplug();
        sim::ResetBus();
        EXPECT_EQ(sim::OpenHandleCountAll(), 0) << "handles left open";
        // With the comm thread gone, so is its device with its events and requests.
        EXPECT_EQ(sim::LiveEventCount(), 0) << "events left open";
        EXPECT_EQ(sim::LiveRequestCount(), 0) << "requests left allocated";
        EXPECT_EQ(sim::LiveInterfaceSets(), 0) << "interface sets left";
        EXPECT_EQ(sim::OpenFileCount(), 0) << "files left open";
        EXPECT_EQ(sim::RunningThreads(), 0);
        EXPECT_EQ(host.BadCookies(), 0);
        ExpectNoPlatformFaults();
    }

    // Simulated milliseconds since the test started.
    uint64_t Elapsed() const { return sim::NowMs() - start; }
    void RunFor(unsigned ms) { PlatformSleepMs(ms); }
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

    sim::VirtualClock clock; // before the handset and any thread
    HostRecorder host;
    SimHandset handset;
    uint64_t start = 0;
};
