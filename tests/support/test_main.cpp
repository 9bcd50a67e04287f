#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Every test has a limit of real time, also when its program runs outside
// CTest: a fault that spins or a wait that never ends stops the program with
// the test named, rather than holding it for ever. Generous, so it only
// catches a hang; VOIP1511_TEST_LIMIT_S sets it for a program whose tests are
// long by nature (the explorer's rows).
struct Watch {
    unsigned limit = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    std::chrono::steady_clock::time_point until;
    bool running = false;

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!running) {
                changed.wait(lock);
                continue;
            }
            if (changed.wait_until(lock, until) == std::cv_status::timeout && running &&
                std::chrono::steady_clock::now() >= until) {
                fprintf(stderr, "\n%s: still running after %u s of real time (a hang, or a fault that spins)\n",
                        name.c_str(), limit);
                fflush(stderr);
                _exit(1);
            }
        }
    }
};

class TestLimit : public testing::EmptyTestEventListener {
public:
    // The watch outlives the program's end: its thread still waits on it.
    explicit TestLimit(unsigned seconds) :
        watch(new Watch)
    {
        watch->limit = seconds;
        Watch* w = watch;
        std::thread([w] { w->Run(); }).detach();
    }

    void OnTestStart(const testing::TestInfo& test) override
    {
        std::lock_guard<std::mutex> guard(watch->mutex);
        watch->name = std::string(test.test_suite_name()) + "." + test.name();
        watch->until = std::chrono::steady_clock::now() + std::chrono::seconds(watch->limit);
        watch->running = true;
        watch->changed.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> guard(watch->mutex);
        watch->running = false;
        watch->changed.notify_all();
    }

private:
    Watch* watch;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char* limit = getenv("VOIP1511_TEST_LIMIT_S");
    unsigned seconds = limit && atoi(limit) > 0 ? unsigned(atoi(limit)) : 120;
    testing::UnitTest::GetInstance()->listeners().Append(new TestLimit(seconds));
    return RUN_ALL_TESTS();
}
