// The host's callback slots: each call reads its slot at that moment.
#include <gtest/gtest.h>

#include "plugin/callbacks.h"
#include "plugin/exports/phone.h"
#include "plugin/log.h"
#include "tests/support/host_recorder.h"

namespace {

TEST(HostCallbacks, EmptySlotsDropLinesAndKeys)
{
    HostRecorder host;
    host.Install();
    host.Clear();
    // As before SetCallbacks: every call reads its slot at that moment.
    SetCallbacks(nullptr, nullptr, nullptr, nullptr);
    CLog::Instance()->Log("lost");
    CallHostKey(1, 1);
    EXPECT_TRUE(host.RawLines().empty());
    EXPECT_TRUE(host.Keys().empty());
}

} // namespace
