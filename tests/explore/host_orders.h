// The host orders that broke the comm thread's start and stop, as rows of one
// table over the simulated platform, and the invariants of the thread's life,
// checked over every step of a run's trace: Connect never waits; Disconnect on
// a host thread takes at most a tick and the write bound, from a callback no
// time; unless a Connect overlapped it, the handset is closed when it returns
// and no callback or open follows until the next Connect; at most one thread
// holds the handset or calls back at a time; the last call wins; no run hangs;
// the platform saw no misuse. Shared by the tests and the benchmark.
#pragma once
#include <functional>
#include <vector>

#include "testbed/handset/sim_handset.h"
#include "tests/explore/explorer.h"

namespace host_orders {

// Every schedule that departs from the default order at most this often.
// A sanitizer makes each schedule ten times dearer: those builds explore one
// departure less (tests/CMakeLists.txt), the plain build the whole bound.
#ifdef VOIP1511_EXPLORE_DEVIATIONS
const int kDeviations = VOIP1511_EXPLORE_DEVIATIONS;
#else
const int kDeviations = 3;
#endif

typedef std::function<void()> Step;

// A host thread of a row: its steps, one after the other.
struct HostThread {
    const char* name;
    std::vector<Step> steps;
};

// Every row has one shape: its host threads, what its callback does at the
// first "connected" line, and what the handset does, over the handset plugged in.
struct Row {
    const char* name;
    // The cells of docs/architecture.md's state table the row is for, as
    // "state × event" (tests/explore/cells.py holds them to the table).
    std::vector<const char*> cells;
    std::vector<HostThread> threads;
    std::vector<Step> onConnected = {};
    std::function<void(SimHandset& handset)> handset = nullptr;
};

const std::vector<Row>& Rows();

// One run of a row under a schedule, in the run's own process; the trace is
// kept when asked or when an invariant broke.
void RunRow(const Row& row, const std::vector<int>& schedule, explorer::RunReport& report, bool keepTrace);

} // namespace host_orders
