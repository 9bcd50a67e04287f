// The host's face: callbacks, greeting, the records, message boxes and the logger.
#include <gtest/gtest.h>

#include <string>

#include "host_recorder.h"
#include "platform/sim/sim_system.h"
#include "plugin/callbacks.h"
#include "plugin/capabilities.h"
#include "plugin/log.h"
#include "plugin/phone.h"

namespace {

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
    CLog::Instance()->Log("%d %u %s %02X %04X", -3, 7u, "ab", 0x5u, 0x2200u);
    ASSERT_EQ(host.RawLines().size(), 1u);
    EXPECT_EQ(host.RawLines()[0], "-3 7 ab 05 2200\n");
}

TEST(Logger, EmptySlotsDropLinesAndKeys)
{
    HostRecorder host;
    host.Install();
    host.Clear();
    // As before SetCallbacks: every call reads its slot at that moment.
    hostCallbacks.lpLog = nullptr;
    hostCallbacks.lpKey = nullptr;
    CLog::Instance()->Log("lost");
    CallHostKey(1, 1);
    EXPECT_TRUE(host.RawLines().empty());
    EXPECT_TRUE(host.Keys().empty());
}

TEST(Callbacks, GreetingOnEveryInstall)
{
    HostRecorder first;
    first.Install();
    ASSERT_EQ(first.RawLines().size(), 1u);
    EXPECT_EQ(first.RawLines()[0], "Phone DLL for Philips VOIP 1511B/10 loaded\n");
    EXPECT_EQ(first.BadCookies(), 0);

    HostRecorder second; // replaces all slots: later lines carry the new cookie
    second.Install();
    CLog::Instance()->Log("after");
    EXPECT_EQ(second.Lines(), (std::vector<std::string>{"Phone DLL for Philips VOIP 1511B/10 loaded", "after"}));
    EXPECT_EQ(first.RawLines().size(), 1u);
    EXPECT_EQ(second.BadCookies(), 0);
}

TEST(Records, InterfaceDescriptionWritesOnlyItsTwoFields)
{
    int32_t record[4] = {77, 88, 99, 111};
    GetPhoneInterfaceDescription(reinterpret_cast<PhoneInterfaceDescription*>(record));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 99);
    EXPECT_EQ(record[3], 111);
}

TEST(Records, CapabilitiesAreOneStableZeroWord)
{
    PhoneCapabilities* a = nullptr;
    PhoneCapabilities* b = nullptr;
    GetPhoneCapabilities(&a);
    GetPhoneCapabilities(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->word, 0u);
    // The settings flag sits directly behind the word.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&capabilitiesStorage.settingsRead),
              reinterpret_cast<uint8_t*>(a) + sizeof(uint32_t));
}

TEST(MessageBoxes, TextCaptionAndOwner)
{
    sim::ClearMessageBoxCalls();
    int owner = 0;
    EXPECT_EQ(ShowSettings(&owner), 1);
    EXPECT_EQ(ShowSettings(nullptr), 1);
    EXPECT_EQ(SomeFunction("Hi there"), 1);
    std::vector<sim::MessageBoxCall> calls = sim::MessageBoxCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].owner, &owner);
    EXPECT_EQ(calls[0].text, "No additional settings.");
    EXPECT_EQ(calls[0].caption, "Device DLL");
    EXPECT_EQ(calls[1].owner, nullptr);
    EXPECT_EQ(calls[2].owner, nullptr);
    EXPECT_EQ(calls[2].text, "Hi there");
    EXPECT_EQ(calls[2].caption, "DLL Message");
}

} // namespace
