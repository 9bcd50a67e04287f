// The exports of the host's face: SetCallbacks and its greeting, the two
// records, and the message boxes.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "plugin/exports/capabilities.h"
#include "plugin/exports/phone.h"
#include "plugin/log.h"
#include "testbed/sim/sim_system.h"
#include "tests/support/host_recorder.h"

namespace {

// Calls the plug-in's exports as a host would and checks what they leave in the recorder, in the
// caller's memory or on the simulated system. Installing a recorder makes the plug-in answer with
// a greeting, and from then on lines go to the recorder installed last. Message boxes are
// collected in a list outside the tests, so that list is cleared before the calls that are
// counted.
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
    // Four words stand where the export should fill two, so a write past the second one would show
    // in 99 or 111.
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
    // Two calls gave the same address, so the record belongs to the plug-in and the caller frees
    // nothing.
    EXPECT_EQ(a->word, 0u);
    // The settings flag sits directly behind the word.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&capabilitiesStorage.settingsRead),
              reinterpret_cast<uint8_t*>(a) + sizeof(uint32_t));
}

TEST(MessageBoxes, TextCaptionAndOwner)
{
    sim::ClearMessageBoxCalls();
    int owner = 0;
    // The address of a local serves as the window handle; it is only compared, so it need not name
    // a window.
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
