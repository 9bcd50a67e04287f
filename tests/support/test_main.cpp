#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Every test has a limit of real time, also when its program runs outside
// CTest: a fault that spins or a wait that never ends stops the program with
// the test named, rather than holding it for ever. Generous, so it only
// catches a hang; VOIP1511_TEST_LIMIT_S sets it for a program whose tests are
// long by nature (the explorer's rows). An alarm, not a thread: the explorer
// forks from a program that has started none, and a fork clears the alarm
// in the child.
unsigned limitS = 120;
char message[512];
size_t messageLength = 0;

void OnAlarm(int)
{
    ssize_t written = write(2, message, messageLength);
    (void)written;
    _exit(1);
}

class TestLimit : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& test) override
    {
        int n = snprintf(message, sizeof message,
                         "\n%s.%s: still running after %u s of real time (a hang, or a fault that spins)\n",
                         test.test_suite_name(), test.name(), limitS);
        messageLength = n < 0 ? 0 : strnlen(message, sizeof message);
        alarm(limitS);
    }
    void OnTestEnd(const testing::TestInfo&) override { alarm(0); }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char* limit = getenv("VOIP1511_TEST_LIMIT_S");
    if (limit && atoi(limit) > 0)
        limitS = unsigned(atoi(limit));
    signal(SIGALRM, OnAlarm);
    testing::UnitTest::GetInstance()->listeners().Append(new TestLimit);
    return RUN_ALL_TESTS();
}
