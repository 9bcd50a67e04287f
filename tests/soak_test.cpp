// Soak on the virtual clock: ten thousand Connect/Disconnect cycles, and a
// thousand unplugs in the middle of a display update, a read or a ring
// write, each followed by a replug, while host threads keep reporting. No
// handle, event or thread may be left behind (LeakSanitizer watches the
// memory in the asan build), Disconnect must return within one tick plus the
// output in progress, and after the last replug the handset must show what
// the host reported last.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "tests/support/plugin_fixture.h"

namespace {

const int kCycles = 10000;
const int kUnplugs = 1000;
const size_t kLongestText = 24;
const unsigned kWriteMs = 3; // the soak's handset takes a while to accept each report

// One tick: the 50 ms pause and a read of up to 100 ms; the output in
// progress: the longest display update (n / 2 + 5 records, each written and
// followed by its 10 ms pause) and a ring record; and the 50 ms poll of
// Disconnect.
const uint64_t kDisconnectLimitMs = 50 + 100 + (kLongestText / 2 + 5 + 1) * (kWriteMs + 10) + 50;

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// Host threads that report all the time, as a busy softphone's would. They
// are not part of the virtual clock: they run on real time while simulated
// time races past. Ring has one caller at a time, as the host promises.
class BusyHost {
public:
    explicit BusyHost(bool ringToo)
    {
        writer = std::thread([this] {
            for (int i = 0; !stop; ++i) {
                // Lengths 0 to kLongestText; now and then no text, so the clock shows.
                std::string text = i % 13 == 0 ? "" : "caller " + std::to_string(i);
                text.resize(std::min(kLongestText, text.size() + size_t(i % 11)), 'x');
                SetCallState(i, text.c_str());
                SetRegistrationState(i % 3);
                lastText = text;
                Pause();
            }
        });
        if (ringToo)
            ringer = std::thread([this] {
                for (int i = 0; !stop; ++i) {
                    Ring(i % 4 == 3 ? -1 : i % 2);
                    Pause();
                }
            });
    }
    ~BusyHost() { Stop(); }

    void Stop()
    {
        stop = true;
        if (writer.joinable())
            writer.join();
        if (ringer.joinable())
            ringer.join();
    }
    // Valid once stopped.
    const std::string& LastText() const { return lastText; }

private:
    static void Pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

    std::atomic<bool> stop{false};
    std::thread writer;
    std::thread ringer;
    std::string lastText;
};

class SoakTest : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        sim::SetLocalTime(10, 20, 30);
    }
    void TearDown() override
    {
        PluginTest::TearDown();
        sim::UseRealLocalTime();
    }

    void Replug()
    {
        handset.Plug();
        sim::StallWrites(handset.Interface(), kWriteMs);
    }
    bool Connected() const { return sim::OpenHandleCount(handset.Interface()) == 3; }
    // Lets time pass in 1 ms steps until `done` holds, at most limitMs.
    template <class F> bool StepUntil(F done, unsigned limitMs)
    {
        for (unsigned t = 0; t < limitMs && !done(); ++t)
            RunFor(1);
        return done();
    }
    size_t InputReads() const
    {
        size_t n = 0;
        for (const sim::TransferRecord& r : sim::Transfers(handset.Interface()))
            n += r.kind == sim::Transfer::InputRead;
        return n;
    }
    int LinesStartingWith(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& line : host.Lines())
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    uint64_t TimedDisconnect()
    {
        uint64_t before = sim::NowMs();
        Disconnect();
        return sim::NowMs() - before;
    }
};

TEST_F(SoakTest, ConnectAndDisconnectTenThousandTimes)
{
    BusyHost busy(true);
    std::mt19937 random(1511);
    uint64_t slowest = 0;
    int connectedCycles = 0;
    for (int i = 0; i < kCycles; ++i) {
        // Stretches with and without the handset.
        if (i % 100 == 0) {
            if (handset.Plugged())
                handset.Unplug();
            else
                Replug();
        }
        Connect();
        RunFor(unsigned(random() % 400));
        connectedCycles += Connected();
        uint64_t took = TimedDisconnect();
        slowest = std::max(slowest, took);
        ASSERT_LE(took, kDisconnectLimitMs) << "cycle " << i;
        ASSERT_TRUE(CommThreadEnded()) << "cycle " << i;
        ASSERT_EQ(sim::OpenHandleCountAll(), 0) << "cycle " << i;
        ASSERT_EQ(sim::LiveEventCount(), 0) << "cycle " << i;
        if (i % 256 == 0) {
            host.Clear();
            handset.ClearRecords();
            sim::ClearTransfers(handset.Interface());
        }
    }
    busy.Stop();
    // Half the cycles have the handset, and most of those open it at tick 0.
    EXPECT_GT(connectedCycles, kCycles / 3);
    printf("[ soak     ] %d Connect/Disconnect cycles, %d with the handset open; slowest Disconnect %llu ms"
           " (limit %llu)\n",
           kCycles, connectedCycles, (unsigned long long)slowest, (unsigned long long)kDisconnectLimitMs);
}

TEST_F(SoakTest, UnplugAndReplugAThousandTimesAtChosenPoints)
{
    enum Point { kMidDisplayUpdate, kMidRead, kMidRingWrite, kPoints };
    const char* const names[kPoints] = {"mid display update", "mid read", "mid ring write"};
    // The line that shows the unplug was met where it was meant to be.
    const char* const failures[kPoints] = {"Philips: UpdateDisplay status/error = 3",
                                           "Philips VOIP1511: error reading report",
                                           "Philips VOIP1511: error updating"};
    int attempts[kPoints] = {0, 0, 0};
    int hits[kPoints] = {0, 0, 0};

    std::mt19937 random(1511);
    int32_t ring = 0;
    Replug();
    BusyHost busy(false); // this thread is the one that rings
    Connect();
    for (int i = 0; i < kUnplugs; ++i) {
        for (unsigned waited = 0; !Connected() && waited < 5300; waited += 50)
            RunFor(50);
        ASSERT_TRUE(Connected()) << "replug " << i;
        ASSERT_EQ(sim::OpenHandleCountAll(), 3) << "replug " << i;
        // The handles are open before the first opening makes its events; the
        // comm thread ends that opening before the clock can move on.
        ASSERT_TRUE(StepUntil([] { return sim::LiveEventCount() == 2; }, 1)) << "replug " << i;
        host.Clear();
        handset.ClearRecords();

        Point point = Point(i % kPoints);
        ++attempts[point];
        switch (point) {
        case kMidDisplayUpdate: // some records of an update are out, the rest to come
            StepUntil(
                [&] {
                    std::vector<HandsetRecord> records = handset.Records();
                    return std::any_of(records.begin(), records.end(),
                                       [](const HandsetRecord& r) { return r.bytes[0] == 0x10; });
                },
                1000);
            RunFor(unsigned(random() % 40));
            break;
        case kMidRead: { // the read has started and waits for a report
            size_t reads = InputReads();
            StepUntil([&] { return InputReads() > reads; }, 1000);
            RunFor(unsigned(1 + random() % 90));
            break;
        }
        case kMidRingWrite: // the ring record's write has started and is not yet taken
            ring = ring == 0 ? int32_t(1 + random() % 2) : 0;
            Ring(ring);
            StepUntil([&] { return LinesStartingWith("Philips 1511: UpdateRing") > 0; }, 1000);
            break;
        default:
            break;
        }
        handset.Unplug();
        // The comm thread may be running beside this one: wait for the whole drop.
        ASSERT_TRUE(StepUntil([] { return sim::OpenHandleCountAll() == 0; }, 2000)) << "handles left, unplug " << i;
        hits[point] += LinesStartingWith(failures[point]) > 0 &&
                       (point != kMidRingWrite || LinesStartingWith(failures[kMidDisplayUpdate]) == 0);
        ASSERT_EQ(sim::LiveEventCount(), 2) << "unplug " << i;

        RunFor(unsigned(random() % 300));
        sim::ClearTransfers(handset.Interface());
        Replug();
    }
    for (unsigned waited = 0; !Connected() && waited < 5300; waited += 50)
        RunFor(50);
    ASSERT_TRUE(Connected());
    busy.Stop();

    // A few ticks, a periodic refresh among them: the last report shows.
    RunFor(1000);
    const std::string& last = busy.LastText();
    EXPECT_EQ(handset.Display(), last.empty() ? "10:20:30" : Upper(last));
    EXPECT_EQ(handset.Model().RingingIndicator(), ring != 0);
    // The replugged ringer follows the host's last ring state, and the next
    // change reaches it.
    EXPECT_EQ(handset.RingerOn(), ring != 0);
    ring = ring == 0 ? 2 : 0;
    Ring(ring);
    RunFor(300);
    EXPECT_EQ(handset.RingerOn(), ring != 0);
    EXPECT_EQ(handset.Model().UnknownRecords(), 0);

    uint64_t took = TimedDisconnect();
    EXPECT_LE(took, kDisconnectLimitMs);
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
    EXPECT_EQ(sim::LiveEventCount(), 0);
    for (int p = 0; p < kPoints; ++p) {
        // Each kind of point is met nearly every time it is aimed at.
        EXPECT_GE(hits[p], attempts[p] * 9 / 10) << names[p];
        printf("[ soak     ] unplugged %s: %d times, the failure there seen %d times\n", names[p], attempts[p],
               hits[p]);
    }
    printf("[ soak     ] final Disconnect %llu ms (limit %llu)\n", (unsigned long long)took,
           (unsigned long long)kDisconnectLimitMs);
}

} // namespace
