// The host's callbacks: each call reads the registration of that moment,
// whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    // As before SetCallbacks: every call reads its registration at that moment.
    SetCallbacks(nullptr, nullptr, nullptr, nullptr);
    CLog::Instance()->Log("lost");
    CallHostKey(1, 1);
    EXPECT_TRUE(host.RawLines().empty());
    EXPECT_TRUE(host.Keys().empty());
}

// Two registrations, swapped by a host thread as fast as it can while the
// comm thread's calls run: each gets the cookie given with its own function.
struct Registration {
    std::atomic<int> calls{0};
    std::atomic<int> foreignCookies{0};
};
Registration first, second;

int PHONE_CALL LogTo(Registration& mine, void* cookie, const char* line)
{
    if (line[0] == 'P')
        return 0; // the greeting, on the swapping thread
    ++mine.calls;
    if (cookie != &mine)
        ++mine.foreignCookies;
    return 0;
}

int PHONE_CALL LogFirst(void* cookie, const char* line)
{
    return LogTo(first, cookie, line);
}

int PHONE_CALL LogSecond(void* cookie, const char* line)
{
    return LogTo(second, cookie, line);
}

int PHONE_CALL KeyFirst(void* cookie, int, int)
{
    return LogTo(first, cookie, "key");
}

int PHONE_CALL KeySecond(void* cookie, int, int)
{
    return LogTo(second, cookie, "key");
}

TEST(HostCallbacks, SwappedRegistrationsNeverMixTheirCookies)
{
    // At least this many swaps, and on until each registration has had
    // calls: on a busy machine the caller may meet only one for a while.
    const int kSwaps = 200000;
    const int kMostSwaps = 100 * kSwaps;
    std::atomic<bool> done{false};
    std::thread commThread([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2)
                CallHostKey(1, 1);
            else
                CallHostLog("line");
        }
    });
    int swaps = 0;
    while (swaps < kMostSwaps && (swaps < kSwaps || first.calls == 0 || second.calls == 0)) {
        SetCallbacks(&first, LogFirst, nullptr, KeyFirst);
        SetCallbacks(&second, LogSecond, nullptr, KeySecond);
        ++swaps;
    }
    done = true;
    commThread.join();
    SetCallbacks(nullptr, nullptr, nullptr, nullptr);
    int calls = first.calls + second.calls;
    printf("  %d callbacks while the registrations were swapped %d times\n", calls, 2 * swaps);
    EXPECT_GT(first.calls.load(), 0);
    EXPECT_GT(second.calls.load(), 0);
    EXPECT_EQ(first.foreignCookies.load(), 0);
    EXPECT_EQ(second.foreignCookies.load(), 0);
}

// Held while the comm thread's stop is asked: nothing goes to the host.
bool stopAsked = false;
bool StopAsked()
{
    return stopAsked;
}

TEST(HostCallbacks, HeldCallbacksDoNotBegin)
{
    HostRecorder host;
    host.Install();
    host.Clear();
    HoldCallbacksWhile(StopAsked);
    for (bool held : {true, false}) {
        stopAsked = held;
        CLog::Instance()->Log("line");
        CallHostKey(1, 1);
        EXPECT_EQ(host.RawLines().size(), held ? 0u : 1u) << (held ? "held" : "let go");
        EXPECT_EQ(host.Keys().size(), held ? 0u : 1u) << (held ? "held" : "let go");
    }
    HoldCallbacksWhile(nullptr);
}

} // namespace
