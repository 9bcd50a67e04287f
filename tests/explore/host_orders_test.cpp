// The host orders that broke the comm thread's start and stop, as rows of one
// table over the simulated platform's model of Windows (CreateThread returns
// before the thread runs, a thread's first step and exit need the loader
// lock, a thread ended from outside never runs its end, identities are
// reused), each run under every schedule of its threads up to the bound, with
// the invariants of the thread's life checked over every step of each run.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <ostream>

#include "tests/explore/host_orders.h"

namespace host_orders {
// A row shows as its name in the test list.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}
} // namespace host_orders

namespace {

using host_orders::Row;
using host_orders::RunRow;

// A row runs for minutes by nature (each of its runs has its own limit,
// explorer::kRunLimitMs): the limit of each test (tests/support/test_main.cpp)
// is 900 s here, unless the caller set another. Before main reads it.
const bool kRowLimitSet = setenv("VOIP1511_TEST_LIMIT_S", "900", 0) == 0;

// The schedules of every row this program ran.
uint64_t schedulesInAll = 0;
int rowsRun = 0;

class HostOrders : public testing::TestWithParam<Row> {
public:
    static void TearDownTestSuite()
    {
        printf("[ explore  ] %d rows: %llu schedules in all (departures from the default order <= %d)\n", rowsRun,
               (unsigned long long)schedulesInAll, host_orders::kDeviations);
    }
};

TEST_P(HostOrders, EverySchedule)
{
    const Row& row = GetParam();
    explorer::RunReport run;
    if (explorer::Replay([&row](const std::vector<int>& s, explorer::RunReport& r) { RunRow(row, s, r, true); },
                         &run)) {
        for (const std::string& v : run.violations)
            ADD_FAILURE() << v;
        return;
    }
    explorer::Result result =
        explorer::Explore([&row](const std::vector<int>& s, explorer::RunReport& r) { RunRow(row, s, r, false); },
                          host_orders::kDeviations);
    schedulesInAll += result.schedules;
    ++rowsRun;
    std::string longest;
    for (const auto& l : result.longestMs)
        longest += ", " + l.first + " " + std::to_string(l.second) + " ms";
    printf("[ explore  ] %s: %llu schedules (departures from the default order <= %d, up to %llu choice points "
           "a run)%s\n",
           row.name, (unsigned long long)result.schedules, host_orders::kDeviations,
           (unsigned long long)result.decisionsMost, longest.c_str());
    if (result.broken)
        ADD_FAILURE() << row.name << ": " << explorer::BrokenText(result, 60);
}

INSTANTIATE_TEST_SUITE_P(Table, HostOrders, testing::ValuesIn(host_orders::Rows()),
                         [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace
