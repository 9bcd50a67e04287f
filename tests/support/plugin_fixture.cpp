#include "tests/support/plugin_fixture.h"

void ResetCallState()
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

void PluginTest::SetUp()
{
    sim::ResetBus();
    host.Install();
    host.Clear();
    start = sim::NowMs();
}

void PluginTest::TearDown()
{
    Disconnect();
    handset.Unplug();
    sim::ResetBus();
    EXPECT_EQ(sim::OpenHandleCountAll(), 0) << "handles left open";
    EXPECT_EQ(sim::RunningThreads(), 0);
    EXPECT_EQ(host.BadCookies(), 0);
}

uint64_t PluginTest::Elapsed() const
{
    return sim::NowMs() - start;
}

void PluginTest::RunFor(unsigned ms)
{
    PlatformSleepMs(ms);
}
