// The demo that `./run demo` plays, run on the virtual clock against the real
// plug-in module, and its transcript read as a person would read it.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/host_run.h"

namespace {

using namespace host_run;

// Plays the demo script once for the whole suite and lets each test check another part of that
// single transcript. SetUpTestSuite runs the host to its end before the first test and keeps the
// result behind the static run pointer. The tests only read it, through Out() or the exit code, so
// they may run alone or in any order. ExpectInOrder checks sequences, split into several chains
// where events may swap, and Count pins how often something happens.
class PhoneHostDemo : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Invocation invocation;
        invocation.scriptFile = DEMO_SCRIPT_PATH;
        invocation.env = kModuleEnv;
        invocation.options = "--virtual-clock";
        invocation.module = PHONE_MODULE_PATH;
        // Owned by the suite: the pointer is valid only from here until TearDownTestSuite deletes
        // it.
        run = new HostRun(RunHost(invocation));
    }
    static void TearDownTestSuite()
    {
        delete run;
        run = nullptr;
    }
    // Dereferences run unchecked, so only this suite's tests may call it.
    static const std::string& Out() { return run->output; }
    static HostRun* run;
};

HostRun* PhoneHostDemo::run = nullptr;

TEST_F(PhoneHostDemo, RunsCleanly)
{
    EXPECT_EQ(run->exitCode, 0) << Out();
    EXPECT_EQ(Out().find("CONTRACT"), std::string::npos) << Out();
    // A refused command leaves the exit code at 0, so the text has to be searched too. The colon
    // matters: the replug makes the plug-in log "VOIP1511: error ", which is expected and does not
    // match.
    EXPECT_EQ(Out().find("error: "), std::string::npos) << Out();
    // No terminal, so no status line and no cursor movements.
    EXPECT_EQ(Out().find('\033'), std::string::npos) << Out();
    // Searching backwards from position 0 can match only at the very start, so this line must open
    // the transcript.
    EXPECT_EQ(Out().rfind("[    0.0] log: Phone DLL for Philips VOIP 1511B/10 loaded\n", 0), 0u) << Out();
    // On the real clock the demo takes as long as its virtual time.
    double end = StampOf(Out(), "Disconnect -> 0");
    EXPECT_GT(end, 0) << Out();
    EXPECT_LT(end, 30000) << Out();
}

TEST_F(PhoneHostDemo, FindsTheHandsetOnlyOnceItIsPluggedIn)
{
    ExpectInOrder(Out(), {"> connect", "log: Error opening Philips VOIP1511: Device not found",
                          "handset plugged in (interface 1)", "log: Philips VOIP1511 connected"});
    // Idle, the display shows the time.
    std::smatch clock;
    // The match keeps iterators into the searched string. That works because Out() returns a
    // reference to the string run owns, not a temporary.
    ASSERT_TRUE(std::regex_search(Out(), clock, std::regex("handset display: clock (\\d\\d):(\\d\\d):(\\d\\d)\n")))
        << Out();
    // regex_search finds the first match, so no clock reading may come before the connection.
    EXPECT_GT(clock.position(0), Out().find("log: Philips VOIP1511 connected")) << Out();
    EXPECT_LT(std::stoi(clock[1]), 24);
    EXPECT_LT(std::stoi(clock[2]), 60);
    EXPECT_LT(std::stoi(clock[3]), 60);
}

TEST_F(PhoneHostDemo, ShowsAliceWhileTheRingerRingsWithTypeZero)
{
    // The host's two calls come at once; the plug-in may serve them in either order.
    ExpectInOrder(Out(), {"> call 1 \"Alice\"", "handset display: \"ALICE\"", "> display",
                          "display \"ALICE\", ringing indicator on, ringer on, ring type 0\n", "> press 1"});
    // The ringer has its own chain, since a single chain would fix its order against the display
    // text.
    ExpectInOrder(Out(), {"> call 1 \"Alice\"", "log: Philips 1511: UpdateRing: state = 1, type = 0",
                          "handset ringer: on, ring type 0\n", "> display"});
    ExpectInOrder(Out(), {"> call 1 \"Alice\"", "handset ringing indicator: on\n", "> display"});
}

TEST_F(PhoneHostDemo, TheAnsweringKeyArrivesAsKeyOnePressedThenReleased)
{
    ExpectInOrder(Out(),
                  {"> press 1", "handset key 0x0100 pressed", "key 1 pressed\n", "key 1 released\n", "> call 2"});
    // The bracket that closes the time stamp keeps "handset key 0x0100" out of the count, leaving
    // one press and one release.
    EXPECT_EQ(Count(Out(), "] key "), 2) << Out();
}

TEST_F(PhoneHostDemo, TheCallTextShowsAndTheRingerStopsAfterTheHangUp)
{
    // The time shown is not known in advance, so the display line is matched in two pieces around
    // it.
    ExpectInOrder(Out(), {"> call 2 \"Alice 0:01\"", "handset display: \"ALICE 0:01\"", "> call 0 \"\"",
                          "handset display: clock ", "> ring 0", "log: Philips 1511: UpdateRing: state = 0, type = 0",
                          "handset ringer: off\n", "> display", "display clock ",
                          ", ringing indicator off, ringer off, ring type 0\n", "> unplug"});
    ExpectInOrder(Out(), {"> ring 0", "handset ringing indicator: off\n", "> display"});
    // Both counts cover the later replug as well: reconnecting must not report the ringer off a
    // second time.
    EXPECT_EQ(Count(Out(), "handset ringer: on"), 1) << Out();
    EXPECT_EQ(Count(Out(), "handset ringer: off"), 1) << Out();
}

TEST_F(PhoneHostDemo, ReconnectsOnTheOpenScheduleAfterAReplug)
{
    std::vector<size_t> at =
        FindInOrder(Out(), {"handset unplugged", "log: Philips VOIP1511: error ",
                            "log: Error opening Philips VOIP1511: Device not found", "handset plugged in (interface 2)",
                            "log: Philips VOIP1511 connected", "> disconnect"});
    // Checked before the positions are used, because npos is no place to read a stamp from.
    for (size_t i = 0; i < at.size(); ++i)
        ASSERT_NE(at[i], std::string::npos) << "step " << i << "\n" << Out();
    EXPECT_EQ(Count(Out(), "log: Philips VOIP1511 connected"), 2) << Out();
    // One look every 100 ticks of 50 ms while the handset is away.
    double missed = StampAt(Out(), at[2]);
    double found = StampAt(Out(), at[4]);
    // 100 ticks of 50 ms make 5000 ms, and the upper bound allows 300 ms more. This holds only
    // while the replug comes before the next look; a second miss would bring the gap to about
    // 10000 ms.
    EXPECT_GE(found - missed, 5000) << Out();
    EXPECT_LT(found - missed, 5300) << Out();
    // The display comes back with it.
    EXPECT_NE(Out().find("handset display: clock ", at[4]), std::string::npos) << Out();
    ExpectInOrder(Out(), {"> disconnect", "Disconnect -> 0"});
}

TEST_F(PhoneHostDemo, KeepsTheScriptsCommentsForTheReader)
{
    ExpectInOrder(Out(), {"# No handset plugged in yet", "> connect", "# A call from Alice", "> call 1 \"Alice\"",
                          "# Pulled out", "> unplug"});
}

} // namespace
