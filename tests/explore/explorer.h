// Every schedule of a run up to a bound, each run in a process of its own
// (forked from a test that has started no thread), so that every run starts
// from the module as loaded and a run that hangs leaves nothing behind.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testbed/sim/sim_explore.h"

namespace explorer {

// Each run's limit of real time, for the run itself (sim::explore::Begin):
// a run that spins stops there and reports where its threads were. Its
// process is killed, reported or not, kProcessGraceMs later.
const uint64_t kRunLimitMs = 10000;
const uint64_t kProcessGraceMs = 5000;

// What one run found, as its process reported it.
struct RunReport {
    std::vector<sim::explore::Decision> decisions;
    std::vector<std::string> threadNames;
    std::vector<std::string> violations;
    std::map<std::string, uint64_t> longestMs; // per export, on the virtual clock
    std::vector<std::string> trace;            // kept when a violation was found
    // What the run reached, by name: a test that needs some schedule to
    // reach a state, lest it pass without ever seeing it, counts them.
    std::vector<std::string> reached;
    bool followed = true;
};

// The body of one run, in the forked process: runs the schedule and fills
// the report.
typedef std::function<void(const std::vector<int>& schedule, RunReport& report)> RunBody;

struct Result {
    uint64_t schedules = 0;
    uint64_t decisionsMost = 0; // the most choice points one run had
    std::map<std::string, uint64_t> longestMs;
    std::map<std::string, uint64_t> reached; // the schedules that reached each
    // The first schedule that broke an invariant, by name, with its run.
    bool broken = false;
    std::string schedule;
    RunReport failed;
};

// Depth first over the choices of each run: a schedule departs from the
// default order (the thread that ran goes on; when it waits, the first that
// can run) at most `deviations` times. Up to four runs at once.
Result Explore(const RunBody& body, int deviations);

// One schedule, in a process of its own.
RunReport RunOne(const RunBody& body, const std::vector<int>& schedule);

// VOIP1511_EXPLORE_REPLAY=<schedule>: runs that one schedule into *run and
// prints its trace and what it reached; false, running nothing, when unset.
bool Replay(const RunBody& body, RunReport* run);

// "-" for the default order; else each departure as "#<point> <from> at <where> -> <to>".
std::string ScheduleName(const std::vector<int>& schedule, const RunReport& run);
std::string ScheduleText(const std::vector<int>& schedule);
// The first broken schedule of a result: its name, what it broke, the last
// `steps` lines of its run's trace and the line to replay it.
std::string BrokenText(const Result& result, size_t steps);
std::vector<int> ParseSchedule(const std::string& text);

} // namespace explorer
