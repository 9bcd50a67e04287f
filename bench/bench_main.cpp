// The performance figures in one run. Google Benchmark times HidDevice::Open
// over 1 to 1,000 interfaces, one connected tick, the logger and the two
// transfers, each twice: over the simulated platform (what the tests run,
// the simulation's own cost included) and over a platform that answers from
// a prebuilt table (our own work alone). Then the heap allocations of each,
// the figures on the real clock with the simulated handset, and the DLL's
// size and imports; last a table of every figure beside its goal.
//
//   voip1511_bench [--dll PATH] [--samples N] [--skip-real-clock] [benchmark flags]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/cost_api.h"
#include "bench/export_times.h"
#include "bench/pe_imports.h"
#include "bench/real_clock.h"
#include "bench/sim_cost.h"
#include "bench/timing.h"
#include "hid/hid_device.h"
#include "tests/explore/host_orders.h"

namespace {

// Each count is ten times the one before it, which the growth column of the Open table relies on:
// a linear cost tends towards 10x from row to row.
const int kInterfaceCounts[] = {1, 10, 100, 1000};
const char* const kTickNames[TICK_KINDS] = {"idle", "clock refresh", "32-char text refresh", "ring change",
                                            "key report"};
// kPauseMs times 1e6 is the pause in nanoseconds; a thousandth of that is the budget. For a 50 ms
// pause it is 50,000 ns, or 50 us.
const double kTickBudgetNs = timing::kPauseMs * 1e6 * 0.001; // 0.1 % of the pause

struct Side {
    const char* name;
    const CostApi* api;
};

// Keeps each benchmark's time per iteration (ns) while printing as usual.
class Collector : public benchmark::ConsoleReporter {
public:
    // Called by the library as results come in. Only plain iteration runs without an error are
    // kept, so aggregates such as means never enter the map. With repetitions, the last run of a
    // name replaces the earlier ones. The stored figure is in the run's own unit, which is why
    // main registers each benchmark with kNanosecond.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns -1 for a benchmark that did not run, was filtered out or ended in an error; main
    // tests for a negative value.
    double Time(const std::string& name) const
    {
        auto it = times.find(name);
        return it == times.end() ? -1 : it->second;
    }

private:
    std::map<std::string, double> times;
};

// The count comes from state.range(0), set by ->Arg(n) at registration. The first open is not
// timed: it proves that the handset can be found, so the timed loop need not check the status.
void BenchOpen(benchmark::State& state, const CostApi* api)
{
    api->useInterfaces(int(state.range(0)));
    if (api->open() != HID_OK) {
        state.SkipWithError("the handset was not found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(api->open());
}

// The timer runs only inside the range-for loop, so prepareTicks and finishTicks stay out of the
// figure.
void BenchTick(benchmark::State& state, const CostApi* api, int kind)
{
    api->prepareTicks(kind);
    for (auto _ : state) {
        int status = api->tick(kind);
        // A timeout is a normal outcome here, since an idle tick's read ends that way. Any other
        // status would time something that is not a connected tick.
        if (status != HID_OK && status != HID_TIMEOUT) {
            state.SkipWithError("the tick failed");
            // SkipWithError does not leave the loop by itself. Breaking rather than returning lets
            // finishTicks still close the handset.
            break;
        }
    }
    api->finishTicks();
}

void BenchStep(benchmark::State& state, const CostApi* api, int step)
{
    // The idle preparation is used because WriteReport and ReadReport need an open handset, and no
    // key or display state.
    api->prepareTicks(TICK_IDLE);
    for (auto _ : state) {
        if (step == 0)
            api->logLine();
        else if (step == 1)
            benchmark::DoNotOptimize(api->writeReport());
        else
            benchmark::DoNotOptimize(api->readReport());
    }
    api->finishTicks();
}

// Indexed by the step number that BenchStep and AllocationsPerStep branch on: 0 logs, 1 writes, 2
// reads. A new step needs a branch in both and a larger count in the loops of main.
const char* const kStepNames[3] = {"CLog::Log", "WriteReport", "ReadReport"};

// Builds names such as "tick/own/idle". Registration and lookup both go through it, so the two
// cannot drift apart.
std::string Name(const char* what, const Side& side, const std::string& arg)
{
    return std::string(what) + "/" + side.name + "/" + arg;
}

// Heap allocations per call in the steady state: after a warm-up, over 1,000 calls.
double AllocationsPerTick(const CostApi* api, int kind)
{
    api->prepareTicks(kind);
    for (int i = 0; i < 64; ++i)
        api->tick(kind);
    // The counter covers the whole process, so it is read right around the loop, leaving out
    // prepareTicks, the warm-up and finishTicks. An allocation in each tick gives 1.00, one in
    // every fourth tick 0.25. Both loops have an even length, so the key ticks hold as many
    // presses as releases.
    uint64_t before = HeapAllocations();
    for (int i = 0; i < 1000; ++i)
        api->tick(kind);
    uint64_t after = HeapAllocations();
    api->finishTicks();
    return double(after - before) / 1000;
}

double AllocationsPerStep(const CostApi* api, int step)
{
    api->prepareTicks(TICK_IDLE);
    uint64_t before = 0;
    for (int i = 0; i < 1064; ++i) {
        // The snapshot comes before call number 65, so the first 64 calls are the warm-up and
        // exactly 1,000 remain, matching the divisor below.
        if (i == 64)
            before = HeapAllocations();
        if (step == 0)
            api->logLine();
        else if (step == 1)
            api->writeReport();
        else
            api->readReport();
    }
    uint64_t after = HeapAllocations();
    api->finishTicks();
    return double(after - before) / 1000;
}

// The attribute lets the compiler check the arguments against the format string: argument 1 is the
// format, and the values start at 2. It sits on a separate declaration because g++ does not accept
// it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut, and the result is still terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// One goal: what is asked, the verdict, and the figure it was judged on.
void Goal(const std::string& what, bool met, const std::string& figure)
{
    // The padding lines the verdicts up in one column. An empty figure drops the parentheses as
    // well.
    printf("%-82s %s%s%s%s\n", what.c_str(), met ? "met" : "MISSED", figure.empty() ? "" : " (", figure.c_str(),
           figure.empty() ? "" : ")");
}

// Takes the first "model name" line, as /proc/cpuinfo repeats it for each CPU. Where the file or
// such a line does not exist, the result is "unknown".
std::string CpuModel()
{
    FILE* f = fopen("/proc/cpuinfo", "r");
    std::string model = "unknown";
    if (!f)
        return model;
    char line[512];
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "model name", 10) == 0) {
            const char* colon = strchr(line, ':');
            if (colon) {
                // Skips the colon and the space after it; fgets keeps the newline, which is
                // removed next.
                model = colon + 2;
                if (!model.empty() && model.back() == '\n')
                    model.pop_back();
            }
            break;
        }
    fclose(f);
    return model;
}

} // namespace

// Gathers all figures first and prints the report afterwards, so that progress and benchmark
// output do not cut into the tables. A missed goal only shows in the text: the exit code is 1 just
// when the table module cannot be loaded.
int main(int argc, char** argv)
{
    std::string dll;
    int samples = 12;
    bool realClock = true;
    // Google Benchmark expects the program name in front, as in argv. Arguments not known here are
    // passed on to it, and so is a "--dll" or "--samples" that stands last without a value.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dll") == 0 && i + 1 < argc)
            dll = argv[++i];
        else if (strcmp(argv[i], "--samples") == 0 && i + 1 < argc)
            samples = atoi(argv[++i]);
        else if (strcmp(argv[i], "--skip-real-clock") == 0)
            realClock = false;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    // First, while no thread runs: each of its runs is a process forked from this one.
    fprintf(stderr, "exploring the host orders' schedules...\n");
    ExportTimes exports = ExploreExportTimes();

    // RTLD_NOW resolves the module's functions at load, so an unresolved one fails here and lazy
    // binding does not fall into a timed call. RTLD_LOCAL keeps its symbols from being used to
    // resolve libraries loaded later.
    void* module = dlopen(OWN_COST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    OwnCostEntry entry = module ? reinterpret_cast<OwnCostEntry>(dlsym(module, OWN_COST_ENTRY_NAME)) : nullptr;
    if (!entry) {
        fprintf(stderr, "cannot load %s: %s\n", OWN_COST_MODULE_PATH, dlerror());
        return 1;
    }
    // Index 0 is the simulation and index 1 the table platform in each array and table below. The
    // benchmark lambdas hold references into this array, so it must outlive
    // RunSpecifiedBenchmarks.
    const Side sides[2] = {{"sim", SimCostInterface()}, {"own", entry()}};

    for (const Side& side : sides) {
        for (int n : kInterfaceCounts)
            benchmark::RegisterBenchmark(Name("open", side, std::to_string(n)).c_str(),
                                         [&side, n](benchmark::State& s) {
                                             (void)n;
                                             BenchOpen(s, side.api);
                                         })
                ->Arg(n)
                ->Unit(benchmark::kNanosecond);
        for (int kind = 0; kind < TICK_KINDS; ++kind)
            benchmark::RegisterBenchmark(Name("tick", side, kTickNames[kind]).c_str(), [&side,
                                                                                        kind](benchmark::State& s) {
                BenchTick(s, side.api, kind);
            })->Unit(benchmark::kNanosecond);
        for (int step = 0; step < 3; ++step)
            benchmark::RegisterBenchmark(Name("step", side, kStepNames[step]).c_str(), [&side,
                                                                                        step](benchmark::State& s) {
                BenchStep(s, side.api, step);
            })->Unit(benchmark::kNanosecond);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // The lookup tries the longer name first. Open for 10 interfaces is registered as
    // "open/sim/10", and ->Arg(10) makes it "open/sim/10/10"; an idle tick stays "tick/sim/idle"
    // and is found by the second try. If neither exists the result is -1.
    auto Time = [&](const char* what, const Side& side, const std::string& arg) {
        // Benchmarks with an argument carry it once more in their name.
        double t = collector.Time(Name(what, side, arg) + "/" + arg);
        return t >= 0 ? t : collector.Time(Name(what, side, arg));
    };

    double ticksAllocs[2][TICK_KINDS];
    double stepAllocs[2][3];
    // The counts are taken in plain loops after the timings, so nothing that Google Benchmark
    // allocates gets into them. Benchmark filters do not affect them either.
    for (int s = 0; s < 2; ++s) {
        for (int kind = 0; kind < TICK_KINDS; ++kind)
            ticksAllocs[s][kind] = AllocationsPerTick(sides[s].api, kind);
        for (int step = 0; step < 3; ++step)
            stepAllocs[s][step] = AllocationsPerStep(sides[s].api, step);
    }

    // Stays at its zero defaults with --skip-real-clock; each later use is therefore guarded by
    // realClock.
    RealClockFigures real;
    if (realClock) {
        fprintf(stderr, "measuring on the real clock (about half a minute)...\n");
        real = MeasureOnTheRealClock(samples);
    }
    // Likewise filled only when --dll was given, and printed only then.
    PeFacts pe;
    if (!dll.empty())
        pe = ReadPeImports(dll);

    struct utsname host;
    uname(&host);
    printf("\n==== VOIP1511 plug-in: performance figures ====\n");
#if defined(__clang__)
    const char* compiler = "clang++";
#else
    const char* compiler = "g++";
#endif
    printf("machine: %s, %d CPUs; %s %s; %s %s, %s build\n", CpuModel().c_str(), benchmark::CPUInfo::Get().num_cpus,
           host.sysname, host.release, compiler, __VERSION__, BENCH_BUILD_TYPE);
    printf("sim = over the simulated platform (its own cost included); own = over a table platform that does no "
           "work, i.e. the logic's own time\n");

    printf("\n-- HidDevice::Open, the handset last of N interfaces\n");
    printf("%6s %14s %12s %14s %16s %12s\n", "N", "sim us/call", "sim growth", "own us/call", "own ns/interface",
           "own growth");
    double simPrev = 0, ownPrev = 0, ownWorst = 0;
    for (int i = 0; i < 4; ++i) {
        int n = kInterfaceCounts[i];
        double sim = Time("open", sides[0], std::to_string(n));
        double own = Time("open", sides[1], std::to_string(n));
        // The first row has no predecessor, so its growth columns stay blank and nothing is
        // divided by the initial zeros.
        if (i == 0)
            printf("%6d %14.2f %12s %14.3f %16.1f %12s\n", n, sim / 1000, "", own / 1000, own / n, "");
        else
            printf("%6d %14.2f %11.1fx %14.3f %16.1f %11.1fx\n", n, sim / 1000, sim / simPrev, own / 1000, own / n,
                   own / ownPrev);
        simPrev = sim;
        ownPrev = own;
        // This figure includes the fixed cost of a call: at N = 1 all of it falls on a single
        // interface. The worst of the four rows is what the 10 us goal judges.
        ownWorst = std::max(ownWorst, own / n);
    }
    double own10 = Time("open", sides[1], "10"), own100 = Time("open", sides[1], "100");
    double own1000 = Time("open", sides[1], "1000");
    // Subtracting two call times cancels the fixed cost and leaves the cost of the added
    // interfaces, 90 and 900 of them. With 2,000, 11,000 and 101,000 ns for 10, 100 and 1,000
    // interfaces, both come to 100 ns.
    double marginalLow = (own100 - own10) / 90, marginalHigh = (own1000 - own100) / 900;
    printf("own marginal cost per interface: %.1f ns (10 to 100), %.1f ns (100 to 1,000)\n", marginalLow, marginalHigh);

    printf("\n-- one connected tick on the virtual clock (RunTick; the 100 ms read passes at once)\n");
    printf("%-22s %12s %12s %14s %12s %12s\n", "tick", "sim ns", "own ns", "own % of 50ms", "own allocs", "sim allocs");
    bool tickBudget = true, tickAllocs = true;
    for (int kind = 0; kind < TICK_KINDS; ++kind) {
        double sim = Time("tick", sides[0], kTickNames[kind]);
        double own = Time("tick", sides[1], kTickNames[kind]);
        // The share is taken of the pause in nanoseconds: with a 50 ms pause, 5,000 ns of own time
        // shows as 0.01 %.
        printf("%-22s %12.0f %12.0f %13.5f%% %12.2f %12.2f\n", kTickNames[kind], sim, own,
               own / (timing::kPauseMs * 1e6) * 100, ticksAllocs[1][kind], ticksAllocs[0][kind]);
        // Judged on the own side alone, as the sim figure also contains the cost of the
        // simulation. One kind over the budget fails the goal for all.
        tickBudget = tickBudget && own < kTickBudgetNs;
        // The two refresh kinds are exempt because the goal leaves out UpdateDisplay. Their counts
        // are still printed in the table.
        bool display = kind == TICK_CLOCK || kind == TICK_TEXT;
        tickAllocs = tickAllocs && (display || ticksAllocs[1][kind] == 0);
    }
    printf("%-22s %12s %12s %14s %12s %12s\n", "step", "sim ns", "own ns", "", "own allocs", "sim allocs");
    bool stepAllocsZero = true;
    for (int step = 0; step < 3; ++step) {
        printf("%-22s %12.0f %12.0f %14s %12.2f %12.2f\n", kStepNames[step], Time("step", sides[0], kStepNames[step]),
               Time("step", sides[1], kStepNames[step]), "", stepAllocs[1][step], stepAllocs[0][step]);
        stepAllocsZero = stepAllocsZero && stepAllocs[1][step] == 0;
    }

    if (realClock) {
        printf("\n-- on the real clock, the simulated handset (%d samples each)\n", samples);
        printf("connected tick, nothing to send: %.1f ms mean over %d (nominal %.0f: %.0f ms read + %.0f ms pause)\n",
               real.idleMeanMs, real.idleTicks, timing::kIdleTickMs, timing::kReadMs, timing::kPauseMs);
        printf("connected tick, clock refresh:   %.1f ms mean over %d (nominal %.0f: %d records x %.0f ms + %.0f)\n",
               real.displayMeanMs, real.displayTicks, timing::kClockTickMs, timing::kClockRecords, timing::kRecordMs,
               timing::kIdleTickMs);
        printf("32 ticks in all: %.0f ms, nominal %.0f ms: %+.2f %%\n", real.totalMs, real.nominalTotalMs,
               (real.totalMs / real.nominalTotalMs - 1) * 100);
        printf("open attempts while absent, %d ticks apart: %.1f ms (nominal %.0f + the attempt)\n",
               timing::kOpenEveryTicks, real.openIntervalMs, timing::kOpenEveryTicks * timing::kPauseMs);
        // Lost events are not part of min, mean and max, so the row has to mention them
        // separately.
        auto Row = [](const char* what, const Spread& s) {
            printf("%-44s min %8.3f  mean %8.3f  max %8.3f ms%s\n", what, s.minMs, s.meanMs, s.maxMs,
                   s.lost ? "  (some events never came)" : "");
        };
        Row("release report -> lpKey, read waiting:", real.releaseWhileReading);
        Row("release report -> lpKey, any moment:", real.releaseAnyTime);
        Row("held key: press report -> press event:", real.heldPress);
        Row("Disconnect while connected:", real.disconnect);
    }

    if (!dll.empty()) {
        printf("\n-- %s\n", dll.c_str());
        if (!pe.ok) {
            printf("%s\n", pe.error.c_str());
        } else {
            // The size left after stripping is computed as file size less debug sections and
            // symbol tables; no stripped file is made.
            printf("size: %llu bytes (%.1f KiB): code %.1f KiB; debug sections %.1f KiB and symbols %.1f KiB, which"
                   " stripping removes (%.1f KiB left)\nimports:\n",
                   (unsigned long long)pe.fileBytes, double(pe.fileBytes) / 1024, double(pe.codeBytes) / 1024,
                   double(pe.debugBytes) / 1024, double(pe.symbolBytes) / 1024,
                   double(pe.fileBytes - pe.debugBytes - pe.symbolBytes) / 1024);
            for (const ImportedDll& d : pe.imports) {
                printf("  %s (%zu):", d.name.c_str(), d.functions.size());
                for (const std::string& fn : d.functions)
                    printf(" %s", fn.c_str());
                printf("\n");
            }
        }
    }

    printf("\n-- each export's longest time across the explorer's schedules (virtual clock; %llu rows, %llu "
           "schedules, departures from the default order <= %d)\n",
           (unsigned long long)exports.rows, (unsigned long long)exports.schedules, host_orders::kDeviations);
    // Only the exact name "Disconnect" is set apart. An entry kept under another key, such as one
    // for calls from a callback, counts among the exports that must return at once.
    uint64_t longestOther = 0;
    for (const auto& e : exports.longestMs) {
        printf("%-44s %6llu ms\n", e.first.c_str(), (unsigned long long)e.second);
        if (e.first != "Disconnect")
            longestOther = std::max(longestOther, e.second);
    }
    if (!exports.broken.empty())
        printf("a schedule of %s broke an invariant: run explore_tests for it\n", exports.broken.c_str());

    printf("\n-- goals\n");
    // A negative time means that the collector has no result. The three Open figures serve as the
    // sign that a filter was in use.
    if (own10 < 0 || own100 < 0 || own1000 < 0)
        printf("(some benchmarks were filtered out: their goals below mean nothing)\n");
    // Compares the two slopes rather than call times, so the fixed cost of a call cannot hide a
    // growing cost. A slope of 150 ns against 100 ns passes, 200 ns does not.
    Goal("Open: linear in N (marginal cost 100..1,000 within 2x of 10..100)", marginalHigh < 2 * marginalLow, "");
    Goal("Open: under 10 us of our own time per interface", ownWorst < 10000, Format("worst %.1f ns", ownWorst));
    Goal(Format("tick: our own work under 0.1 %% of the %.0f ms pause (%.0f us)", timing::kPauseMs,
                kTickBudgetNs / 1000),
         tickBudget, "");
    // These are virtual milliseconds, so zero means that the export never let the clock advance;
    // it says nothing about processor time.
    Goal("explorer: every export but Disconnect at once", longestOther == 0,
         Format("longest %llu ms", (unsigned long long)longestOther));
    // A broken invariant fails this goal too, whatever the longest time was.
    Goal("explorer: Disconnect within a tick, the write bound and a poll (1230 ms)",
         exports.longestMs["Disconnect"] <= 1230 && exports.broken.empty(),
         Format("longest %llu ms", (unsigned long long)exports.longestMs["Disconnect"]));
    Goal("tick: no heap allocation outside UpdateDisplay", tickAllocs, "");
    Goal("CLog::Log, WriteReport, ReadReport allocate nothing", stepAllocsZero, "");
    if (realClock) {
        using namespace timing;
        printf("on the real clock, bounds from the fixed timing: the %.0f ms pause, the %.0f ms read, %.0f ms after\n"
               "each record, %d records a clock refresh, Disconnect's %.0f ms poll; and %.0f ms for late wake-ups\n",
               kPauseMs, kReadMs, kRecordMs, kClockRecords, kStopPollMs, kWakeUpsMs);
        // Relative to the nominal total: 6,060 ms against 6,000 ms is +1.00 %. Late and early both
        // count, and exactly 2 % misses.
        double drift = (real.totalMs / real.nominalTotalMs - 1) * 100;
        Goal(Format("tick period within 2 %% of nominal (%.0f ms, %.0f with a clock refresh)", kIdleTickMs,
                    kClockTickMs),
             drift > -2 && drift < 2, Format("%+.2f %%", drift));
        // The maximum leaves out events that never came, and is 0 if none came, so the loss count
        // has to be checked along with it. The next two goals do the same.
        Goal("release report -> lpKey under 1 ms while the read waits (it ends the read)",
             real.releaseWhileReading.lost == 0 && real.releaseWhileReading.maxMs < 1,
             Format("max %.3f ms", real.releaseWhileReading.maxMs));
        Goal(Format("release report -> lpKey at any moment within pause + clock refresh + %.0f = %.0f ms", kWakeUpsMs,
                    kReleaseAnyMomentMs),
             real.releaseAnyTime.lost == 0 && real.releaseAnyTime.maxMs <= kReleaseAnyMomentMs,
             Format("max %.1f ms", real.releaseAnyTime.maxMs));
        Goal(Format("held key pressed in a read: event in pause + clock refresh + read + %.0f = %.0f ms", kWakeUpsMs,
                    kHeldPressMs),
             real.heldPress.lost == 0 && real.heldPress.maxMs <= kHeldPressMs,
             Format("max %.1f ms", real.heldPress.maxMs));
        // No loss check is needed here: each sample is the length of a call that returned, so none
        // can be missing.
        Goal(Format("Disconnect within a record + read + pause + poll + %.0f = %.0f ms", kWakeUpsMs, kDisconnectMs),
             real.disconnect.maxMs <= kDisconnectMs, Format("max %.1f ms", real.disconnect.maxMs));
    }
    benchmark::Shutdown();
    // Comes last because the own side's function table and code live in the module.
    dlclose(module);
    return 0;
}
