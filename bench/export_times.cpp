/*
 * Runs the explorer on each row and merges the results: counts add up, each export keeps its
 * longest time, and only the first broken row is named.
 */
#include "bench/export_times.h"

#include <algorithm>

#include "tests/explore/host_orders.h"

ExportTimes ExploreExportTimes()
{
    ExportTimes times;
    for (const host_orders::Row& row : host_orders::Rows()) {
        explorer::Result result = explorer::Explore(
            [&row](const std::vector<int>& s, explorer::RunReport& r) { host_orders::RunRow(row, s, r, false); },
            host_orders::kDeviations);
        ++times.rows;
        times.schedules += result.schedules;
        // A new export starts at zero here, so its first time wins.
        for (const auto& l : result.longestMs)
            times.longestMs[l.first] = std::max(times.longestMs[l.first], l.second);
        if (result.broken && times.broken.empty())
            times.broken = row.name;
    }
    return times;
}
