/*
 * Searches the thread orders of a test body by running it again and again in forked processes.
 * Start forks a child that runs the body and writes its report as text down a pipe; Finish reads
 * the pipe, reaps the child and parses the text back. Explore keeps a stack of schedules, runs
 * them in small batches and derives new schedules from the decisions each run reports, until the
 * stack is empty or a run breaks. The remaining functions turn schedules into text and back, so
 * that a broken one can be named and replayed.
 */
#include "tests/explore/explorer.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace explorer {
namespace {

// One line per item; names and texts last on their line.
std::string Serialise(const RunReport& r)
{
    std::ostringstream out;
    for (const std::string& n : r.threadNames)
        out << "N " << n << "\n";
    for (const sim::explore::Decision& d : r.decisions) {
        // A decision with previous -1, chosen 2, enabled 1 and 2, at "lpLog" becomes "D -1 2 1 2 |
        // lpLog". Parse relies on this order.
        out << "D " << d.previous << " " << d.chosen;
        for (int e : d.enabled)
            out << " " << e;
        out << " | " << d.at << "\n";
    }
    for (const std::string& v : r.violations)
        out << "V " << v << "\n";
    for (const auto& l : r.longestMs)
        out << "L " << l.second << " " << l.first << "\n";
    for (const std::string& t : r.trace)
        out << "T " << t << "\n";
    for (const std::string& m : r.reached)
        out << "R " << m << "\n";
    out << "F " << (r.followed ? 1 : 0) << "\n";
    return out.str();
}

// The inverse of Serialise: a tag letter, a blank, then the value from the third character on.
// Lines with an unknown tag are ignored, and whatever the text lacks keeps its default.
RunReport Parse(const std::string& text)
{
    RunReport r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2)
            continue;
        std::string rest = line.substr(2);
        switch (line[0]) {
        case 'N':
            r.threadNames.push_back(rest);
            break;
        case 'D': {
            sim::explore::Decision d;
            // The numbers hold no bar, so the first " | " ends them, even if the place's own text
            // has another.
            size_t bar = rest.find(" | ");
            std::istringstream numbers(rest.substr(0, bar));
            numbers >> d.previous >> d.chosen;
            int e;
            while (numbers >> e)
                d.enabled.push_back(e);
            d.at = bar == std::string::npos ? "" : rest.substr(bar + 3);
            r.decisions.push_back(d);
            break;
        }
        case 'V':
            r.violations.push_back(rest);
            break;
        case 'L': {
            size_t space = rest.find(' ');
            // Split at the first blank only, since names may hold blanks: "12 Disconnect from a
            // callback" gives 12 for "Disconnect from a callback".
            r.longestMs[rest.substr(space + 1)] = strtoull(rest.c_str(), nullptr, 10);
            break;
        }
        case 'T':
            r.trace.push_back(rest);
            break;
        case 'R':
            r.reached.push_back(rest);
            break;
        case 'F':
            r.followed = rest == "1";
            break;
        }
    }
    return r;
}

// A run started in a process of its own, to be finished by Finish.
struct Started {
    pid_t child = -1;
    // Stays -1 when the pipe or the fork failed; Finish then reports that and waits for no child.
    int fd = -1;
    std::chrono::steady_clock::time_point until;
};

Started Start(const RunBody& body, const std::vector<int>& schedule)
{
    Started started;
    int fds[2];
    if (pipe(fds) != 0)
        return started;
    // Text still in these buffers would be copied into the child by fork, and could be printed
    // twice.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        RunReport report;
        body(schedule, report);
        std::string text = Serialise(report);
        const char* p = text.data();
        size_t left = text.size();
        // A write to a pipe may take only part of the text, so go on from where it stopped.
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= size_t(n);
        }
        close(fds[1]);
        // The run's threads are left where they wait. Straight to the
        // system: a sanitizer's exit (ThreadSanitizer sleeps a second there)
        // is not for this process, whose errors end it at once.
        syscall(SYS_exit_group, 0);
    }
    // Finish sees the end of the report only when no process holds the write end. Closing it here
    // also keeps children forked later from inheriting it.
    close(fds[1]);
    started.child = child;
    started.fd = fds[0];
    // Counted from the fork, not from Finish: 10000 + 5000 ms, so runs of one batch use up their
    // time side by side.
    started.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs + kProcessGraceMs);
    if (child < 0) {
        close(fds[0]);
        started.fd = -1;
    }
    return started;
}

// Reads the run's report until its process closes its end, or kills the
// process once its limit has passed.
RunReport Finish(const Started& started)
{
    RunReport r;
    if (started.fd < 0) {
        r.violations.push_back("the run's process could not be made");
        return r;
    }
    std::string text;
    char buffer[65536];
    bool killed = false;
    for (;;) {
        // Worked out afresh for each read, so a report that trickles in cannot stretch the limit.
        long left =
            long(std::chrono::duration_cast<std::chrono::milliseconds>(started.until - std::chrono::steady_clock::now())
                     .count());
        pollfd p = {started.fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) == 0) {
            killed = true;
            break;
        }
        ssize_t n = read(started.fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(started.fd);
    if (killed)
        kill(started.child, SIGKILL);
    int status = 0;
    // Reaps the child, killed or not, so that a long exploration does not pile up dead processes.
    waitpid(started.child, &status, 0);
    // What a killed run managed to write is parsed too; the violation is added to it afterwards.
    r = Parse(text);
    if (killed)
        r.violations.push_back("the run's process had not reported after " +
                               std::to_string(kRunLimitMs + kProcessGraceMs) +
                               " ms of real time, and was killed (a fault that spins, or a wait outside the explorer)");
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r.violations.push_back("the run's process ended with status " + std::to_string(status));
    return r;
}

// A schedule still to be run. It fixes only the first choices, the run taking the default order
// past them; deviations counts its departures from that order.
struct Pending {
    std::vector<int> schedule;
    int deviations;
};

} // namespace

RunReport RunOne(const RunBody& body, const std::vector<int>& schedule)
{
    return Finish(Start(body, schedule));
}

bool Replay(const RunBody& body, RunReport* run)
{
    const char* schedule = getenv("VOIP1511_EXPLORE_REPLAY");
    if (!schedule)
        return false;
    *run = RunOne(body, ParseSchedule(schedule));
    for (const std::string& t : run->trace)
        printf("  %s\n", t.c_str());
    for (const std::string& m : run->reached)
        printf("  reached: %s\n", m.c_str());
    return true;
}

// The batch size is a quarter of the hardware threads, held between 1 and 4: 8 give 2, 16 or more
// give 4, and an unknown count (0) gives 1.
Result Explore(const RunBody& body, int deviations)
{
    // Several runs at once, each in its own process; every schedule is run
    // once whatever the order, and the first broken one in that order is kept.
    const unsigned side = std::max(1u, std::min(4u, std::thread::hardware_concurrency() / 4));
    Result result;
    // The empty schedule, the default order, is the root from which the others are derived.
    std::vector<Pending> stack{{{}, 0}};
    while (!stack.empty()) {
        std::vector<Pending> batch;
        // A batch takes several schedules off the top before their successors are pushed, so the
        // order of the search, and with it which broken schedule comes first, can vary with the
        // batch size.
        while (!stack.empty() && batch.size() < side) {
            batch.push_back(stack.back());
            stack.pop_back();
        }
        std::vector<Started> started;
        for (const Pending& p : batch)
            started.push_back(Start(body, p.schedule));
        // Finished in the order they were started, whichever ends first. The loop goes through the
        // whole batch even after a broken run, so that each child is reaped.
        for (size_t b = 0; b < batch.size(); ++b) {
            const Pending& p = batch[b];
            RunReport run = Finish(started[b]);
            ++result.schedules;
            result.decisionsMost = std::max<uint64_t>(result.decisionsMost, run.decisions.size());
            for (const auto& l : run.longestMs)
                result.longestMs[l.first] = std::max(result.longestMs[l.first], l.second);
            for (const std::string& m : run.reached)
                ++result.reached[m];
            // Must come before the test below, so that a run that strayed counts as broken and no
            // schedules are derived from its decisions.
            if (!run.followed)
                run.violations.push_back("the run did not follow its schedule: the simulation is not deterministic");
            if (!run.violations.empty() && !result.broken) {
                result.broken = true;
                result.schedule = ScheduleText(p.schedule);
                result.failed = run;
            }
            if (result.broken || p.deviations >= deviations)
                continue;
            // Departures only past the schedule's own choices, so that every
            // schedule is run once.
            for (size_t i = run.decisions.size(); i-- > p.schedule.size();) {
                const sim::explore::Decision& d = run.decisions[i];
                for (size_t k = d.enabled.size(); k-- > 0;) {
                    int c = d.enabled[k];
                    if (c == d.chosen)
                        continue;
                    // The run's own choices up to i, then the other thread: choices 0, 1, 1
                    // departing at i = 1 to thread 2 give 0, 2. The new schedule is i + 1 long, so
                    // its successors can depart only later.
                    std::vector<int> next;
                    for (size_t j = 0; j < i; ++j)
                        next.push_back(run.decisions[j].chosen);
                    next.push_back(c);
                    stack.push_back(Pending{next, p.deviations + 1});
                }
            }
        }
        if (result.broken)
            return result;
    }
    return result;
}

// Thread indexes joined by commas, as "0,2,1"; ParseSchedule reads this form back.
std::string ScheduleText(const std::vector<int>& schedule)
{
    std::string text;
    for (size_t i = 0; i < schedule.size(); ++i)
        text += (i ? "," : "") + std::to_string(schedule[i]);
    return text.empty() ? "-" : text;
}

std::vector<int> ParseSchedule(const std::string& text)
{
    std::vector<int> schedule;
    std::istringstream in(text);
    std::string item;
    // Skipping "-" and empty items makes "-" the empty schedule again.
    while (std::getline(in, item, ','))
        if (!item.empty() && item != "-")
            schedule.push_back(atoi(item.c_str()));
    return schedule;
}

std::string ScheduleName(const std::vector<int>& schedule, const RunReport& run)
{
    auto name = [&run](int t) {
        // An index outside the reported names, such as -1, becomes "-" instead of reading past the
        // vector.
        return t >= 0 && size_t(t) < run.threadNames.size() ? run.threadNames[size_t(t)] : std::string("-");
    };
    std::string text;
    // A run that was killed or died may report fewer decisions than it was given choices; the loop
    // below would index past them.
    if (run.decisions.size() < schedule.size())
        return "the choices " + ScheduleText(schedule) + ", of which the run reported " +
               std::to_string(run.decisions.size());
    for (size_t i = 0; i < schedule.size(); ++i) {
        const sim::explore::Decision& d = run.decisions[i];
        // The default choice as the search has it: the previous thread if it can go on, else the
        // first enabled one. With previous 0 at each point, schedule 0,0,1 yields only "#2 <where>
        // -> <name of thread 1>".
        int byDefault = d.previous >= 0 ? d.previous : d.enabled.front();
        if (schedule[i] == byDefault)
            continue;
        text += (text.empty() ? "" : "; ") + std::string("#") + std::to_string(i) + " " + d.at +
                (d.previous >= 0 ? "" : " (waiting)") + " -> " + name(schedule[i]);
    }
    return text.empty() ? "the default order" : text;
}

std::string BrokenText(const Result& result, size_t steps)
{
    const RunReport& run = result.failed;
    std::string text =
        "schedule " + result.schedule + " (" + ScheduleName(ParseSchedule(result.schedule), run) + ") broke:\n";
    for (const std::string& v : run.violations)
        text += "  " + v + "\n";
    text += "the run's last steps:\n";
    // With 100 lines and 40 steps it starts at 60. The comparison comes first because the sizes
    // are unsigned: 10 - 40 would wrap to a huge index and print nothing.
    for (size_t i = run.trace.size() > steps ? run.trace.size() - steps : 0; i < run.trace.size(); ++i)
        text += "  " + run.trace[i] + "\n";
    return text + "replay: VOIP1511_EXPLORE_REPLAY=" + result.schedule;
}

} // namespace explorer
