// phone-host --check against the real plug-in module on the simulated bus:
// for each layout of the system's HID interfaces, the verdict, the exit
// code, and what the handset really showed and told the host.
#include <gtest/gtest.h>

#include "tests/support/host_run.h"

namespace {

using namespace host_run;

// One run of phone-host: the simulated bus and key presses that go in, and the exit code and
// transcript that must come out.
struct CheckCase {
    const char* name;
    // Interface kinds separated by commas, in the order the system lists them; empty for a bus
    // with nothing on it.
    const char* bus;     // --sim-bus
    const char* presses; // --sim-press words
    // In this table 0 is a working handset, 4 no interface with its IDs, 5 one that is there but
    // cannot be opened, and 6 one that opens but cannot be written to.
    int exitCode;
    std::vector<std::string> inOrder; // in the transcript, in this order
    std::vector<std::string> absent;
};

// Some expected texts end in a line feed to pin the end of the line. "product 6018\n" shows that
// the handset mark does not follow a foreign interface, and "4 released\n" that no further key was
// reported. Where a row has no live test, its heading is listed as absent.
const CheckCase kCases[] = {
    {"NoHandset",
     "",
     "",
     4,
     {"HID interfaces the system lists: 0", "No interface opens with the handset's IDs",
      "log: Error opening Philips VOIP1511: Device not found",
      "verdict: FAILED: no interface with the handset's IDs (0471:2013): is the handset plugged in?"},
     {"Live test", "handset display"}},
    {"HandsetWithKeys",
     "handset",
     "1 4",
     0,
     {"HID interfaces the system lists: 1", "1. vendor 0471 product 2013  <- the handset's IDs",
      "manufacturer \"Philips\", product \"VOIP 1511B/10\"", "opens for reading and writing",
      "The plug-in takes interface 1", "log: Philips VOIP1511 connected", "The plug-in opened the handset.",
      "handset display: \"CHECK\"", "handset ringer: on, ring type 0", "handset ringer: off",
      "Press a key on the handset now", "key 1 pressed", "key 1 released", "key 4 pressed", "key 4 released",
      "handset display: clock ",
      "verdict: OK: the handset works with this plug-in: found, opened and written to; keys as the host got them: "
      "1 pressed, 1 released, 4 pressed, 4 released\n"},
     {"error"}},
    {"HandsetNobodyPresses",
     "handset",
     "",
     0,
     {"handset display: \"CHECK\"", "handset ringer: on",
      "verdict: OK: the handset works with this plug-in: found, opened and written to; no key was pressed in the "
      "5 s\n"},
     {"] key "}},
    {"HandsetIdsButRefusesToOpen",
     "held",
     "",
     5,
     {"1. vendor 0471 product 2013 (from its path)  <- the handset's IDs",
      "cannot be opened for reading and writing: refused by the simulated bus",
      "No interface opens with the handset's IDs", "log: Error opening Philips VOIP1511: Device not found",
      "verdict: FAILED: the handset is there (interface 1) but cannot be opened: refused by the simulated bus; "
      "another program may hold it"},
     {"Live test"}},
    {"OtherInterfacesBeforeTheHandset",
     "other,keyboard,handset",
     "2",
     0,
     {"HID interfaces the system lists: 3", "1. vendor 1D50 product 6018\n",
      "manufacturer \"Other maker\", product \"USB headset buttons\"", "opens for reading and writing",
      "2. vendor 04D9 product 1503 (from its path)\n", "cannot be opened for reading and writing",
      "3. vendor 0471 product 2013  <- the handset's IDs", "The plug-in takes interface 3",
      "The plug-in opened the handset.", "handset display: \"CHECK\"", "key 2 pressed",
      "verdict: OK: the handset works with this plug-in"},
     {}},
    {"OtherInterfacesOnly",
     "keyboard,other",
     "",
     4,
     {"HID interfaces the system lists: 2", "No interface opens with the handset's IDs",
      "verdict: FAILED: no interface with the handset's IDs (0471:2013)"},
     {"<- the handset's IDs", "Live test"}},
    {"HeldInterfaceBeforeAWorkingHandset",
     "held,handset",
     "",
     0,
     {"1. vendor 0471 product 2013 (from its path)  <- the handset's IDs", "cannot be opened",
      "2. vendor 0471 product 2013  <- the handset's IDs", "The plug-in takes interface 2",
      "verdict: OK: the handset works with this plug-in"},
     {}},
    {"OpensButWritingFails",
     "faulty",
     "",
     6,
     {"The plug-in opened the handset.", "log: Philips: UpdateDisplay status/error = 3",
      "log: Philips VOIP1511: error updating, Error calling I/O function",
      "verdict: FAILED: the plug-in opened the handset but writing to it failed"},
     {"verdict: OK"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhoneHostCheck : public testing::TestWithParam<CheckCase> {};

// Builds the command line from the row, runs the host once and checks the exit code, the
// transcript and the place of the verdict.
TEST_P(PhoneHostCheck, GivesTheRightVerdict)
{
    const CheckCase& c = GetParam();
    Invocation invocation;
    invocation.env = kModuleEnv;
    invocation.module = PHONE_MODULE_PATH;
    // The quotes keep the argument in place when the bus is empty, as in NoHandset.
    invocation.options = std::string("--check --virtual-clock --sim-bus '") + c.bus + "'";
    std::string presses = c.presses;
    // Gives each word its own option. For "1 4", at is 0 and the word "1"; the space at 1 moves at
    // to 2, giving "4"; no space is left, so at becomes 3, the size, and the loop ends. An empty
    // string adds nothing. Words must be one space apart, since a second space would yield an
    // empty word.
    for (size_t at = 0; at < presses.size();
         at = presses.find(' ', at) == std::string::npos ? presses.size() : presses.find(' ', at) + 1)
        invocation.options += " --sim-press " + presses.substr(at, presses.find(' ', at) - at);
    HostRun run = RunHost(invocation);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    ExpectInOrder(run.output, c.inOrder);
    for (const std::string& part : c.absent)
        EXPECT_EQ(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    // One verdict, the last line.
    EXPECT_EQ(Count(run.output, "verdict: "), 1) << run.output;
    // The leading line feed means that the verdict has to start a line of its own.
    size_t verdict = run.output.rfind("\nverdict: ");
    // Has to stop the test here: npos + 1 wraps to 0, and the next search would run from the start
    // of the output.
    ASSERT_NE(verdict, std::string::npos) << run.output;
    // Searching from verdict + 1 skips the line feed just matched. The next one must be the
    // output's last character, so nothing may follow the verdict.
    EXPECT_EQ(run.output.find('\n', verdict + 1), run.output.size() - 1) << run.output;
    EXPECT_EQ(run.output.find("CONTRACT"), std::string::npos) << run.output;
}

// The row's name becomes the end of the test's name, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Layouts, PhoneHostCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& c) { return std::string(c.param.name); });

// Three runs share one Invocation, and what a run does not set again carries over from the one
// before.
TEST(PhoneHostCheckOptions, SetupScriptPlugsTheHandsetAndVersionComesFromTheSource)
{
    Invocation invocation;
    invocation.env = kModuleEnv;
    invocation.module = PHONE_MODULE_PATH;
    invocation.options = "--check --virtual-clock --sim-bus ''";
    // The bus starts empty, so the interface that the check counts can only come from this plug
    // command.
    invocation.script = "# the handset comes in before the check\nplug\n";
    HostRun run = RunHost(invocation);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectInOrder(run.output, {"> plug", "handset plugged in", "HID interfaces the system lists: 1", "verdict: OK"});

    // A script that is refused ends with 2, apart from the codes 4 to 6 that carry a failed
    // verdict.
    invocation.script = "connect\n";
    run = RunHost(invocation);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("with --check a script holds only plug and unplug, not 'connect'"), std::string::npos)
        << run.output;

    // The script still says connect, which was refused a moment ago; with --version it plays no
    // part. The whole output is compared, so not one extra line may be printed.
    invocation.options = "--version";
    run = RunHost(invocation);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "phone-host " VOIP1511_VERSION_TEXT "\n");
}

} // namespace
