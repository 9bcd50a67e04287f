// The USB handset emulator's edges (test equipment): its command port answers
// a malformed command with an error and leaves the handset as it was, reset
// brings it back to a fresh start, its handset state crosses the port
// unchanged, and its command line refuses what it cannot use with an exit
// code and a reason instead of a crash.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <string>

#include "testbed/handset/handset_state.h"
#include "testbed/usb/usb_commands.h"
#include "testbed/usb/usb_handset.h"
#include "tests/support/host_run.h"

namespace {

// The handset with no usb-redir behind it: commands that need none work.
struct Unattached {
    UsbHandset handset;
    Unattached() { handset.SetLog(nullptr); }
    // The line goes in without a line feed, and the answer comes back with one, as "ok\n".
    std::string Ask(const std::string& line) { return AnswerCommand(handset, line); }
    // Everything a command can change that the port shows.
    std::string Seen() { return Ask("state") + Ask("wire") + Ask("events 0") + Ask("outputs 0"); }
};

// Each line gets an emulator of its own, so the outcome for one cannot depend on what an earlier
// one left behind.
TEST(UsbEmulatorCommands, AnswersMalformedCommandsWithAnErrorAndChangesNothing)
{
    // Several entries sit just past a limit or a form that the tests below accept: "hold 60001" is
    // one over "hold 60000", "input 123" has an odd number of digits, and "key 10000" has one
    // digit more than "key 0100".
    const char* const kMalformed[] = {
        "",
        "frobnicate",
        "fault stall x y", // the old word, and no numbers
        "fault stalled x 1",
        "fault stalled 1",
        "fault stalled 1 1 1",
        "fault taken 0 0", // not a refusal
        "fault clear now",
        "fault stalled -1 0",
        "hold soon",
        "hold 0",
        "hold 60001",
        "hold 15x",
        "hold",
        "unplug-after 0",
        "unplug-after -3",
        "unplug-after",
        "input",
        "input 0G",
        "input 123",
        "key",
        "key 10000",
        "key 0x100",
        "key -1",
        "input 0x",
        "input +1",
        "hold +5",
        "plug usb",
        "plug",
        "plug control now",
        "unplug 1",
        "fail-input 2",
        "reset now",
        "now please",
        "state 1",
        "wire 1",
        "outputs",
        "outputs x",
        "events -1",
    };
    for (const char* line : kMalformed) {
        Unattached emulator;
        // The events are part of this, so a refused command that left even an event behind would
        // fail the comparison. The four questions must themselves change nothing, since they are
        // asked on both sides of the command.
        std::string before = emulator.Seen();
        std::string answer = emulator.Ask(line);
        // Refused for its form, not for what the handset is doing: these
        // emulators are unplugged, which would refuse a well-formed key too.
        std::string expected = line[0] == 0                        ? "error empty command"
                               : std::string(line) == "frobnicate" ? "error unknown command"
                                                                   : "error usage: ";
        // This compares the start only. An answer shorter than the expected text compares as
        // different, so it fails here without reading past its end.
        EXPECT_EQ(answer.compare(0, expected.size(), expected), 0) << "'" << line << "' answered " << answer;
        // The first line feed must also be the last character, which rules out a second line. An
        // empty answer is left to the prefix check above.
        EXPECT_EQ(answer.find('\n'), answer.size() - 1) << "'" << line << "': one line";
        EXPECT_EQ(emulator.Seen(), before) << "'" << line << "' changed the emulator";
    }
}

TEST(UsbEmulatorCommands, AnswersWellFormedCommandsOk)
{
    // "hold 60000" is the longest hold tried, and the last entry shows that blanks before, between
    // and after the words do not matter. "unplug" and "reset" are answered ok even though nothing
    // is plugged in.
    const char* const kWellFormed[] = {
        "fault stalled 1 2", "fault failed 0 0", "fault clear", "hold 1500", "hold 60000",
        "unplug-after 3",    "fail-input",       "unplug",      "reset",     "  hold   10 ",
    };
    for (const char* line : kWellFormed) {
        Unattached emulator;
        EXPECT_EQ(emulator.Ask(line), "ok\n") << line;
    }
    Unattached emulator;
    // Only the start is fixed here, because what follows "ok " is a reading that differs from run
    // to run.
    EXPECT_EQ(emulator.Ask("now").compare(0, 3, "ok "), 0);
    EXPECT_EQ(emulator.Ask("outputs 0"), "end\n");
    // What needs the wire says why it cannot.
    EXPECT_EQ(emulator.Ask("plug control"), "error usb-redir has not said hello\n");
    // The bytes are well formed, so this refusal comes from the handset's state, unlike the "error
    // usage: " that "input 0G" gets.
    EXPECT_EQ(emulator.Ask("input 00 01 00 00"), "error not plugged in\n");
    EXPECT_EQ(emulator.Ask("key 0100"), "error not plugged in\n");
}

TEST(UsbEmulatorCommands, ResetForgetsWhatAnEarlierProgramLeft)
{
    Unattached emulator;
    Unattached fresh;
    // The emulator compared against is reset too, so both sides have a reset behind them and the
    // comparison shows only what the four commands left.
    fresh.Ask("reset");
    // Each command must be accepted first, otherwise the reset would have nothing to forget and
    // the test would pass without proving anything.
    for (const char* line : {"fault stalled 0 0", "hold 100", "unplug-after 2", "fail-input"})
        ASSERT_EQ(emulator.Ask(line), "ok\n") << line;
    ASSERT_EQ(emulator.Ask("reset"), "ok\n");
    EXPECT_EQ(emulator.Ask("state"), fresh.Ask("state"));
    EXPECT_EQ(emulator.Ask("wire"), fresh.Ask("wire"));
    // The events are searched, not compared: text from the earlier fault must be gone, while the
    // reset's own entry must be there.
    std::string events = emulator.Ask("events 0");
    EXPECT_EQ(events.find("output fault"), std::string::npos) << events;
    EXPECT_NE(events.find("reset for the next program"), std::string::npos) << events;
}

TEST(HandsetStateText, CarriesEveryFieldAndAnyDisplayByte)
{
    HandsetState s;
    s.plugged = true;
    s.clockMode = false;
    // A quote, a backslash, a control byte and a byte above 0x7F: the kinds that could end the
    // quoted text early or not survive as plain ASCII.
    s.display = "A \"B\"\\ \x01\xE9 z";
    s.ringingIndicator = true;
    s.ringerOn = true;
    s.ringType = 4;
    s.displayUpdates = 17;
    s.unknownRecords = 2;
    std::string text = HandsetStateText(s);
    // Printable characters and blanks stay as they are and the rest become \x with two hex digits,
    // so the quote travels as \x22 and cannot be taken for the closing one. The doubled
    // backslashes are C++ spelling; the text holds single ones.
    EXPECT_EQ(text, "plugged 1 clock 0 display \"A \\x22B\\x22\\x5C \\x01\\xE9 z\" ringing 1 ringer 1 ringtype 4 "
                    "updates 17 unknown 2");
    HandsetState back;
    ASSERT_TRUE(ParseHandsetState(text, &back));
    EXPECT_TRUE(back == s);
}

TEST(HandsetStateText, RefusesALineThatIsOff)
{
    // This line must parse, so that the refusals below come from what is off in each line and not
    // from the layout they share.
    const std::string good = "plugged 1 clock 1 display \"12:00:01\" ringing 0 ringer 0 ringtype 0 updates 3 unknown 0";
    HandsetState parsed;
    ASSERT_TRUE(ParseHandsetState(good, &parsed));
    EXPECT_EQ(parsed.display, "12:00:01");
    const char* const kOff[] = {
        "",
        "plugged 1",
        "plugged 2 clock 1 display \"\" ringing 0 ringer 0 ringtype 0 updates 3 unknown 0",
        "clock 1 plugged 1 display \"\" ringing 0 ringer 0 ringtype 0 updates 3 unknown 0",
        "plugged 1 clock 1 display \"open ringing 0 ringer 0 ringtype 0 updates 3 unknown 0",
        "plugged 1 clock 1 display \"\\x4\" ringing 0 ringer 0 ringtype 0 updates 3 unknown 0",
        "plugged 1 clock 1 display \"\" ringing 0 ringer 0 ringtype x updates 3 unknown 0",
        "plugged 1 clock 1 display \"\" ringing 0 ringer 0 ringtype 0 updates 3 unknown 0 more 1",
        "plugged 1 clock 1 display \"\" ringing 0 ringer 0 ringtype 0 updates -3 unknown 0",
    };
    for (const char* line : kOff) {
        // The target starts with values from a good parse, so a half-finished one shows. For the
        // last line, a parser that stored fields as it went would have replaced the display
        // "12:00:01" with an empty one before it reached "updates -3".
        HandsetState s = parsed;
        EXPECT_FALSE(ParseHandsetState(line, &s)) << line;
        EXPECT_TRUE(s == parsed) << line;
    }
}

struct EmulatorRun {
    int exitCode; // -1: ended by a signal
    std::string output;
};

// The arguments go to the shell unquoted, which splits them at blanks, so they must hold no
// character that is special to it. Only the program's path is quoted. Error output joins the same
// pipe, so reasons are found wherever they are printed.
EmulatorRun Emulator(const std::string& arguments)
{
    std::string command = host_run::Quoted(USB_EMULATOR_PATH) + " " + arguments + " 2>&1";
    EmulatorRun run = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    size_t n;
    // Reading goes on to the end of the output before pclose waits for the program, which could
    // otherwise be left writing to a pipe that nobody reads.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    // The status is that of the shell popen started, which passes on the program's exit code.
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST(UsbEmulatorCommandLine, RefusesWhatItCannotUseWithAReason)
{
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    // Code 2 is for a command line of the wrong form, code 1 for a well-formed one that names a
    // file which cannot be made.
    const Case kCases[] = {
        {"", 2, "usage: usb-handset-emulator --redir SOCKET --port-file FILE [--log FILE]"},
        {"--redir /tmp/none.sock", 2, "usage:"},
        {"--redir /tmp/none.sock --port-file", 2, "--port-file takes one value, given once"},
        {"--redir a --redir b --port-file /tmp/p", 2, "--redir takes one value, given once"},
        {"--redir /tmp/none.sock --port-file /tmp/p --verbose 1", 2, "--verbose is no option"},
        // Places no file can go, for root as for anyone.
        {"--redir /tmp/none.sock --port-file /nonexistent/emulator.port", 1,
         "cannot write the port file /nonexistent/emulator.port.tmp: No such file or directory"},
        {"--redir /tmp/none.sock --port-file /tmp/p --log /nonexistent/emulator.log", 1,
         "cannot open the log /nonexistent/emulator.log: No such file or directory"},
    };
    for (const Case& c : kCases) {
        EmulatorRun run = Emulator(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
    }
}

// The emulator as the USB session starts it, with a usb-redir socket that
// takes the connection and says nothing: enough for its command port.
class RunningEmulator {
public:
    // An early return leaves port at 0, which the test checks before it uses the emulator. The
    // socket listens before the fork, so the child can connect at once; the connection stays in
    // the backlog and is not accepted.
    RunningEmulator()
    {
        // mkdtemp writes the name it chose over the X's, so this has to be an array and not a
        // pointer to a literal.
        char dir[] = "/tmp/usb-emulator-test-XXXXXX";
        if (!mkdtemp(dir))
            return;
        folder = dir;
        std::string socketPath = folder + "/redir.sock";
        redir = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (bind(redir, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(redir, 1) != 0)
            return;
        std::string portFile = folder + "/port";
        child = fork();
        if (child == 0) {
            execl(USB_EMULATOR_PATH, USB_EMULATOR_PATH, "--redir", socketPath.c_str(), "--port-file", portFile.c_str(),
                  "--log", "/dev/null", (char*)nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, which would otherwise run and be flushed twice.
            _exit(127);
        }
        // Up to 500 tries of 10 ms, about 5 s. The file is opened afresh each time, and while it
        // is missing or empty the read leaves port at 0.
        for (int tries = 0; tries < 500 && port == 0; ++tries) {
            std::ifstream(portFile) >> port;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RunningEmulator()
    {
        // The check matters when no child was started: kill with -1 would signal every process
        // this user may signal. The child is waited for before its socket and folder go.
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        if (redir >= 0)
            close(redir);
        if (!folder.empty())
            system(("rm -rf '" + folder + "'").c_str());
    }
    // A command client on the port; -1 when there is none.
    int Client() const
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    int port = 0;

private:
    std::string folder;
    int redir = -1;
    pid_t child = -1;
};

// What comes back on fd within ms, up to a line feed.
std::string AnswerWithin(int fd, int ms)
{
    std::string answer;
    pollfd p = {fd, POLLIN, 0};
    // The limit applies to each wait for more bytes, so an answer that arrives in pieces may take
    // longer than ms in all. On a timeout, a closed connection or an error, what has arrived so
    // far is returned.
    while (answer.find('\n') == std::string::npos && poll(&p, 1, ms) > 0) {
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    return answer;
}

TEST(UsbEmulatorCommandPort, AClientThatReadsNoAnswerHoldsUpNoOther)
{
    RunningEmulator emulator;
    ASSERT_NE(emulator.port, 0) << "no port file";
    int greedy = emulator.Client();
    ASSERT_GE(greedy, 0);
    // Without this, send would block once the buffers are full, and the test would hang in the
    // loop below.
    fcntl(greedy, F_SETFL, fcntl(greedy, F_GETFL) | O_NONBLOCK);
    // Commands whose answers fill both sides' buffers many times over.
    const std::string many = [] {
        std::string text;
        // 4096 lines of 9 bytes make 36,864 bytes for one send.
        for (int i = 0; i < 4096; ++i)
            text += "events 0\n";
        return text;
    }();
    // Until the emulator takes no more of them for a while.
    size_t sent = 0;
    // It ends after 100 refusals in a row, about 100 ms, as any accepted byte sets the count back
    // to 0. The 32 MiB cap ends it even if the emulator keeps taking commands.
    for (int idle = 0; idle < 100 && sent < (32u << 20);) {
        // A partial send is not resumed: the next one starts the text again, so a cut line may run
        // into a whole one. Only the amount matters here. MSG_NOSIGNAL turns a closed connection
        // into an error instead of a signal that ends the test.
        ssize_t n = send(greedy, many.data(), many.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            idle = 0;
        } else {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The greedy client is still connected, with its answers unread, while this one asks; it is
    // closed only after the answer has been judged.
    int other = emulator.Client();
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(other, "now\n", 4), 4);
    // A generous bound: it catches an emulator stuck on the greedy client.
    std::string answer = AnswerWithin(other, 5000);
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << "after " << sent << " bytes of commands unread: '" << answer << "'";
    close(other);
    close(greedy);
}

} // namespace
