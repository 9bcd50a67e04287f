// The logger: line lengths and the conversions the messages use.
#include <gtest/gtest.h>

#include <string>

#include "plugin/log.h"
#include "tests/support/host_recorder.h"

namespace {

// Sends text through the logger's one instance and compares the raw line that the recording host
// received. The text is cut to 1021 characters first and the line feed added afterwards, so a line
// is at most 1022 long. Installing the recorder brings a greeting line, which is why the records
// are cleared before lines are counted.
TEST(Logger, LineLengths)
{
    HostRecorder host;
    host.Install();
    const std::string k1021(1021, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short", "hello", "hello\n"},
        {"exactly 1021", k1021, k1021 + "\n"},
        {"one longer is cut", k1021 + "y", k1021 + "\n"},
        {"longer is cut", k1021 + "yz", k1021 + "\n"},
        {"much longer is cut", std::string(5000, 'q'), std::string(1021, 'q') + "\n"},
        {"empty", "", "\n"},
        {"own line feed kept", "done\n", "done\n\n"},
    };
    for (const Case& c : cases) {
        host.Clear();
        CLog::Instance()->Log("%s", c.text.c_str());
        ASSERT_EQ(host.RawLines().size(), 1u) << c.name;
        EXPECT_EQ(host.RawLines()[0], c.expected) << c.name;
    }
}

TEST(Logger, FormatsConversionsUsedByTheMessages)
{
    HostRecorder host;
    host.Install();
    host.Clear();
    // Zeros fill the hex values up to their width: 0x5 under %02X gives 05, while 0x2200 already
    // fills %04X.
    CLog::Instance()->Log("%d %u %s %02X %04X", -3, 7u, "ab", 0x5u, 0x2200u);
    ASSERT_EQ(host.RawLines().size(), 1u);
    EXPECT_EQ(host.RawLines()[0], "-3 7 ab 05 2200\n");
}

} // namespace
