// The longest time each export took across the schedule explorer's runs of
// the host orders (tests/explore/host_orders.h), on the virtual clock.
#pragma once
#include <stdint.h>

#include <map>
#include <string>

struct ExportTimes {
    uint64_t rows = 0;
    uint64_t schedules = 0;
    std::map<std::string, uint64_t> longestMs; // by export, "from a callback" apart
    std::string broken;                        // the first row whose schedule broke an invariant
};

// Runs every row under every schedule up to the explorer's bound, each run in
// a process of its own; call it before this program starts any thread.
ExportTimes ExploreExportTimes();
