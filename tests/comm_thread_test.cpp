// The comm thread's life and schedule, on the virtual clock.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/named_object.h"
#include "plugin/in_use.h"
#include "testbed/sim/sim_system.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/plugin_fixture.h"

namespace {

const char kRunning[] = "Running Philips VOIP1511 comm thread";
const char kNotFound[] = "Error opening Philips VOIP1511: Device not found";
const char kConnected[] = "Philips VOIP1511 connected";

using CommThreadTest = PluginTest;

std::vector<uint64_t> TimesOf(const std::vector<HostEvent>& events, const std::string& line, uint64_t since)
{
    std::vector<uint64_t> times;
    for (const HostEvent& e : events)
        if (e.line == line)
            times.push_back(e.timeMs - since);
    return times;
}

TEST_F(CommThreadTest, DisconnectWithoutConnectReturnsAtOnce)
{
    uint64_t before = sim::NowMs();
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(sim::NowMs(), before);
    EXPECT_TRUE(host.Lines().empty());
}

// voip1511-check looks for the module's object; the host hears nothing of it
// (the exact log lines of the tests here hold that).
TEST_F(CommThreadTest, ModuleInUseWhileTheCommThreadRunsOnly)
{
    const std::string path = "C:\\Program Files\\Orvane\\plugins\\voip1511.dll";
    sim::SetModulePath(path);
    const std::string name = InUseName(path);
    EXPECT_FALSE(PlatformNamedObjectExists(name.c_str()));
    Connect();
    RunFor(10); // the thread's first step takes it, not Connect
    EXPECT_TRUE(PlatformNamedObjectExists(name.c_str()));
    Connect(); // a second Connect holds no second handle
    EXPECT_EQ(sim::NamedObjectHandleCount(), 1);
    RunFor(200);
    Disconnect();
    // Told while away from the handset, the thread lets it go as it ends.
    EXPECT_TRUE(CommThreadEnded());
    EXPECT_FALSE(PlatformNamedObjectExists(name.c_str()));
    EXPECT_EQ(sim::NamedObjectHandleCount(), 0);
    Disconnect();
    sim::SetModulePath("");

    // Windows compares file names without case; another file is another name.
    EXPECT_EQ(InUseName("c:\\program files\\orvane\\plugins\\VOIP1511.DLL"), name);
    EXPECT_NE(InUseName("C:\\Program Files\\Orvane\\plugins2\\voip1511.dll"), name);
    EXPECT_EQ(name.compare(0, 16, "voip1511-in-use-"), 0);
}

// A file that is there is named by itself: the spelling a host loaded it by
// (here a linked folder) and the one the check is given meet.
TEST(InUseNameTest, OneFileOneNameWhateverThePath)
{
    char folder[] = "/tmp/in_use_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string real = std::string(folder) + "/plugins";
    const std::string linked = std::string(folder) + "/linked";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
    FILE* file = fopen((real + "/voip1511.dll").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    file = fopen((real + "/other.dll").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);

    const std::string name = InUseName(real + "/voip1511.dll");
    EXPECT_EQ(InUseName(linked + "/voip1511.dll"), name);
    EXPECT_EQ(InUseName(real + "/./voip1511.dll"), name);
    EXPECT_NE(InUseName(real + "/other.dll"), name);
    EXPECT_EQ(name.find("path-"), std::string::npos);
    EXPECT_EQ(name.compare(0, 16, "voip1511-in-use-"), 0);

    remove((real + "/voip1511.dll").c_str());
    remove((real + "/other.dll").c_str());
    remove(linked.c_str());
    rmdir(real.c_str());
    rmdir(folder);
}

// Where the file cannot be asked, the path names it: ASCII letters alone are
// taken as capitals, as Windows compares file names, the ends of the range
// included, and the characters beside the ranges stay apart from those the
// letters' offset would make of them.
TEST(InUseNameTest, PathsOfNoFileMeetOnlyInTheCaseOfLetters)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\nowhere\\az.dll", "C:\\NOWHERE\\AZ.DLL", true},
        {"C:\\nowhere\\Az.dll", "C:\\nowhere\\aZ.dll", true},
        {"C:\\nowhere\\x`.dll", "C:\\nowhere\\x@.dll", false},
        {"C:\\nowhere\\x{.dll", "C:\\nowhere\\x[.dll", false},
    };
    for (const Case& c : cases) {
        const std::string a = InUseName(c.a);
        EXPECT_EQ(a.compare(0, 21, "voip1511-in-use-path-"), 0) << c.a;
        EXPECT_EQ(a == InUseName(c.b), c.same) << c.a << " and " << c.b;
    }
}

TEST_F(CommThreadTest, OpenAttemptEveryHundredTicksWhileAbsent)
{
    EXPECT_EQ(Connect(), 0);
    RunFor(19990);
    std::vector<std::string> lines = host.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kRunning);
    EXPECT_EQ(lines[1], kNotFound);
    EXPECT_EQ(host.Count(kRunning), 1);
    // Ticks of 50 ms with nothing to do: attempts at ticks 0, 100, 200, 300.
    EXPECT_EQ(TimesOf(host.Events(), kNotFound, start), (std::vector<uint64_t>{0, 5000, 10000, 15000}));
    EXPECT_EQ(lines.size(), 5u);
}

TEST_F(CommThreadTest, PluggedInHandsetOpensAtTheNextAttempt)
{
    Connect();
    RunFor(1200);
    handset.Plug();
    RunFor(5000);
    EXPECT_EQ(host.Count(kNotFound), 1);
    EXPECT_EQ(TimesOf(host.Events(), kConnected, start), (std::vector<uint64_t>{5000}));
    EXPECT_EQ(sim::OpenHandleCount(handset.Interface()), 3);
}

TEST_F(CommThreadTest, HandsetPresentAtConnectOpensAtTickZero)
{
    handset.Plug();
    Connect();
    RunFor(1);
    EXPECT_EQ(host.Lines(), (std::vector<std::string>{kRunning, kConnected}));
}

TEST_F(CommThreadTest, DisconnectEndsWithinOneTickAndClosesTheHandset)
{
    struct Case {
        const char* name;
        bool plugged;
        uint64_t limitMs; // one tick, plus the 50 ms poll of Disconnect; 0: at once
    } cases[] = {
        // Away from the handset the thread is only told: it may be in an open
        // attempt, which may need the loader lock of a host in DllMain.
        {"no handset", false, 0},
        // A connected tick: the clock display update (8 records, 10 ms each),
        // the read wait of 100 ms and the pause.
        {"connected", true, 80 + 100 + 50 + 50},
    };
    for (const Case& c : cases) {
        if (c.plugged)
            handset.Plug();
        for (unsigned at : {1u, 37u, 120u, 333u}) {
            Connect();
            RunFor(at);
            uint64_t before = sim::NowMs();
            Disconnect();
            uint64_t took = sim::NowMs() - before;
            EXPECT_LE(took, c.limitMs) << c.name << " after " << at << " ms";
            // Disconnect looks for the ended thread every 50 ms.
            if (c.limitMs > 0) {
                EXPECT_GT(took, 0u) << c.name << " after " << at << " ms";
            }
            EXPECT_EQ(took % 50, 0u) << c.name << " after " << at << " ms";
            EXPECT_EQ(sim::OpenHandleCountAll(), 0) << c.name;
            EXPECT_TRUE(CommThreadEnded()) << c.name;
        }
        handset.Unplug();
    }
}

TEST_F(CommThreadTest, NothingIsSentWhenTheThreadStops)
{
    handset.Plug();
    Connect();
    RunFor(2000);
    size_t before = handset.Records().size();
    ASSERT_GT(before, 0u);
    Disconnect();
    RunFor(1000);
    EXPECT_EQ(handset.Records().size(), before);
}

TEST_F(CommThreadTest, NewConnectStartsAFreshThread)
{
    Connect();
    RunFor(300);
    Disconnect();
    host.Clear();
    handset.Plug();
    uint64_t again = sim::NowMs();
    Connect();
    RunFor(50 + 1);
    // Tick 0 again, not at the old thread's schedule: the old thread was told
    // to stop while away, and makes a fresh run at the end of its pause (or,
    // gone by then, a new thread opens at once, and its ring update may follow
    // within the window).
    std::vector<std::string> lines = host.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{kRunning, kConnected}));
    std::vector<uint64_t> times = TimesOf(host.Events(), kConnected, again);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_LE(times[0], 50u);
}

TEST_F(CommThreadTest, SecondConnectWhileRunningIsIgnored)
{
    Connect();
    RunFor(10);
    Connect();
    RunFor(10);
    EXPECT_EQ(sim::RunningThreads(), 1);
    EXPECT_EQ(host.Count(kRunning), 1);
}

TEST_F(CommThreadTest, ThreadThatCannotBeCreated)
{
    sim::FailThreadCreations(1);
    EXPECT_EQ(Connect(), 0);
    RunFor(200);
    EXPECT_TRUE(host.Lines().empty());
    uint64_t before = sim::NowMs();
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(sim::NowMs(), before);
    // The next Connect works.
    Connect();
    RunFor(1);
    EXPECT_EQ(host.Count(kRunning), 1);
}

// No memory to keep the new thread's handle: the thread serves the handset
// all the same, and its handle is closed at once rather than left for ever.
TEST_F(CommThreadTest, OutOfMemoryToKeepTheThreadsHandleClosesIt)
{
    handset.Plug();
    // The first allocation of Connect once the thread exists is its keeper.
    sim::AfterNextThreadStart([] { FailNextAllocationOnThisThread(); });
    EXPECT_EQ(Connect(), 0);
    EXPECT_FALSE(AllocationFailureArmed());
    EXPECT_EQ(sim::ThreadHandles(), 0);
    ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 1; }, 100));
    uint64_t before = sim::NowMs();
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_LE(sim::NowMs() - before, 300u);
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
    EXPECT_TRUE(CommThreadEnded());
    EXPECT_EQ(sim::ThreadHandles(), 0);
}

TEST_F(CommThreadTest, RetriesForLongLeakNothing)
{
    Connect();
    RunFor(100 * 5000 - 10); // 100 attempts, at ticks 0 to 9900
    EXPECT_EQ(host.Count(kNotFound), 100);
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
}

// A host that calls Disconnect inside its own callbacks, on the comm thread.
TEST_F(CommThreadTest, DisconnectFromACallbackOnlyAsksTheThreadToStop)
{
    struct Row {
        const char* name;
        const char* trigger; // the event whose callback calls Disconnect
    };
    const Row rows[] = {
        {"from lpLog", kConnected},
        {"from lpKey", "key 1 down"},
    };
    handset.Plug();
    for (const Row& row : rows) {
        std::atomic<int> calls{0}, result{-1};
        std::atomic<uint64_t> tookMs{~uint64_t(0)};
        host.OnEvent([&](const std::string& line) {
            if (line != row.trigger || calls++ > 0)
                return;
            uint64_t before = sim::NowMs();
            result = Disconnect();
            tookMs = sim::NowMs() - before;
        });
        Connect();
        RunFor(100);
        handset.Tap(0x0100, 100);
        ASSERT_TRUE(RunUntil([&] { return calls > 0; }, 1000)) << row.name;
        EXPECT_EQ(result, 0) << row.name;
        EXPECT_EQ(tookMs, 0u) << row.name;
        // The thread ends after its tick and closes the handset.
        ASSERT_TRUE(RunUntil([] { return sim::RunningThreads() == 0; }, 500)) << row.name;
        EXPECT_EQ(sim::OpenHandleCountAll(), 0) << row.name;
        host.OnEvent(nullptr);

        // The host's own Disconnect releases the ended thread at once; a
        // new Connect then runs as usual.
        uint64_t before = sim::NowMs();
        EXPECT_EQ(Disconnect(), 0) << row.name;
        EXPECT_EQ(sim::NowMs(), before) << row.name;
        host.Clear();
        Connect();
        RunFor(1);
        EXPECT_EQ(host.Lines(), (std::vector<std::string>{kRunning, kConnected})) << row.name;
        Disconnect();
        host.Clear();
    }
}

TEST_F(CommThreadTest, ConnectFromACallbackIsIgnored)
{
    std::atomic<int> result{-1};
    host.OnEvent([&](const std::string& line) {
        if (line == kNotFound)
            result = Connect();
    });
    Connect();
    RunFor(200);
    host.OnEvent(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sim::RunningThreads(), 1);
    EXPECT_EQ(host.Count(kRunning), 1);
}

// A "reconnect" in the host's handler: Disconnect and then Connect, both
// from the callback. The thread runs on: open attempts, keys and display.
TEST_F(CommThreadTest, ReconnectFromACallbackKeepsTheThreadRunning)
{
    struct Row {
        const char* name;
        bool plugged;
        const char* trigger;
    };
    const Row rows[] = {
        {"from lpLog, handset away", false, kNotFound},
        {"from lpLog, handset open", true, kConnected},
        {"from lpKey", true, "key 1 down"},
    };
    for (const Row& row : rows) {
        if (row.plugged)
            handset.Plug();
        std::atomic<int> calls{0}, results{-1};
        std::atomic<uint64_t> at{0};
        host.OnEvent([&](const std::string& line) {
            if (line != row.trigger || calls++ > 0)
                return;
            results = Disconnect() * 10 + Connect();
            at = sim::NowMs();
        });
        Connect();
        RunFor(100);
        handset.Tap(0x0100, 100);
        ASSERT_TRUE(RunUntil([&] { return calls > 0; }, 1000)) << row.name;
        host.OnEvent(nullptr);
        EXPECT_EQ(results, 0) << row.name;
        RunFor(10500);
        EXPECT_EQ(sim::RunningThreads(), 1) << row.name;
        EXPECT_EQ(host.Count(kRunning), 1) << row.name;
        if (row.plugged) {
            // Still connected: a key and a text reach their ends.
            host.Clear();
            handset.Tap(0x0200, 100);
            SetCallState(1, "again");
            RunFor(1000);
            EXPECT_EQ(host.Keys(), (std::vector<KeyEvent>{{4, 1}, {4, 0}})) << row.name;
            EXPECT_EQ(handset.Display(), "AGAIN") << row.name;
        } else {
            // The attempts of the 100-tick schedule go on, at 5 s and 10 s.
            EXPECT_EQ(TimesOf(host.Events(), kNotFound, at), (std::vector<uint64_t>{0, 5000, 10000})) << row.name;
        }
        uint64_t before = sim::NowMs();
        Disconnect();
        EXPECT_LE(sim::NowMs() - before, 300u) << row.name;
        EXPECT_TRUE(CommThreadEnded()) << row.name;
        handset.Unplug();
        host.Clear();
        ResetCallState();
    }
}

// The handler stops the thread from the callback of a failure line, and the
// host connects again once the callback has returned, while the thread pauses
// away from the handset. That Connect makes a fresh run (its line, an open
// attempt at once), not the old run going on as if told nothing: the old run
// would be marked running while away, where its next open attempt can never
// begin.
TEST_F(CommThreadTest, ConnectAfterAStopFromAFailureLineRunsAfresh)
{
    struct Row {
        const char* name;
        const char* trigger;
        void (*fault)(SimHandset& handset); // once connected; null: no handset at all
    };
    const Row rows[] = {
        {"open failed", kNotFound, nullptr},
        {"write failed", "Philips VOIP1511: error updating, Error calling I/O function",
         [](SimHandset& h) {
             sim::FailWritesAfter(h.Interface(), 0);
             SetCallState(1, "x");
         }},
        {"read failed", "Philips VOIP1511: error reading report",
         [](SimHandset& h) { sim::FailNextRead(h.Interface()); }},
    };
    for (const Row& row : rows) {
        std::atomic<int> calls{0};
        host.OnEvent([&](const std::string& line) {
            if (line == row.trigger && calls++ == 0)
                Disconnect();
        });
        if (row.fault)
            handset.Plug();
        Connect();
        if (row.fault) {
            ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 1; }, 1000)) << row.name;
            row.fault(handset);
        }
        ASSERT_TRUE(RunUntil([&] { return calls > 0; }, 3000)) << row.name;
        // The callback may still be on its way back: a step of the virtual
        // clock passes only once the thread waits, in its pause.
        RunFor(1);
        host.OnEvent(nullptr);
        if (row.fault) {
            sim::FailWritesAfter(handset.Interface(), -1);
            ResetCallState();
        }
        ASSERT_EQ(sim::RunningThreads(), 1) << row.name << ": the thread is in its pause";
        host.Clear();
        Connect();
        ASSERT_TRUE(RunUntil([&] { return host.Count(kRunning) == 1; }, 100)) << row.name;
        const char* attempt = row.fault ? kConnected : kNotFound;
        EXPECT_TRUE(RunUntil([&] { return host.Count(attempt) == 1; }, 10)) << row.name;
        // And the run goes on with the 100-tick schedule.
        RunFor(5500);
        EXPECT_EQ(host.Count(attempt), row.fault ? 1 : 2) << row.name;
        uint64_t before = sim::NowMs();
        Disconnect();
        EXPECT_LE(sim::NowMs() - before, 300u) << row.name;
        EXPECT_TRUE(CommThreadEnded()) << row.name;
        handset.Unplug();
        host.Clear();
    }
}

// A stop from a callback, then nothing more from the host for a while: the
// ended thread's handle is kept only until the next call, so no cycle leaves
// one behind; a host's Disconnect closes it at once.
TEST_F(CommThreadTest, NoThreadHandleIsLeftPerCycle)
{
    handset.Plug();
    for (int cycle = 0; cycle < 6; ++cycle) {
        bool fromCallback = cycle % 2 == 0;
        std::atomic<int> calls{0};
        host.OnEvent([&](const std::string& line) {
            if (fromCallback && line == kConnected && calls++ == 0)
                Disconnect();
        });
        Connect();
        RunFor(300);
        if (!fromCallback) {
            Disconnect();
            EXPECT_EQ(sim::ThreadHandles(), 0) << "cycle " << cycle;
        }
        ASSERT_TRUE(RunUntil([] { return sim::RunningThreads() == 0; }, 500)) << "cycle " << cycle;
        host.OnEvent(nullptr);
        EXPECT_LE(sim::ThreadHandles(), 1) << "cycle " << cycle;
        EXPECT_EQ(sim::OpenHandleCountAll(), 0) << "cycle " << cycle;
    }
    Disconnect();
    EXPECT_EQ(sim::ThreadHandles(), 0);
}

// A start claimed before the thread's first step (here held back by the
// loader lock, as in DllMain): Disconnect closes its handle before it returns.
TEST_F(CommThreadTest, AStartClaimedBeforeTheFirstStepLeavesNoThreadHandle)
{
    {
        sim::LoaderLockHeld held;
        Connect();
        Disconnect();
        EXPECT_EQ(sim::ThreadHandles(), 0);
    }
    ASSERT_TRUE(RunUntil([] { return sim::RunningThreads() == 0; }, 100));
    EXPECT_EQ(sim::ThreadHandles(), 0);
    EXPECT_TRUE(host.Lines().empty());
}

TEST_F(CommThreadTest, StalledWriteDropsTheConnection)
{
    handset.Plug();
    Connect();
    RunFor(500);
    ASSERT_EQ(host.Count(kConnected), 1);
    host.Clear();
    sim::StallWrites(handset.Interface(), sim::kForever);
    SetCallState(0, "x"); // makes the next tick write
    uint64_t t0 = sim::NowMs();
    ASSERT_TRUE(RunUntil(
        [&] { return host.Count("Philips VOIP1511: error updating, Error calling I/O function") == 1; }, 5000));
    // The first record's write gave up after its bounded wait.
    EXPECT_LE(sim::NowMs() - t0, 50u + 100u + 1000u + 1u);
    EXPECT_GE(sim::NowMs() - t0, 1000u);
    EXPECT_EQ(host.Count("Philips: UpdateDisplay status/error = 3"), 1);
    // The line is logged just before the close, on the comm thread, which
    // lets the clock move on only once it pauses after the close.
    EXPECT_TRUE(RunUntil([&] { return sim::OpenHandleCount(handset.Interface()) == 0; }, 1));
    uint64_t before = sim::NowMs();
    Disconnect();
    EXPECT_LE(sim::NowMs() - before, 100u);
}

// Memory running out inside a tick gives the handset up; it is opened again
// on the usual schedule and shows the host's text again.
TEST_F(CommThreadTest, TickOutOfMemoryReopensTheHandset)
{
    handset.Plug();
    Connect();
    RunFor(500);
    ASSERT_EQ(host.Count(kConnected), 1);
    // 300 bytes: the copy of the text (301) passes, the list of its 155
    // records (620 bytes) is the first allocation of 600 or more.
    const std::string text(300, 'a');
    SetCallState(1, text.c_str());
    FailNextAllocationOnAnyThread(600);
    ASSERT_TRUE(RunUntil([&] { return !AllocationFailureArmed(); }, 1000));
    uint64_t failedAt = sim::NowMs();
    EXPECT_TRUE(RunUntil([&] { return sim::OpenHandleCount(handset.Interface()) == 0; }, 100));
    ASSERT_TRUE(RunUntil([&] { return host.Count(kConnected) == 2; }, 6000));
    // The attempt of the 100-tick schedule, not one at once.
    EXPECT_GE(sim::NowMs() - failedAt, 4000u);
    // The refresh within four ticks, then 155 records 10 ms apart.
    EXPECT_TRUE(RunUntil([&] { return handset.Display() == std::string(300, 'A'); }, 4 * 150 + 1550 + 500));
    Disconnect();
    ResetCallState();
}

} // namespace
