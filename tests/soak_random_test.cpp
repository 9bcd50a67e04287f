// A randomised soak on the virtual clock: two host threads and the host's
// callbacks call the exports at random, while the handset is tapped,
// unplugged, replugged and made to fail. Each simulated hour runs from a seed
// of its own, printed with every failure, and ends with a checkpoint. Checked
// throughout: the handset shows the host's latest state within two display
// cycles while connected; every key report the plug-in reads reaches the host
// at once, pressed before released; nothing is left over at a Disconnect. At
// each checkpoint: the allocations are back where the first one left them.
//
// VOIP1511_SOAK_HOURS (default 3) and VOIP1511_SOAK_FIRST_SEED (default 1)
// choose the seeds; ./run soak DAYS sets them for a longer run.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock.h"
#include "plugin/settings.h"
#include "testbed/sim/sim_faults.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/plugin_fixture.h"

namespace {

const uint64_t kHourMs = 3600 * 1000;
const unsigned kWriteMs = 3;        // the soak's handset takes a while to accept each report
const unsigned kStalledMs = 1500;   // past the write's 1 s time-out
const unsigned kCheckEveryMs = 100; // how often the main thread looks
const size_t kLongestText = 2000;
const int kHostThreads = 2;
const char kConnected[] = "Philips VOIP1511 connected";

struct KeyCode {
    uint16_t raw;
    int number;
};
const KeyCode kKeys[] = {{0x0100, 1}, {0x1000, 2}, {0x0001, 3}, {0x0200, 4}, {0x4000, 8}, {0x8000, 0}};

unsigned Roll(std::mt19937& dice, unsigned n)
{
    return unsigned(dice() % n);
}

unsigned long EnvNumber(const char* name, unsigned long fallback)
{
    const char* value = getenv(name);
    return value && *value ? strtoul(value, nullptr, 10) : fallback;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// One display cycle for a text of n bytes: four ticks (pause and read), the
// update's records with their pauses, and a ring record.
uint64_t DisplayCycleMs(size_t n)
{
    uint64_t records = n == 0 ? 8 : 3 + n / 2 + 1 + 1;
    return 4 * (50 + 100) + (records + 1) * (10 + kWriteMs);
}

struct Figures {
    uint64_t simulatedMs = 0;
    uint64_t hostCalls = 0;
    uint64_t callbackCalls = 0;
    uint64_t plugs = 0;
    uint64_t taps = 0;
    uint64_t keysToHost = 0;
    uint64_t connectedTicks = 0; // input reads: one per connected tick
    uint64_t platformFaults = 0; // misuse the strict platform recorded
    uint64_t displayChecks = 0;  // looks at the handset while it had to show the host's state
    uint64_t openings = 0;
    uint64_t faultsInjected = 0;
    uint64_t failuresLogged = 0; // the plug-in's "error updating" and "error reading report"
    uint64_t slowestDisconnectMs = 0;
};

// What the host last reported, and when anything last happened that may
// delay what the handset shows (a change, a fault, a plug, a stop or start).
struct Model {
    PlatformLock lock; // held across a report and its record here
    std::string text;
    // Texts replaced lately, (when, length): an update of any of them may
    // still be going out when the latest is set, however long ago it was set.
    std::vector<std::pair<uint64_t, size_t>> recent;
    int32_t ring = 0;
    std::atomic<uint64_t> quietSince{0};
    std::atomic<bool> writesSlowed{false};
    // The plug-in logged its opening and no drop since: an opening in
    // progress has its handles open before it says so.
    std::atomic<bool> loggedOpen{false};
    int32_t savedRing = 1;
    bool saved = false;
};

// Follows the plug-in's log and key events, on the comm thread: a press read
// is reported to the host with its release, or at the time-out when held;
// both come before anything else is read. A dropped connection or a stopped
// thread may lose a press held back, and once a stop is asked no callback
// begins, so what was read before it may never reach the host.
class KeyChecker {
public:
    // Counts every Disconnect as it is called.
    std::atomic<uint64_t> stopsAsked{0};

    void OnLine(const std::string& line, std::vector<std::string>& broken)
    {
        unsigned code = 0;
        int key = 0;
        char state[8] = {0};
        if (sscanf(line.c_str(), "Philips 1511: REPORT_IN received: %*x %*x %*x %*x, code 0x%x,", &code) == 1) {
            if (!owed.empty() && !StopAskedSinceReport())
                broken.push_back("a key report read before the last one reached the host");
            owed.clear();
            stopsAtReport = stopsAsked;
            if (code == 0) {
                if (pressed >= 0 && !downSent)
                    owed.push_back({pressed, 1});
                if (pressed >= 0)
                    owed.push_back({pressed, 0});
                pressed = -1;
                downSent = false;
            } else if (NumberOf(code) >= 0 && pressed < 0) {
                pressed = NumberOf(code);
            } else if (NumberOf(code) != pressed) {
                broken.push_back("a second key pressed while one is held: " + line);
            }
        } else if (sscanf(line.c_str(), "key %d %7s", &key, state) == 2) {
            int down = std::string(state) == "down";
            if (!owed.empty()) {
                if (owed.front().keyNumber != key || owed.front().state != down)
                    broken.push_back("key event out of order: " + line);
                owed.erase(owed.begin());
            } else if (down && key == pressed && !downSent) {
                downSent = true; // held: reported at the read's time-out
            } else if (!StopAskedSinceReport()) {
                // With a stop asked the report's line may have been held back
                // and the stop then undone before the key.
                broken.push_back("key event without its report: " + line);
            }
            ++keysToHost;
        } else if (line.find("error updating") != std::string::npos ||
                   line.find("error reading report") != std::string::npos || line == kConnected ||
                   line == "Running Philips VOIP1511 comm thread") {
            Reset(broken);
        }
    }
    void Reset(std::vector<std::string>& broken)
    {
        if (!owed.empty() && !StopAskedSinceReport())
            broken.push_back("a key report read but not passed to the host");
        owed.clear();
        pressed = -1;
        downSent = false;
    }
    uint64_t keysToHost = 0;

private:
    bool StopAskedSinceReport() const { return stopsAsked != stopsAtReport; }
    static int NumberOf(unsigned code)
    {
        for (const KeyCode& k : kKeys)
            if (k.raw == code)
                return k.number;
        return -1;
    }
    std::vector<KeyEvent> owed;
    uint64_t stopsAtReport = 0;
    int pressed = -1;
    bool downSent = false;
};

class SoakRandomTest : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        ResetCallState();
        sim::SetLocalTime(10, 20, 30);
        char pattern[] = "/tmp/voip1511-soak-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        sim::SetModulePath(dir + "/voip1511.so");
    }
    void TearDown() override
    {
        PluginTest::TearDown();
        sim::UseRealLocalTime();
        sim::SetModulePath("");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        ResetCallState();
    }

    // One simulated hour from one seed.
    void RunSeed(unsigned long seed, Figures& figures);

    std::string dir;
};

// Everything one seed's hour shares between its threads.
struct SoakRun {
    unsigned long seed;
    uint64_t endMs;
    Model model;
    PlatformLock control; // a host thread's Connect, Disconnect or settings call, and its checks
    std::mutex mutex;     // the lists below, and the callbacks' dice
    std::vector<std::string> broken;
    std::vector<std::string> lately; // the last host events and calls, for a failure's context
    KeyChecker keys;
    std::mt19937 callbackDice;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> hostCalls{0}, callbackCalls{0}, openings{0}, failuresLogged{0}, slowestDisconnect{0};
    std::atomic<uint64_t> faultsActiveUntil{0};
    // Connects from callbacks, begun and returned: one that overlaps a host's
    // Disconnect may come last and leave the thread running.
    std::atomic<uint64_t> callbackConnectsBegun{0}, callbackConnectsEnded{0};
    uint64_t displayChecks = 0; // main thread only
    SimHandset* handset = nullptr;
    HostRecorder* host = nullptr;

    void Broken(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mutex);
        broken.push_back("at " + std::to_string(sim::NowMs()) + " ms: " + what);
    }
    void Touch() { model.quietSince = sim::NowMs(); }
    void CallbackConnect()
    {
        ++callbackConnectsBegun;
        Connect();
        ++callbackConnectsEnded;
    }
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mutex);
        lately.push_back(std::to_string(sim::NowMs()) + " " + what.substr(0, 60));
        if (lately.size() > 40)
            lately.erase(lately.begin());
    }
    std::string Lately()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::string out;
        for (const std::string& l : lately)
            out += "\n    " + l;
        return out;
    }

    std::string RandomText(std::mt19937& dice)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
        // Mostly names and numbers; now and then no text, so the clock shows,
        // and now and then a long one that takes seconds to send.
        unsigned kind = Roll(dice, 100);
        size_t n = kind < 15   ? 0
                   : kind < 80 ? Roll(dice, 25)
                   : kind < 97 ? Roll(dice, 201)
                               : Roll(dice, unsigned(kLongestText + 1));
        std::string text(n, ' ');
        for (char& c : text)
            c = letters[Roll(dice, unsigned(sizeof letters - 1))];
        return text;
    }
    void ReportCallState(std::mt19937& dice)
    {
        std::string text = RandomText(dice);
        PlatformLockGuard guard(model.lock);
        Note("SetCallState \"" + text.substr(0, 20) + "\" (" + std::to_string(text.size()) + " bytes)");
        SetCallState(int(Roll(dice, 8)), text.c_str());
        uint64_t now = sim::NowMs();
        std::vector<std::pair<uint64_t, size_t>>& recent = model.recent;
        recent.erase(std::remove_if(recent.begin(), recent.end(),
                                    [now](const std::pair<uint64_t, size_t>& r) {
                                        return r.first + 2 * DisplayCycleMs(kLongestText) < now;
                                    }),
                     recent.end());
        recent.push_back({now, model.text.size()});
        model.text = text;
        Touch();
    }
    void ReportRing(std::mt19937& dice)
    {
        int32_t ring = int32_t(Roll(dice, 3)) - 1;
        PlatformLockGuard guard(model.lock);
        Ring(ring);
        model.ring = ring;
        Touch();
    }

    // After a Disconnect on a host thread, with no other host call running:
    // nothing of the handset or the thread is left.
    void ExpectNothingLeft(const char* after)
    {
        if (stop)
            return; // the other host thread may have ended
        // A thread stopped from its callback may be on its way out; one told
        // while away from the handset leaves at the end of its pause.
        for (int i = 0; i < 50 + 1 && sim::RunningThreads() != kHostThreads; ++i)
            PlatformSleepMs(1);
        std::string where = std::string(" after ") + after;
        if (sim::OpenHandleCountAll() != 0)
            Broken("handles left open" + where);
        if (sim::LiveEventCount() != 0)
            Broken("events left" + where);
        if (sim::LiveRequestCount() != 0)
            Broken("requests left" + where);
        if (sim::LiveInterfaceSets() != 0)
            Broken("interface sets left" + where);
        if (sim::OpenFileCount() != 0)
            Broken("files left open" + where);
        if (sim::RunningThreads() != kHostThreads)
            Broken("comm thread still running" + where);
        if (sim::ThreadHandles() != kHostThreads)
            Broken("thread handles left" + where);
    }

    void TimedDisconnect()
    {
        bool faults = sim::NowMs() < faultsActiveUntil || model.writesSlowed;
        uint64_t before = sim::NowMs();
        // Counted before and after: a report the thread logs between this
        // count and the stop itself is still one read before a stop.
        ++keys.stopsAsked;
        Disconnect();
        ++keys.stopsAsked;
        uint64_t took = sim::NowMs() - before;
        slowestDisconnect = std::max<uint64_t>(slowestDisconnect, took);
        // One tick (pause and read), the record in flight and a ring record,
        // the 50 ms poll; a stalled write gives up after 1 s.
        uint64_t limit = 50 + 100 + 2 * (10 + kWriteMs) + 50 + (faults ? 1000 + 10 : 0);
        if (took > limit)
            Broken("Disconnect took " + std::to_string(took) + " ms, limit " + std::to_string(limit));
    }

    void HostCall(std::mt19937& dice, bool ringer)
    {
        ++hostCalls;
        unsigned roll = Roll(dice, 100);
        if (roll < 30) {
            ReportCallState(dice);
        } else if (roll < 40) {
            SetRegistrationState(int(Roll(dice, 3)));
        } else if (roll < 50) {
            if (ringer) // Ring has one caller at a time, as the host promises
                ReportRing(dice);
        } else if (roll < 64) {
            PlatformLockGuard guard(control);
            Note("host Connect");
            Connect();
            Touch();
        } else if (roll < 76) {
            PlatformLockGuard guard(control);
            Note("host Disconnect");
            uint64_t endedBefore = callbackConnectsEnded;
            TimedDisconnect();
            Touch();
            if (callbackConnectsBegun == endedBefore)
                ExpectNothingLeft("Disconnect");
        } else if (roll < 84) {
            PlatformLockGuard guard(control);
            PhoneSettings settings = {-99};
            if (GetPhoneSettings(Roll(dice, 8) == 0 ? nullptr : &settings) != 0)
                Broken("GetPhoneSettings failed");
            if (settings.ring != -99 && settings.ring != (model.saved ? model.savedRing : 1))
                Broken("settings read back " + std::to_string(settings.ring));
            if (sim::OpenFileCount() != 0)
                Broken("settings file left open after a read");
        } else if (roll < 92) {
            PlatformLockGuard guard(control);
            PhoneSettings settings = {int32_t(Roll(dice, 1000)) - 500};
            bool none = Roll(dice, 8) == 0;
            if (SavePhoneSettings(none ? nullptr : &settings) != 0)
                Broken("SavePhoneSettings failed");
            model.saved = true;
            model.savedRing = none ? 1 : settings.ring;
            if (sim::OpenFileCount() != 0)
                Broken("settings file left open after a save");
        } else {
            host->Install(); // SetCallbacks again, as a host reloading its profile
        }
    }

    // Inside the host's lpLog or lpKey, on the comm thread.
    void OnEvent(const std::string& line)
    {
        unsigned roll;
        {
            std::lock_guard<std::mutex> guard(mutex);
            keys.OnLine(line, broken);
            lately.push_back(std::to_string(sim::NowMs()) + " " + line.substr(0, 60));
            if (lately.size() > 40)
                lately.erase(lately.begin());
            roll = Roll(callbackDice, 1000);
        }
        if (line.compare(0, 14, "Phone DLL for ") == 0)
            return; // the greeting, on the host thread that installs the callbacks
        if (line == kConnected)
            ++openings;
        if (line.find("error updating") != std::string::npos || line.find("error reading report") != std::string::npos)
            ++failuresLogged;
        // Touched first: the main thread reads loggedOpen, then quietSince.
        if (line == kConnected || line.find("error") != std::string::npos)
            Touch(); // an opening or a drop: the display starts again
        model.loggedOpen = line == kConnected || (model.loggedOpen && line.find("error") == std::string::npos &&
                                                  line != "Running Philips VOIP1511 comm thread");
        if (stop)
            return;
        if (roll < 4) {
            ++callbackCalls;
            Touch();
            Note("callback Disconnect");
            ++keys.stopsAsked;
            Disconnect(); // asks the thread to stop after this tick
        } else if (roll < 12) {
            ++callbackCalls;
            Touch();
            Note("callback reconnect");
            ++keys.stopsAsked;
            Disconnect(); // a "reconnect" key: the thread runs on
            CallbackConnect();
        } else if (roll < 20) {
            ++callbackCalls;
            CallbackConnect(); // already running, or undoes a stop: the last call wins
        } else if (roll < 40) {
            ++callbackCalls;
            std::mt19937 dice(roll + unsigned(sim::NowMs()));
            ReportCallState(dice);
        }
    }

    uint64_t LastClosing() const
    {
        uint64_t at = 0;
        for (const HandsetRecord& r : handset->Records())
            if (r.bytes[0] == 0x50 && r.bytes[1] == 0x9E)
                at = r.timeMs;
        return at;
    }

    // The main thread's look, every kCheckEveryMs: while the thread runs with
    // the handset open and nothing has happened for two display cycles, the
    // handset shows the host's latest state.
    void CheckHandset()
    {
        std::string text;
        int32_t ring;
        size_t longest;
        {
            PlatformLockGuard guard(model.lock);
            text = model.text;
            ring = model.ring;
            longest = text.size();
            for (const std::pair<uint64_t, size_t>& r : model.recent)
                longest = std::max(longest, r.second);
        }
        bool open = model.loggedOpen;
        uint64_t quiet = model.quietSince;
        uint64_t now = sim::NowMs();
        if (now < quiet + 2 * DisplayCycleMs(longest) + kCheckEveryMs || model.writesSlowed || !open)
            return;
        if (!handset->Plugged() || sim::OpenHandleCount(handset->Interface()) != 3 ||
            sim::RunningThreads() != kHostThreads + 1)
            return;
        ++displayChecks;
        HandsetModel shown = handset->Model();
        std::string expected = text.empty() ? "10:20:30" : Upper(text);
        if (shown.Display() != expected)
            Broken("the handset shows \"" + shown.Display().substr(0, 40) + "\", the host reported \"" +
                   expected.substr(0, 40) + "\" (" + std::to_string(text.size()) + " bytes) " +
                   std::to_string(now - quiet) + " ms ago; last closing record at " + std::to_string(LastClosing()) +
                   " ms; lately:" + Lately());
        if (shown.RingingIndicator() != (ring != 0) || shown.RingerOn() != (ring != 0))
            Broken("ringer and indicator do not follow Ring(" + std::to_string(ring) + ")");
    }
};

struct HostThreadArgs {
    SoakRun* run;
    unsigned long seed;
    bool ringer;
};

unsigned long PLATFORM_THREAD_CALL HostThread(void* parameter)
{
    HostThreadArgs* args = static_cast<HostThreadArgs*>(parameter);
    std::mt19937 dice(args->seed);
    // Bursts of calls a few milliseconds apart, ordinary pauses, and quiet
    // stretches in which the handset must settle on the latest state.
    for (;;) {
        unsigned kind = Roll(dice, 10);
        PlatformSleepMs(kind < 2 ? 1 + Roll(dice, 20) : kind < 8 ? 1 + Roll(dice, 2000) : 2000 + Roll(dice, 20000));
        if (args->run->stop)
            return 0;
        args->run->HostCall(dice, args->ringer);
    }
    return 0;
}

// Transfers are logged per interface: counted, then forgotten.
void CountAndClearTransfers(const SimHandset& handset, Figures& figures)
{
    if (handset.Interface() < 0)
        return;
    for (const sim::TransferRecord& r : sim::Transfers(handset.Interface()))
        figures.connectedTicks += r.kind == sim::Transfer::InputRead;
    sim::ClearTransfers(handset.Interface());
}

void SoakRandomTest::RunSeed(unsigned long seed, Figures& figures)
{
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (repeat it alone with VOIP1511_SOAK_FIRST_SEED=" + std::to_string(seed) + " VOIP1511_SOAK_HOURS=1)");
    std::mt19937 dice(seed);
    std::filesystem::remove(dir + "/voip1511.cfg"); // each seed starts with no settings file
    SoakRun run;
    run.seed = seed;
    uint64_t startMs = sim::NowMs();
    run.endMs = startMs + kHourMs;
    run.callbackDice.seed(seed * 7919 + 1);
    run.handset = &handset;
    run.host = &host;
    run.Touch();
    host.OnEvent([&run](const std::string& line) { run.OnEvent(line); });
    auto replug = [&] {
        handset.Plug();
        sim::StallWrites(handset.Interface(), kWriteMs);
        ++figures.plugs;
    };
    if (Roll(dice, 4) != 0)
        replug();

    HostThreadArgs args[kHostThreads] = {{&run, seed * 31 + 1, true}, {&run, seed * 31 + 2, false}};
    PlatformThread threads[kHostThreads];
    for (int i = 0; i < kHostThreads; ++i) {
        threads[i] = PlatformThreadStart(HostThread, &args[i]);
        ASSERT_TRUE(threads[i]);
    }

    uint64_t nextTap = 0, nextPlug = startMs + 60000 + Roll(dice, 600000), nextFault = startMs + Roll(dice, 180000);
    uint64_t faultEnds = 0, nextClear = startMs + 60000;
    while (sim::NowMs() < run.endMs) {
        PlatformSleepMs(kCheckEveryMs);
        uint64_t now = sim::NowMs();
        run.CheckHandset();
        if (handset.Plugged() && now >= nextTap) {
            // One key at a time: the next tap comes after this one's release.
            const KeyCode& key = kKeys[Roll(dice, unsigned(sizeof kKeys / sizeof kKeys[0]))];
            uint64_t hold = 20 + Roll(dice, 600);
            handset.Tap(key.raw, hold);
            ++figures.taps;
            nextTap = now + hold + 50 + Roll(dice, 5000);
        }
        if (now >= nextPlug) {
            if (handset.Plugged()) {
                CountAndClearTransfers(handset, figures);
                handset.Unplug();
                nextPlug = now + Roll(dice, 20000);
            } else {
                replug();
                nextPlug = now + 10000 + Roll(dice, 900000);
            }
            run.Touch();
        }
        if (faultEnds != 0 && now >= faultEnds) {
            if (handset.Plugged()) {
                sim::FailWritesAfter(handset.Interface(), -1);
                sim::StallWrites(handset.Interface(), kWriteMs);
            }
            run.model.writesSlowed = false;
            faultEnds = 0;
            run.Touch();
        }
        if (handset.Plugged() && faultEnds == 0 && now >= nextFault) {
            switch (Roll(dice, 4)) {
            case 0: // a read fails as on an unplug
                sim::FailNextRead(handset.Interface());
                break;
            case 1: // a write fails, after a few have gone through
                sim::FailWritesAfter(handset.Interface(), int(Roll(dice, 40)));
                faultEnds = now + 1 + Roll(dice, 10000);
                break;
            case 2: // writes stall past their time-out
                sim::StallWrites(handset.Interface(), kStalledMs);
                run.model.writesSlowed = true;
                faultEnds = now + 1 + Roll(dice, 5000);
                break;
            default: // writes slow, but within their time-out
                sim::StallWrites(handset.Interface(), 20 + Roll(dice, 200));
                run.model.writesSlowed = true;
                faultEnds = now + 1 + Roll(dice, 20000);
                break;
            }
            ++figures.faultsInjected;
            run.faultsActiveUntil = (faultEnds ? faultEnds : now) + 1100;
            run.Touch();
            nextFault = now + 10000 + Roll(dice, 300000);
        }
        if (now >= nextClear) {
            // What the recorders keep would otherwise grow all hour.
            host.Clear();
            handset.ClearRecords();
            CountAndClearTransfers(handset, figures);
            nextClear = now + 60000;
        }
        std::lock_guard<std::mutex> guard(run.mutex);
        if (!run.broken.empty())
            break;
    }
    run.stop = true;
    for (PlatformThread t : threads)
        PlatformThreadJoin(t);
    {
        PlatformLockGuard guard(run.control);
        run.TimedDisconnect();
    }
    for (int i = 0; i < 50 + 1 && sim::RunningThreads() != 0; ++i)
        PlatformSleepMs(1);
    {
        std::lock_guard<std::mutex> guard(run.mutex);
        run.keys.Reset(run.broken);
    }
    host.OnEvent(nullptr);
    EXPECT_EQ(sim::RunningThreads(), 0);
    EXPECT_EQ(sim::ThreadHandles(), 0);
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
    EXPECT_EQ(sim::LiveEventCount(), 0);
    EXPECT_EQ(sim::LiveRequestCount(), 0);
    EXPECT_EQ(sim::OpenFileCount(), 0);
    figures.platformFaults += sim::Faults().size();
    ExpectNoPlatformFaults();
    for (const std::string& what : run.broken)
        ADD_FAILURE() << what;

    CountAndClearTransfers(handset, figures);
    figures.simulatedMs += sim::NowMs() - startMs;
    figures.hostCalls += run.hostCalls;
    figures.displayChecks += run.displayChecks;
    figures.callbackCalls += run.callbackCalls;
    figures.keysToHost += run.keys.keysToHost;
    figures.openings += run.openings;
    figures.failuresLogged += run.failuresLogged;
    figures.slowestDisconnectMs = std::max<uint64_t>(figures.slowestDisconnectMs, run.slowestDisconnect);
    handset.Unplug();
    host.Clear();
    handset.ClearRecords();
    sim::ResetBus();
}

// Live allocations once everything of a seed has ended and been forgotten.
long SettledAllocations()
{
    // A released thread frees its last bits on its way out, on real time: the
    // count must hold for 50 ms on end, as a loaded machine (a sanitizer's
    // run beside others) may not run that thread for a few milliseconds.
    long before = LiveAllocations();
    int steady = 0;
    for (int i = 0; i < 2500 && steady < 25; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        long now = LiveAllocations();
        steady = now == before ? steady + 1 : 0;
        before = now;
    }
    return before;
}

TEST_F(SoakRandomTest, HostsCallbacksAndHandsetAtRandomHourBySeed)
{
    const unsigned long hours = EnvNumber("VOIP1511_SOAK_HOURS", 3);
    const unsigned long firstSeed = EnvNumber("VOIP1511_SOAK_FIRST_SEED", 1);
    Figures figures;
    long baseline = 0;
    auto wallStart = std::chrono::steady_clock::now();
    for (unsigned long seed = firstSeed; seed < firstSeed + hours; ++seed) {
        RunSeed(seed, figures);
        ResetCallState();
        if (HasFailure())
            break; // the failures' own records take memory
        long live = SettledAllocations();
        if (seed == firstSeed)
            baseline = live;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Under a sanitizer the first seed of a process leaves some 200
        // allocations more than the next (natively every seed leaves the same):
        // there the count only must not grow past the first seed's, and
        // LeakSanitizer judges leaks at the exit.
        EXPECT_LE(live, baseline) << "allocations after seed " << seed << " (the first seed left " << baseline << ")";
#else
        EXPECT_EQ(live, baseline) << "allocations after seed " << seed << " (the first seed left " << baseline << ")";
#endif
        if ((seed - firstSeed + 1) % 24 == 0 && seed + 1 < firstSeed + hours)
            printf("[ soak     ] %lu simulated days, %llu host calls, %llu plugs, %llu taps so far\n",
                   (seed - firstSeed + 1) / 24, (unsigned long long)figures.hostCalls,
                   (unsigned long long)figures.plugs, (unsigned long long)figures.taps);
        fflush(stdout); // a long run shows its progress in a file too
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    printf("[ soak     ] seeds %lu to %lu: %.1f simulated hours in %.1f s; %llu connected ticks, %llu host calls,"
           " %llu from callbacks; %llu plugs, %llu openings; %llu taps, %llu key events to the host; %llu faults"
           " injected, %llu failures logged, %llu platform faults; %llu display checks; slowest Disconnect %llu ms\n",
           firstSeed, firstSeed + hours - 1, double(figures.simulatedMs) / kHourMs, wall,
           (unsigned long long)figures.connectedTicks, (unsigned long long)figures.hostCalls,
           (unsigned long long)figures.callbackCalls, (unsigned long long)figures.plugs,
           (unsigned long long)figures.openings, (unsigned long long)figures.taps,
           (unsigned long long)figures.keysToHost, (unsigned long long)figures.faultsInjected,
           (unsigned long long)figures.failuresLogged, (unsigned long long)figures.platformFaults,
           (unsigned long long)figures.displayChecks, (unsigned long long)figures.slowestDisconnectMs);
}

} // namespace
