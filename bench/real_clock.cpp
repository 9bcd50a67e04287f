/*
 * Runs the plug-in's exports against the simulated handset in real time and turns what the host
 * sees into latency figures. The comm thread started by Connect calls OnLog and OnKey, which store
 * a time stamp in the global Host under its mutex; the measuring thread sends key reports and
 * waits there for the matching event. Tick periods come from the simulation's transfer log
 * instead. The callbacks must be set before Connect, and the handset is plugged in only after the
 * figures for its absence are taken. SpreadOf condenses the samples at the end.
 */
#include "bench/real_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "bench/timing.h"
#include "plugin/exports/phone.h"
#include "testbed/handset/sim_handset.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_system.h"

namespace {

// A monotonic clock, so a change of the system time during the run cannot distort a difference.
typedef std::chrono::steady_clock Clock;

double MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// -1 for an event that never came.
double Latency(Clock::time_point sent, Clock::time_point arrived)
{
    // A default time point is what WaitKey returns on a timeout. It becomes -1, which SpreadOf
    // counts as lost.
    return arrived == Clock::time_point{} ? -1 : MsBetween(sent, arrived);
}

void Sleep(double ms)
{
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// The host: notes the time of every line and key event.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    // Both lists only grow, and the mutex guards them. Searches for key events therefore start at
    // an index the caller noted earlier.
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    // Key 4 pressed is stored as 9 and released as 8, so a single comparison checks both number
    // and state.
    std::vector<std::pair<Clock::time_point, int>> keys; // key number * 2 + state

    // Waits until the key event arrives; its time, or the epoch after 2 s.
    Clock::time_point WaitKey(int keyNumber, int state, size_t from)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Clock::time_point found{};
        // The predicate is checked before the first wait, so an event that came between sending
        // and waiting is still found. The caller must take `from` with KeyCount before sending;
        // otherwise it could skip the event or match an older one.
        changed.wait_for(lock, std::chrono::seconds(2), [&] {
            for (size_t i = from; i < keys.size(); ++i)
                if (keys[i].second == keyNumber * 2 + state) {
                    // The time noted in the callback, so a late wake-up of this thread does not
                    // add to the latency.
                    found = keys[i].first;
                    return true;
                }
            return false;
        });
        return found;
    }
    size_t KeyCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return keys.size();
    }
    std::vector<Clock::time_point> LinesStartingWith(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Clock::time_point> out;
        for (const auto& l : lines)
            if (l.second.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l.first);
        return out;
    }
};

Host host;

int PHONE_CALL OnLog(void*, const char* line)
{
    // Taken before the lock, so that waiting for the mutex does not count as latency. OnKey does
    // the same.
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(host.mutex);
    host.lines.emplace_back(now, line);
    host.changed.notify_all();
    return 0;
}
void PHONE_CALL OnConnect(void) {}
int PHONE_CALL OnKey(void*, int keyNumber, int state)
{
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(host.mutex);
    host.keys.emplace_back(now, keyNumber * 2 + state);
    host.changed.notify_all();
    return 0;
}

size_t InputReads(sim::InterfaceId id)
{
    size_t n = 0;
    for (const sim::TransferRecord& r : sim::Transfers(id))
        n += r.kind == sim::Transfer::InputRead;
    return n;
}

// Returns once a new read has started, 20 ms into its 100 ms wait.
void IntoARead(sim::InterfaceId id)
{
    // A read that is already waiting is included in this count, so the loop ends only with the
    // next one. It needs a connected handset, since without new reads the count never changes.
    size_t reads = InputReads(id);
    while (InputReads(id) == reads)
        Sleep(0.5);
    Sleep(20);
}

void MeasureTicks(SimHandset& handset, RealClockFigures& f)
{
    sim::ClearTransfers(handset.Interface());
    sim::InterfaceId id = handset.Interface();
    // 33 reads bound 32 ticks. The coarse polling does not matter, because the periods come from
    // the times in the transfer records.
    while (InputReads(id) < 33)
        Sleep(5);
    std::vector<sim::TransferRecord> log = sim::Transfers(id);
    std::vector<uint64_t> reads;
    // Several output records before one read leave a single flag, so a whole clock refresh marks
    // one tick. Entry 0 has no preceding read and is not used.
    std::vector<bool> output; // output between read i-1 and read i
    bool wrote = false;
    for (const sim::TransferRecord& r : log) {
        if (r.kind == sim::Transfer::Output)
            wrote = true;
        if (r.kind == sim::Transfer::InputRead) {
            reads.push_back(r.timeMs);
            output.push_back(wrote);
            wrote = false;
        }
    }
    double idle = 0, display = 0;
    for (size_t i = 1; i < 33; ++i) {
        double ms = double(reads[i] - reads[i - 1]);
        if (output[i]) {
            display += ms;
            ++f.displayTicks;
        } else {
            idle += ms;
            ++f.idleTicks;
        }
    }
    f.idleMeanMs = f.idleTicks ? idle / f.idleTicks : 0;
    f.displayMeanMs = f.displayTicks ? display / f.displayTicks : 0;
    f.totalMs = idle + display;
    // The nominal total follows the mix actually seen: with 24 idle and 8 refresh ticks it is 24
    // times kIdleTickMs plus 8 times kClockTickMs.
    f.nominalTotalMs = timing::kIdleTickMs * f.idleTicks + timing::kClockTickMs * f.displayTicks;
}

} // namespace

// For 3, -1 and 5 it gives two samples, one lost and a mean of 4. If nothing arrived, the times
// stay 0 and only the loss count tells.
Spread SpreadOf(const std::vector<double>& all)
{
    Spread s;
    std::vector<double> ms;
    for (double v : all)
        if (v >= 0)
            ms.push_back(v);
    s.samples = int(ms.size());
    s.lost = int(all.size() - ms.size());
    if (ms.empty())
        return s;
    s.minMs = *std::min_element(ms.begin(), ms.end());
    s.maxMs = *std::max_element(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    s.meanMs = sum / double(ms.size());
    return s;
}

RealClockFigures MeasureOnTheRealClock(int samples)
{
    RealClockFigures f;
    // The fixed seed repeats the same sequence of random pauses in each run.
    std::mt19937 random(1511);
    sim::ResetBus();
    sim::UseRealLocalTime();
    SetCallbacks(nullptr, OnLog, OnConnect, OnKey);
    SetCallState(0, "");
    SimHandset handset;

    // Not connected: two open attempts, 100 ticks apart.
    Connect();
    while (host.LinesStartingWith("Error opening").size() < 2)
        Sleep(5);
    std::vector<Clock::time_point> attempts = host.LinesStartingWith("Error opening");
    f.openIntervalMs = MsBetween(attempts[0], attempts[1]);
    Disconnect();

    handset.Plug();
    Connect();
    while (host.LinesStartingWith("Philips VOIP1511 connected").empty())
        Sleep(1);
    Sleep(300);
    MeasureTicks(handset, f);

    std::vector<double> released, releasedAnyTime, pressed;
    for (int i = 0; i < samples; ++i) {
        // Keeps the transfer log short, since InputReads walks all of it at each poll.
        sim::ClearTransfers(handset.Interface());
        // A held key: its press report while a read waits; the press event
        // follows at the first read that times out after it.
        IntoARead(handset.Interface());
        size_t from = host.KeyCount();
        Clock::time_point sent = Clock::now();
        handset.SendKeys(0x0100);
        pressed.push_back(Latency(sent, host.WaitKey(1, 1, from)));
        // Its release while the next read waits.
        IntoARead(handset.Interface());
        from = host.KeyCount();
        sent = Clock::now();
        handset.SendKeys(0);
        released.push_back(Latency(sent, host.WaitKey(1, 0, from)));
        // A release at any moment: it waits for the next read if none is waiting.
        from = host.KeyCount();
        handset.SendKeys(0x0200);
        host.WaitKey(4, 1, from);
        // Up to 299 ms, longer than the 100 ms read and the 50 ms pause together, so the release
        // can fall into either.
        Sleep(double(random() % 300));
        from = host.KeyCount();
        sent = Clock::now();
        handset.SendKeys(0);
        releasedAnyTime.push_back(Latency(sent, host.WaitKey(4, 0, from)));
    }
    Disconnect();
    f.heldPress = SpreadOf(pressed);
    f.releaseWhileReading = SpreadOf(released);
    f.releaseAnyTime = SpreadOf(releasedAnyTime);

    std::vector<double> disconnects;
    for (int i = 0; i < samples; ++i) {
        Connect();
        // At least 300 ms to get connected, then a random part so that Disconnect meets the thread
        // at different points of its tick.
        Sleep(double(300 + random() % 700));
        Clock::time_point before = Clock::now();
        Disconnect();
        disconnects.push_back(MsBetween(before, Clock::now()));
    }
    f.disconnect = SpreadOf(disconnects);
    handset.Unplug();
    sim::ResetBus();
    return f;
}
