// Runs phone-host as the user does, on scripts, against a fake plug-in, and
// checks its transcript and exit code.
#include <gtest/gtest.h>

#include "tests/support/host_run.h"

namespace {

using namespace host_run;

// The fake plug-in logs a message in this form. The echoed command lacks the SomeFunction part, so
// finding this text proves that the later command was run and reached the plug-in.
const char kStillHere[] = "log: SomeFunction(\"still here\")";

// Many rows plug the handset in first, since otherwise its absence would be reported instead of
// the bad argument, as happens for "press 3". Numbers are checked for sign and size: reg takes -2
// while wait refuses -5, and 99999999999 does not fit 32 bits and is refused, not wrapped.
TEST(PhoneHostSession, BadCommandGivesOneErrorLineAndTheSessionGoesOn)
{
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"frobnicate", "error: unknown command 'frobnicate'"},
        {"wait", "error: usage: wait MS"},
        {"wait soon", "error: wait: 'soon' is not a number"},
        {"wait -5", "error: wait: '-5' is not a number"},
        {"reg", "error: usage: reg N"},
        {"reg 1 2", "error: usage: reg N"},
        {"reg 99999999999", "error: reg: '99999999999' is not a number"},
        {"call", "error: usage: call N"},
        {"call two \"Bob\"", "error: call: 'two' is not a number"},
        {"ring", "error: usage: ring N"},
        {"ring 1x", "error: ring: '1x' is not a number"},
        {"message", "error: usage: message"},
        {"message \"open", "error: unclosed quote"},
        {"settings", "error: usage: settings"},
        {"settings reload", "error: usage: settings load"},
        {"settings save loud", "error: settings save: 'loud' is not a number"},
        {"connect now", "error: connect takes no arguments"},
        {"press", "error: usage: press KEY"},
        {"press 3", "error: press: the handset is not plugged in"},
        {"plug\npress 21", "error: press: bad key '21'"},
        {"plug\nhold 0x1FFFF", "error: hold: bad raw key code '0x1FFFF'"},
        {"unplug", "error: unplug: the handset is not plugged in"},
        {"plug\nplug", "error: plug: the handset is already plugged in"},
        {"plug\npress 1 soon", "error: press: 'soon' is not a time in ms"},
        {"plug\npress 1 0", "error: press: '0' is not a time in ms"},
        {"plug\nhold 1 2", "error: usage: hold KEY"},
        {"plug\nrelease 99", "error: release: bad key '99'"},
        {"plug\nrelease 1 2", "error: usage: release [KEY]"},
        {"plug\nchord 1", "error: usage: chord KEY KEY..."},
        {"plug\nchord 1 13", "error: chord: key 13 has no raw code"},
        {"plug\nchord 1 2 3 4 5 6 7 8 9", "error: usage: chord KEY KEY..."},
        {"plug\nreport", "error: usage: report HEX..."},
        {"plug\nreport 00 1FF", "error: report: '1FF' is not a hex byte"},
        {"plug\nreport 0x", "error: report: '0x' is not a hex byte"},
        {"plug\nshort 4", "error: short: '4' is not a length of 0 to 3 bytes"},
        {"report 00", "error: report: the handset is not plugged in"},
        {"fault read", "error: fault: the handset is not plugged in"},
        {"plug\nfault", "error: usage: fault write N|read|clear"},
        {"plug\nfault write", "error: usage: fault write N | fault read | fault clear"},
        {"plug\nfault write 0", "error: fault write: '0' is not a count of writes"},
        {"plug\nfault write -1", "error: fault write: '-1' is not a count of writes"},
        {"plug\nfault read 2", "error: usage: fault write N | fault read | fault clear"},
        {"plug\nfault sometimes", "error: usage: fault write N | fault read | fault clear"},
        {"display now", "error: display takes no arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HostRun run = RunScript(std::string(c.line) + "\nmessage \"still here\"\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
        // Exactly one, so a plug that failed ahead of the command under test would be noticed.
        EXPECT_EQ(Count(run.output, "error: "), 1) << run.output;
        EXPECT_NE(run.output.find(kStillHere), std::string::npos) << run.output;
    }
}

// Follows arguments through the host's parser to the plug-in. A # inside quotes is text and
// outside them starts a comment, a backslash keeps a quote inside the text, and call without a
// second argument passes an empty string. The connect rows go the other way: the fake plug-in
// reports a key and the host prints it.
TEST(PhoneHostSession, PassesArgumentsAsWritten)
{
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"call 2 \"Alice Smith\"", "log: SetCallState(2, \"Alice Smith\")"},
        {"call 3", "log: SetCallState(3, \"\")"},
        {"call 4 \"say \\\"hi\\\"\"", "log: SetCallState(4, \"say \"hi\"\")"},
        {"message \"a # b\"", "log: SomeFunction(\"a # b\")"},
        {"reg 1 # registered", "log: SetRegistrationState(1)"},
        {"  reg   -2  ", "log: SetRegistrationState(-2)"},
        {"ring 1", "log: Ring(1)"},
        {"show-settings", "log: ShowSettings(null)"},
        {"settings save 5", "log: SavePhoneSettings(ring 5)"},
        // The host keeps one record: what load filled in is what save passes.
        {"settings load\nsettings save", "log: SavePhoneSettings(ring 3)"},
        {"settings load\nsettings show", "settings: ring 3\n"},
        {"describe", "interface description: first 1, second 0"},
        {"describe", "capabilities: word 0x00001234"},
        {"connect", "key 1 pressed"},
        {"connect", "key 1 released"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        HostRun run = RunScript(std::string(c.script) + "\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        EXPECT_EQ(Count(run.output, "error: "), 0) << run.output;
    }
}

TEST(PhoneHostSession, EchoesCommandsReadFromAPipe)
{
    Invocation invocation;
    // The leading blanks are dropped in the transcript, so the comment is expected at the start of
    // its line, while the trailing comment stays with its command.
    invocation.script = "  # a comment\n\nreg 1 # registered\n";
    invocation.viaStdin = true;
    HostRun run = RunHost(invocation);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The comment and the blank line stay in the transcript, not as commands.
    EXPECT_NE(("\n" + run.output).find("\n# a comment\n\n> reg 1 # registered\n"), std::string::npos) << run.output;
    EXPECT_EQ(Count("\n" + run.output, "\n> "), 1) << run.output;
    EXPECT_NE(run.output.find("log: SetRegistrationState(1)"), std::string::npos) << run.output;
}

TEST(PhoneHostSession, EndOfSessionDisconnectsOnlyWhenConnected)
{
    struct Case {
        const char* script;
        int disconnects;
    } cases[] = {
        {"connect\n", 1},
        {"connect\nquit\nmessage \"never\"\n", 1},
        {"connect\ndisconnect\n", 1},
        {"reg 1\n", 0},
    };
    // A session still connected at its end, by quit or by the last line, is disconnected once by
    // the host. After an explicit disconnect there must be no second one, and a session that never
    // connected gets none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        HostRun run = RunScript(c.script);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(Count(run.output, "log: Disconnect()"), c.disconnects) << run.output;
        // The parenthesis ties this to the plug-in's log line; an echo of the command would end at
        // the quote and not match.
        EXPECT_EQ(run.output.find("never\")"), std::string::npos) << run.output;
    }
}

// The mode picks how the fake plug-in misbehaves once connected. A broken contract is noted and
// the session goes on, so the later message still arrives, and the exit code turns to 1 at the
// end.
TEST(PhoneHostContract, CallbacksBreakingTheContractSetExitCodeOne)
{
    struct Case {
        const char* mode;
        int exitCode;
        const char* contract; // null: none may appear
    } cases[] = {
        {"good", 0, nullptr},
        {"wrong-cookie-log", 1, "CONTRACT: log callback with cookie"},
        {"wrong-cookie-key", 1, "CONTRACT: key callback with cookie"},
        {"key-25", 1, "CONTRACT: key number 25 outside 0..20"},
        {"key-negative", 1, "CONTRACT: key number -1 outside 0..20"},
        {"state-2", 1, "CONTRACT: key state 2 is neither"},
        {"null-line", 1, "CONTRACT: log callback with a null line"},
        {"connect-callback", 1, "CONTRACT: the connect callback was called"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HostRun run = RunScript("connect\nmessage \"still here\"\n", std::string("PHONE_FAKE_CONNECT=") + c.mode);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.contract) {
            EXPECT_NE(run.output.find(c.contract), std::string::npos) << run.output;
            // One violation gives one line: the host must neither repeat it nor let the bad value
            // set off a second complaint.
            EXPECT_EQ(Count(run.output, "CONTRACT: "), 1) << run.output;
        } else {
            EXPECT_EQ(run.output.find("CONTRACT"), std::string::npos) << run.output;
        }
        EXPECT_NE(run.output.find(kStillHere), std::string::npos) << run.output;
    }
}

TEST(PhoneHostContract, DisconnectPastFiveSecondsEndsWithExitCodeThree)
{
    struct Case {
        const char* options;
        const char* script;
        // Tells the two clocks apart. The slow Disconnect takes 7 s: on the real clock 6900 ms is
        // below that, so the host must have ended the run without waiting for the return. On the
        // virtual clock 3000 ms is below even the 5 s limit, so the time cannot have been slept
        // through.
        double maxRealMs;
    } cases[] = {
        // Real clock: the watchdog ends the run while Disconnect still sleeps.
        {"", "connect\ndisconnect\nmessage \"never\"\n", 6900},
        // Virtual clock: the 7 s pass at once; the late return is caught after it.
        {"--virtual-clock", "connect\ndisconnect\n", 3000},
        // The same limit holds for the Disconnect at the end of the script.
        {"--virtual-clock", "connect\n", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " / " + c.script);
        Invocation invocation;
        invocation.script = c.script;
        invocation.env = "PHONE_FAKE_DISCONNECT=slow";
        invocation.options = c.options;
        HostRun run = RunHost(invocation);
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find("CONTRACT: Disconnect did not return within 5000 ms"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("never\")"), std::string::npos) << run.output;
        EXPECT_LT(run.realMs, c.maxRealMs);
    }
}

TEST(PhoneHostLoad, ModuleThatCannotServeEndsWithExitCodeTwo)
{
    struct Case {
        const char* name;
        std::string options;
        std::string module;
        // Part of the one line printed. Where it ends in a newline, the list or path must end
        // there too: for the first row nothing but Ring may be listed as lacking.
        const char* message;
    } cases[] = {
        {"missing export", "", FAKE_PLUGIN_WITHOUT_RING_PATH, "lacks the export(s) Ring\n"},
        {"no exports at all", "", SIM_LIBRARY_PATH,
         "lacks the export(s) SetCallbacks, GetPhoneInterfaceDescription, GetPhoneCapabilities, GetPhoneSettings, "
         "SavePhoneSettings, ShowSettings, Connect, Disconnect, SetRegistrationState, SetCallState, Ring, "
         "SomeFunction\n"},
        {"no such file", "", "/nonexistent/voip1511.so", "phone-host: cannot load /nonexistent/voip1511.so: "},
        {"not a module", "", PHONE_HOST_SCRIPT_NOT_MODULE, "phone-host: cannot load "},
        {"no script", "--script /nonexistent/s.txt", FAKE_PLUGIN_PATH, "cannot read script /nonexistent/s.txt"},
        {"a folder for a script", "--script /", FAKE_PLUGIN_PATH, "cannot read script /\n"},
    };
    // The folder has its own row because on Linux opening one for reading can succeed and only the
    // read then fails; the host has to notice that as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Paths are quoted for the shell, while the options stay bare because one string holds
        // both the flag and its value. The 2>&1 brings error output into the pipe, which popen
        // would otherwise leave out.
        std::string command = Quoted(PHONE_HOST_PATH) + " " + c.options + " " + Quoted(c.module) + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[1024];
        size_t n;
        // Reads to the end of the output before pclose. Closing the pipe early could end the host
        // by SIGPIPE, and the status would no longer carry its exit code.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        int status = pclose(pipe);
        // After death by a signal there is no exit code to read, so the test stops here.
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(Count(output, "\n"), 1) << output; // one line
    }
}

TEST(PhoneHostClock, WaitTakesVirtualTimeOnlyUnderTheVirtualClock)
{
    struct Case {
        const char* options;
        unsigned waitMs;
        // For the virtual clock 5000 ms is far below the wait of 60000 ms, which shows that the
        // time was not slept through. For the real wait of 300 ms it is only a loose upper limit.
        double maxRealMs;
    } cases[] = {
        {"--virtual-clock", 60000, 5000},
        {"", 300, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Invocation invocation;
        invocation.script = "wait " + std::to_string(c.waitMs) + "\nmessage \"late\"\n";
        invocation.options = c.options;
        HostRun run = RunHost(invocation);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        double stamp = StampOf(run.output, "log: SomeFunction(\"late\")");
        // The stamp counts session time on either clock: after a wait of 60000 ms the message must
        // be stamped from 60000 to just under 61000.
        EXPECT_GE(stamp, c.waitMs) << run.output;
        EXPECT_LT(stamp, c.waitMs + 1000.0) << run.output;
        EXPECT_LT(run.realMs, c.maxRealMs);
        // Empty options mean the real clock, and only there must real time cover the wait.
        if (c.options[0] == '\0') {
            EXPECT_GE(run.realMs, c.waitMs);
        }
    }
}

} // namespace
