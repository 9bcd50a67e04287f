// The harness's simulated handset driven against the real plug-in module on
// the virtual clock: keys, raw and short reports, faults, and the lines that
// report what the handset shows.
#include <gtest/gtest.h>

#include "tests/support/host_run.h"

namespace {

using namespace host_run;

// Plugged in, connected, and the first display update done.
const std::string kConnected = "plug\nconnect\nwait 5300\n";

struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> inOrder;
    // Searched for in the whole output, with the kConnected part and the echoed commands included,
    // so a text given here must not occur in the setup either.
    std::vector<std::string> absent;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run = RunOnModule(kConnected + c.script);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // A refused command leaves the exit code at 0 and shows only as a line with "error: ", so
        // both checks are needed. The colon and space keep plug-in lines such as "error updating"
        // from matching.
        EXPECT_EQ(run.output.find("error: "), std::string::npos) << run.output;
        ExpectInOrder(run.output, c.inOrder);
        for (const std::string& part : c.absent)
            EXPECT_EQ(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    }
}

// The 16-bit key code travels in the second and third byte of a four-byte report, high byte first:
// key 4 is 0x0200 and arrives as 00 02 00 00, and with 0x0001 added it is 00 02 01 00. Codes of
// keys held together are OR-ed, so keys 4 and 5 make 0x0200 | 0x2000 = 0x2200, which the plug-in
// tells as key 17.
TEST(PhoneHostHandset, KeysArriveAsTheHandsetWouldSendThem)
{
    RunCases({
        {"by key number",
         "press 4\nwait 400\n",
         {"handset key 0x0200 pressed for 150 ms", "key 4 pressed", "key 4 released"},
         {}},
        {"by raw code",
         "press 0x2000\nwait 400\n",
         {"handset key 0x2000 pressed", "key 5 pressed", "key 5 released"},
         {}},
        {"a key number the table maps to two bits",
         "press 17\nwait 400\n",
         {"handset key 0x2200 pressed", "key 17 pressed", "key 17 released"},
         {}},
        {"a raw code without a key",
         "press 0x0003\nwait 400\n",
         {"handset key 0x0003 pressed", "log: Unhandled raw key code 0x0003", "log: Unhandled raw key code 0x0003"},
         {"] key "}},
        {"chord: one report with both codes",
         "chord 4 5\nwait 400\n",
         {"handset keys 0x2200 pressed for 150 ms", "REPORT_IN received: 00 22 00 00", "key 17 pressed",
          "key 17 released"},
         {"key 4 ", "key 5 "}},
        {"a second key held on top of the first",
         "hold 4\nwait 300\nhold 5\nwait 300\nrelease\nwait 300\n",
         {"keys down 0x0200", "key 4 pressed", "keys down 0x2200", "rejecting/ignoring code 0x0200", "key 17 pressed",
          "handset keys released", "key 17 released"},
         {}},
        // The handset reports changes only.
        {"a key held twice",
         "hold 4\nhold 4\nwait 300\nrelease\nwait 300\nrelease\nwait 300\n",
         {"handset key 0x0200 held", "handset key 0x0200 is down already; nothing sent", "key 4 pressed",
          "handset keys released", "key 4 released", "handset: no key is down; nothing sent"},
         {"ignoring repeated code"}},
        {"release of a key not down",
         "release 4\nwait 300\n",
         {"handset key 0x0200 is not down; nothing sent"},
         {"REPORT_IN"}},
        {"release of one key of two",
         "hold 4\nhold 0x0001\nrelease 4\nwait 300\nrelease\nwait 300\n",
         {"keys down 0x0201", "handset key 0x0200 released, keys down 0x0001", "handset keys released"},
         {}},
        {"a press while a key is held goes back to the held key",
         "hold 4\nwait 300\npress 0x0001\nwait 400\nrelease\nwait 300\n",
         {"key 4 pressed", "REPORT_IN received: 00 02 01 00", "REPORT_IN received: 00 02 00 00",
          "handset keys released", "REPORT_IN received: 00 00 00 00"},
         {}},
    });
}

TEST(PhoneHostHandset, PressHoldsForTheTimeGiven)
{
    for (unsigned ms : {150u, 1000u, 2500u}) {
        SCOPED_TRACE(ms);
        HostRun run =
            RunOnModule(kConnected + "press 1 " + std::to_string(ms) + "\nwait " + std::to_string(ms + 500) + "\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        double down = StampOf(run.output, "handset key 0x0100 pressed for " + std::to_string(ms) + " ms");
        double up = StampOf(run.output, "REPORT_IN received: 00 00 00 00");
        // Stops at a negative press stamp, which would make the difference meaningless. The
        // release stamp needs no such check: a negative one gives a negative difference, and that
        // fails the lower bound.
        ASSERT_GE(down, 0) << run.output;
        // The release report is read within one read of 100 ms and a tick.
        EXPECT_GE(up - down, ms) << run.output;
        // A press of 1000 ms must show a difference of at least 1000 and below 1160.
        EXPECT_LT(up - down, ms + 160) << run.output;
        ExpectInOrder(run.output, {"key 1 pressed", "key 1 released"});
    }
}

// Both handsets send their reports in order: one sent while a press is down
// would wait behind its release, and the release would let go of it.
TEST(PhoneHostHandset, KeyCommandsWaitUntilAPressIsLetGo)
{
    // Takes in both forms of release, and raw reports that name no key, since the refusal depends
    // on the pending press and not on the key asked for.
    for (const char* command :
         {"hold 2", "press 2", "chord 2 3", "release", "release 1", "report 00 10 00 00", "short"}) {
        SCOPED_TRACE(command);
        HostRun run = RunOnModule(kConnected + "press 1 1000\nwait 200\n" + command + "\nwait 1000\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The refusal starts with the command word alone: "release 1" is cut to "release". For
        // "short" find returns npos, and substr then keeps the whole word.
        std::string name = std::string(command).substr(0, std::string(command).find(' '));
        // The press has run for 200 of its 1000 ms, which leaves 800. The virtual clock makes that
        // figure exact enough to compare as text.
        ExpectInOrder(run.output, {"handset key 0x0100 pressed for 1000 ms",
                                   "error: " + name +
                                       ": key 0x0100 is pressed for 800 ms more; "
                                       "wait until it is let go",
                                   "key 1 released"});
        // One report for the press and one for its release. A third would mean that the refused
        // command had sent something after all; a short report would count too, since the
        // plug-in's complaint about it also starts with REPORT_IN.
        EXPECT_EQ(Count(run.output, "REPORT_IN"), 2) << run.output;
    }
    // Then the next goes out at once.
    const std::pair<const char*, std::string> afterwards[] = {
        {"let go", "press 1 1000\nwait 1000\n"},
        {"gone with the handset", "press 1 1000\nwait 200\nunplug\nwait 300\nplug\nwait 5500\n"},
    };
    // The first row holds key 2 just when the 1000 ms are over, the edge at which the refusal must
    // already have ended. The second unplugs 800 ms early and gives the plug-in 5500 ms to open
    // the handset again before the hold.
    for (const auto& c : afterwards) {
        SCOPED_TRACE(c.first);
        HostRun run = RunOnModule(kConnected + c.second + "hold 2\nwait 300\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("error: "), std::string::npos) << run.output;
        double held = StampOf(run.output, "handset key 0x1000 held");
        double told = StampOf(run.output, "key 2 pressed");
        ASSERT_GE(held, 0) << run.output;
        // A held key is told at the first read that times out after it.
        EXPECT_LT(told - held, 300) << run.output;
    }
}

TEST(PhoneHostHandset, RawAndShortReportsReachThePlugInAsSent)
{
    // The first row needs its second report to let go of key 4, because a raw report has no timed
    // release. An empty report must still be logged, with 0 bytes, and not pass for a read that
    // timed out.
    RunCases({
        {"a key report by hand",
         "report 00 02 00 00\nwait 300\nreport 00 00 00 00\nwait 300\n",
         {"handset input report sent: 4 data bytes, 00 02 00 00", "REPORT_IN received: 00 02 00 00", "key 4 pressed",
          "handset input report sent: 4 data bytes, 00 00 00 00", "key 4 released"},
         {}},
        {"0x before a byte", "report 0x00 0x20 0x00 0x00\nwait 300\n", {"REPORT_IN received: 00 20 00 00"}, {}},
        {"short",
         "short\nwait 300\n",
         {"handset input report sent: 2 data bytes, 00 00", "REPORT_IN unexpected length (2 bytes)"},
         {}},
        {"short of nothing",
         "short 0\nwait 300\n",
         {"handset input report sent: 0 data bytes", "REPORT_IN unexpected length (0 bytes)"},
         {}},
        {"one byte",
         "report 01\nwait 300\n",
         {"handset input report sent: 1 data byte, 01", "REPORT_IN unexpected length (1 bytes)"},
         {}},
        {"three bytes", "report 01 02 03\nwait 300\n", {"REPORT_IN unexpected length (3 bytes)"}, {}},
        // The plug-in reads four bytes; the rest of a longer report is cut off.
        {"longer than four", "report 00 01 00 00 07 07\nwait 300\n", {"REPORT_IN received: 00 01 00 00"}, {}},
    });
}

// Where a fault strikes, the plug-in closes the handset and opens it again about 5 s later. The
// waits follow that path: 500 ms for the failure, 5500 ms for the next opening, then something
// that shows the handset working.
TEST(PhoneHostHandset, FaultsBreakTheConnectionOnceAndItComesBack)
{
    // In the second row the fault must be set after the plug, since unplugging drops a write
    // fault, and before the wait in which the plug-in opens the handset. Its first 5500 ms cover
    // the opening that fails, the second the one that lasts. The read row forbids "error updating"
    // to tell a failed read from a failed write.
    RunCases({
        {"a failed write",
         "fault write 3\nwait 500\nwait 5500\ncall 1 \"Bob\"\nwait 500\n",
         {"fault set: output write 3 from now fails, once", "log: Philips: UpdateDisplay status/error = 3",
          "log: Philips VOIP1511: error updating, Error calling I/O function",
          "fault spent: the plug-in closed the handset; writes work again", "log: Philips VOIP1511 connected",
          "> call 1 \"Bob\"", "handset display: \"BOB\""},
         {}},
        {"a write fault set before the handset is open",
         "unplug\nwait 300\nplug\nfault write 1\nwait 5500\nwait 5500\nwait 2000\n",
         // The first write after the open is the ring record.
         {"fault set: output write 1", "log: Philips VOIP1511 connected",
          "log: Philips 1511: UpdateRing: state = 0, type = 0", "log: Philips VOIP1511: error updating", "fault spent",
          "log: Philips VOIP1511 connected", "handset display: clock "},
         {}},
        {"a failed read",
         "fault read\nwait 500\nwait 5500\npress 1\nwait 400\n",
         {"fault set: the next input read fails, once", "log: Philips VOIP1511: error reading report",
          "log: Philips VOIP1511 connected", "key 1 pressed", "key 1 released"},
         {"error updating"}},
        {"a cleared write fault",
         "fault write 5\nfault clear\nwait 3000\n",
         {"fault cleared: writes work"},
         {"error updating"}},
        {"a write fault goes with the handset",
         "fault write 40\nunplug\n",
         {"handset unplugged (its write fault goes with it)"},
         {}},
    });
}

TEST(PhoneHostHandset, ReportsWhatTheDisplayAndRingerShowWithoutBeingAsked)
{
    HostRun run =
        RunOnModule(kConnected + "call 1 \"Carol\"\nring 1\nwait 1000\nring 0\nwait 1000\ncall 0\nwait 500\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The ring step and the display step take their own ticks: each in its window.
    ExpectInOrder(run.output, {"> call 1", "handset display: \"CAROL\"", "> ring 0"});
    // Searched for separately, since one list would demand an order between display and ringer
    // that depends on their ticks.
    ExpectInOrder(run.output, {"> call 1", "handset ringing indicator: on", "> ring 0"});
    ExpectInOrder(run.output, {"> call 1", "handset ringer: on, ring type 0", "> ring 0"});
    ExpectInOrder(run.output, {"> ring 0", "handset ringer: off", "> call 0"});
    ExpectInOrder(run.output, {"> ring 0", "handset ringing indicator: off", "> call 0"});
    ExpectInOrder(run.output, {"> call 0", "handset display: clock "});
    // Catches extra lines that ExpectInOrder passes over, such as a repeated one. The bracket that
    // closes the time stamp keeps other mentions of the handset out of the count.
    EXPECT_EQ(Count(run.output, "] handset "), 8) << run.output; // the plug, the clock and the six above
}

TEST(PhoneHostHandset, ReportsTheDisplayAsAPersonWouldReadIt)
{
    // A hex escape in a C++ string takes in as many hex digits as follow it; here the space and
    // the exclamation mark end the two escapes. In the ringing row the absent texts hold for the
    // whole run, so the unplug itself must not report the ringer going off. The last row has no
    // wait after the hold: the keys down are the handset's own state, whether or not the plug-in
    // has read them yet.
    RunCases({
        // Upper case, and bytes a terminal cannot show escaped, as the display gets them.
        {"text as the handset gets it",
         "call 2 \"caf\xE9 \x01!\"\nwait 500\n",
         {"handset display: \"CAF\\xE9 \\x01!\""},
         {}},
        {"a replug starts from a blank display",
         "unplug\nwait 300\nplug\nwait 5500\n",
         {"handset unplugged", "handset plugged in (interface 2)", "log: Philips VOIP1511 connected",
          "handset display: clock "},
         {}},
        // What it showed before the unplug is not what it is compared with.
        {"a replug while ringing starts from a quiet handset",
         "call 1 \"Dan\"\nring 1\nwait 1000\nunplug\nwait 300\nplug\nwait 5500\n",
         {"handset ringer: on", "handset unplugged", "handset plugged in (interface 2)",
          "log: Philips VOIP1511 connected", "handset ringer: on", "handset display: \"DAN\""},
         {"handset ringer: off", "handset ringing indicator: off"}},
        {"display on request",
         "hold 4\ndisplay\n",
         {"handset plugged in, display clock ", ", ringing indicator off, ringer off, ring type 0, keys down 0x0200\n"},
         {}},
    });
}

TEST(PhoneHostHandset, TheClockTicksWithoutALineForEverySecond)
{
    // The real clock: the local time moves on with it.
    HostRun run = RunOnModule("plug\nconnect\nwait 1500\ndisplay\nwait 2100\ndisplay\n", true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "handset display: clock "), 1) << run.output;
    const std::string shown = "handset plugged in, display clock ";
    size_t first = run.output.find(shown);
    size_t second = run.output.find(shown, first + 1);
    // Covers a missing first match too: first would be npos, npos + 1 wraps to 0, and the second
    // search would start over and also find nothing.
    ASSERT_NE(second, std::string::npos) << run.output;
    // Compares the eight characters after the prefix. The two displays are 2100 ms apart, so a
    // time shown to the second has moved on.
    EXPECT_NE(run.output.substr(first + shown.size(), 8), run.output.substr(second + shown.size(), 8)) << run.output;
}

} // namespace
