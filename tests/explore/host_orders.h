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
const int kDeviations = 3;

struct Row {
    const char* name;
    // Spawns the row's host threads and sets its handlers; the handset is plugged in.
    std::function<void(SimHandset& handset)> setUp;
};

const std::vector<Row>& Rows();

// One run of a row under a schedule, in the run's own process; the trace is
// kept when asked or when an invariant broke.
void RunRow(const Row& row, const std::vector<int>& schedule, explorer::RunReport& report, bool keepTrace);

} // namespace host_orders
