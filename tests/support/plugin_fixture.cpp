#include "tests/support/plugin_fixture.h"

#include "tests/support/strict_checks.h"

void ResetCallState()
{
    {
        PlatformLockGuard guard(sharedCallState.stateLock);
        std::string().swap(sharedCallState.displayText); // its memory too, as in a fresh module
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
    // Taken last, so Elapsed does not count the setup itself.
    start = sim::NowMs();
}

void PluginTest::TearDown()
{
    // A test that stopped before its thread started leaves nothing armed.
    sim::AfterNextThreadStart(nullptr);
    Disconnect();
    EXPECT_TRUE(CommThreadEnded());
    handset.Unplug();
    sim::ResetBus();
    EXPECT_EQ(sim::OpenHandleCountAll(), 0) << "handles left open";
    // With the comm thread gone, so is its device with its events and requests.
    EXPECT_EQ(sim::LiveEventCount(), 0) << "events left open";
    EXPECT_EQ(sim::LiveRequestCount(), 0) << "requests left allocated";
    EXPECT_EQ(sim::LiveInterfaceSets(), 0) << "interface sets left";
    EXPECT_EQ(sim::OpenFileCount(), 0) << "files left open";
    EXPECT_TRUE(CommThreadEnded());
    EXPECT_EQ(sim::ThreadHandles(), 0) << "thread handles left";
    EXPECT_EQ(host.BadCookies(), 0);
    ExpectNoPlatformFaults();
}

uint64_t PluginTest::Elapsed() const
{
    return sim::NowMs() - start;
}

void PluginTest::RunFor(unsigned ms)
{
    PlatformSleepMs(ms);
}
