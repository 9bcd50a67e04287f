// phone-host at a terminal, as `./run demo -i` starts it: a pseudo-terminal
// types the commands one prompt at a time and reads what the screen gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/host_run.h"

namespace {

using namespace host_run;

class Terminal {
public:
    explicit Terminal(unsigned short columns)
    {
        struct winsize size = {};
        size.ws_row = 40;
        size.ws_col = columns;
        pid = forkpty(&fd, nullptr, nullptr, &size);
        if (pid == 0) {
            putenv(const_cast<char*>(kModuleEnv));
            execl(PHONE_HOST_PATH, "phone-host", "--virtual-clock", PHONE_MODULE_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
    }
    bool Started() const { return pid > 0 && fd >= 0; }
    const std::string& Screen() const { return output; }

    // Types a command and waits until the harness has run it and prompts again.
    bool Type(const std::string& command)
    {
        size_t mark = output.size();
        std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) != ssize_t(line.size()))
            return false;
        // The harness puts the command back above the status line, then prompts.
        std::string redrawn = "> " + command + "\r\n";
        return ReadUntil([&] {
            size_t at = output.find(redrawn, mark);
            return at != std::string::npos && output.find("\n> ", at + redrawn.size()) != std::string::npos;
        });
    }

    bool WaitForPrompt()
    {
        return ReadUntil([&] { return output.find("\n> ") != std::string::npos; });
    }

    // Types the last command and reads until the harness has ended.
    int Quit()
    {
        const char line[] = "quit\n";
        if (write(fd, line, strlen(line)) != ssize_t(strlen(line)))
            return -1;
        ReadUntil([] { return false; });
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // False at the end of the output or after 10 s of real time without it.
    template <typename Done> bool ReadUntil(Done done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            struct pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, int(left.count())) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false; // the harness has gone: EIO on the pseudo-terminal
            output.append(buffer, size_t(n));
        }
        return true;
    }

    pid_t pid = -1;
    int fd = -1;
    bool ended = false;
    std::string output;
};

const char* const kCall[] = {"plug",   "connect",   "wait 5300", "call 1 \"Alice\"",
                             "ring 1", "wait 1000", "press 1",   "wait 400"};

TEST(PhoneHostTerminal, StatusLineShowsTheHandsetUnderTheOutput)
{
    Terminal terminal(120);
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForPrompt()) << terminal.Screen();
    for (const char* command : kCall)
        ASSERT_TRUE(terminal.Type(command)) << command << "\n" << terminal.Screen();
    EXPECT_EQ(terminal.Quit(), 0) << terminal.Screen();
    const std::string& screen = terminal.Screen();
    ExpectInOrder(screen, {
                              "handset unplugged\r\n> ",
                              // The command moves above the status line.
                              "\033[2A\r\033[J> plug\r\nhandset unplugged\r\n",
                              "handset [                ]  ringer off  not open",
                              "handset [                ]  ringer off  open",
                              "clock  ringer off  open",
                              "\033[2A\r\033[J> ring 1\r\n",
                              // Redrawn in place while the command runs.
                              "\033[1A\r\033[2Khandset [ALICE           ]",
                              "handset [ALICE           ]  (ringing)  RINGER ON, type 0  open\r\n",
                              "key 1 pressed",
                              "key 1 released",
                          });
    // Every other line goes in above the status line.
    ExpectInOrder(screen, {"\033[1A\r\033[J[", "] handset display: \"ALICE\"\r\nhandset ["});
}

TEST(PhoneHostTerminal, StatusLineIsCutToTheTerminalWidth)
{
    Terminal terminal(40);
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForPrompt()) << terminal.Screen();
    for (const char* command : kCall)
        ASSERT_TRUE(terminal.Type(command)) << command << "\n" << terminal.Screen();
    EXPECT_EQ(terminal.Quit(), 0) << terminal.Screen();
    // 39 characters: a full row would wrap and throw the cursor off.
    EXPECT_NE(terminal.Screen().find("handset [ALICE           ]  (ringing)  \r\n"), std::string::npos)
        << terminal.Screen();
    EXPECT_EQ(terminal.Screen().find("RINGER ON"), std::string::npos) << terminal.Screen();
}

} // namespace
