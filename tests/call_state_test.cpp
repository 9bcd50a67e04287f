// What the host reports through SetCallState, SetRegistrationState and Ring:
// the stored values and change flags, and the comm thread reading them while
// host threads keep writing.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/call_state.h"
#include "tests/support/plugin_fixture.h"

namespace {

std::string StoredText()
{
    PlatformLockGuard guard(sharedCallState.stateLock);
    return sharedCallState.displayText;
}

int32_t StoredCallState()
{
    PlatformLockGuard guard(sharedCallState.stateLock);
    return sharedCallState.callState;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

class CallStateTest : public testing::Test {
protected:
    void SetUp() override { ResetCallState(); }
    void TearDown() override
    {
        ResetCallState();
        ExpectNoPlatformFaults();
    }
};

TEST_F(CallStateTest, SetCallStateStoresTheTextAndRaisesTheFlag)
{
    struct Row {
        const char* name;
        int32_t state;
        const char* display; // may be null
        std::string stored;
    };
    const std::string longText = std::string(5000, 'x') + "\x80\xff" + std::string(5000, 'y');
    const Row rows[] = {
        {"a text", 1, "Alice", "Alice"},
        {"the same again", 1, "Alice", "Alice"},
        {"another state", -7, "Bob", "Bob"},
        {"empty text", 3, "", ""},
        {"bytes kept as given", 2, "a\x80\xe4 Z", "a\x80\xe4 Z"},
        {"null display after a text", 4, nullptr, ""},
        {"longer than any display", 5, longText.c_str(), longText},
    };
    for (const Row& row : rows) {
        sharedCallState.stateChanged = false;
        // The host's buffer may change once the call has returned.
        std::vector<char> buffer;
        if (row.display)
            buffer.assign(row.display, row.display + strlen(row.display) + 1);
        EXPECT_EQ(SetCallState(row.state, row.display ? buffer.data() : nullptr), 0) << row.name;
        for (char& c : buffer)
            c = '#';
        EXPECT_TRUE(sharedCallState.stateChanged) << row.name;
        EXPECT_EQ(StoredCallState(), row.state) << row.name;
        EXPECT_EQ(StoredText(), row.stored) << row.name;
        EXPECT_FALSE(sharedCallState.ringChanged) << row.name;
        EXPECT_EQ(sharedCallState.ringState, 0) << row.name;
    }
}

TEST_F(CallStateTest, SetRegistrationStateRaisesTheFlag)
{
    SetCallState(9, "Alice");
    for (int state : {0, 3, 3, -1}) {
        sharedCallState.stateChanged = false;
        EXPECT_EQ(SetRegistrationState(state), 0);
        EXPECT_TRUE(sharedCallState.stateChanged) << state;
        EXPECT_EQ(sharedCallState.regState, state);
        EXPECT_EQ(StoredText(), "Alice");
        EXPECT_EQ(StoredCallState(), 9);
        EXPECT_FALSE(sharedCallState.ringChanged);
    }
}

TEST_F(CallStateTest, RingRaisesItsFlagOnlyOnTransitions)
{
    struct Step {
        int ring;
        bool raises;
    };
    // From a fresh module, whose ring state is 0.
    const Step steps[] = {{0, false}, {1, true}, {1, false}, {2, true}, {-1, true}, {-1, false}, {0, true}, {0, false}};
    for (const Step& step : steps) {
        sharedCallState.ringChanged = false;
        EXPECT_EQ(Ring(step.ring), 0);
        EXPECT_EQ(sharedCallState.ringChanged.load(), step.raises) << step.ring;
        EXPECT_EQ(sharedCallState.ringState, step.ring);
        EXPECT_FALSE(sharedCallState.stateChanged) << step.ring;
    }
    // A change back to the value last taken keeps the raised flag.
    sharedCallState.ringChanged = false;
    Ring(1);
    Ring(0);
    EXPECT_TRUE(sharedCallState.ringChanged);
    EXPECT_EQ(sharedCallState.ringState, 0);
}

class CallStateThreadTest : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        ResetCallState();
    }
    void TearDown() override
    {
        PluginTest::TearDown();
        ResetCallState();
    }
};

TEST_F(CallStateThreadTest, FlagsOutliveConnectAndDisconnect)
{
    SetCallState(1, "Alice");
    Ring(1);
    Connect();
    RunFor(5100); // two open attempts without a handset
    Disconnect();
    EXPECT_TRUE(sharedCallState.stateChanged);
    EXPECT_TRUE(sharedCallState.ringChanged);
    EXPECT_EQ(StoredText(), "Alice");
    EXPECT_EQ(sharedCallState.ringState, 1);
}

// The text shown by each complete display update the handset received.
std::vector<std::string> ShownTexts(const std::vector<HandsetRecord>& records)
{
    std::vector<std::string> texts;
    std::string text;
    bool ended = false;
    for (const HandsetRecord& r : records) {
        const uint8_t* b = r.bytes;
        if (b[0] == 0x10) {
            text.clear();
            ended = false;
        } else if (b[1] == 0x97) {
            for (int i = 2; i < 4; ++i) {
                if (b[i] == 0)
                    ended = true;
                else if (!ended)
                    text.push_back(char(b[i]));
            }
        } else if (b[1] == 0x9E) {
            texts.push_back(text);
        }
    }
    return texts;
}

// "CALLER <writer>-<number>", as the writers below report it, upper-cased.
bool IsWholeReport(const std::string& text)
{
    const std::string prefix = "CALLER ";
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + 3)
        return false;
    size_t at = prefix.size();
    if (text[at] < '0' || text[at] > '3' || text[at + 1] != '-')
        return false;
    for (size_t i = at + 2; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

TEST_F(CallStateThreadTest, HostThreadsReportWhileTheCommThreadSends)
{
    handset.Plug();
    Connect();
    RunFor(100);

    // Host threads are not part of the virtual clock and never pause: they
    // keep writing while the comm thread runs its ticks. Ring has one caller
    // only, as the host promises.
    const int kWriters = 4;
    const int kMinRounds = 2000;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds[kWriters];
    for (std::atomic<int>& r : rounds)
        r = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w, &stop, &rounds] {
            for (int i = 0; !stop || rounds[w] < kMinRounds; ++i) {
                std::string text = "caller " + std::to_string(w) + "-" + std::to_string(i);
                SetCallState(i, text.c_str());
                SetRegistrationState(i);
                if (w == 0)
                    Ring(i / 3 % 3 - 1);
                ++rounds[w];
            }
        });
    for (int step = 0; step < 200; ++step) {
        // Simulated time stands still while this thread spins: let the
        // writers report anew before it moves on, however loaded the machine.
        for (int seen = rounds[0]; rounds[0] < seen + 5;)
            std::this_thread::yield();
        RunFor(50);
    }
    stop = true;
    for (std::thread& t : writers)
        t.join();

    std::string lastText = StoredText();
    int32_t lastRing = sharedCallState.ringState;
    RunFor(1500); // a few ticks, a periodic update among them
    EXPECT_EQ(handset.Display(), Upper(lastText));
    EXPECT_EQ(handset.RingerOn(), lastRing != 0) << "last ring state " << lastRing;
    EXPECT_EQ(handset.Model().RingingIndicator(), lastRing != 0);

    HandsetModel model = handset.Model();
    EXPECT_EQ(model.UnknownRecords(), 0);
    std::vector<std::string> shown = ShownTexts(model.Records());
    std::set<std::string> distinct;
    for (const std::string& text : shown) {
        if (text.empty())
            continue; // the clock before the first report
        EXPECT_TRUE(IsWholeReport(text)) << text;
        distinct.insert(text);
    }
    // The writers ran all along: update after update showed a newer report.
    EXPECT_GT(distinct.size(), 10u);
}

} // namespace
