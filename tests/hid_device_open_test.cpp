// Finding and opening the handset among the simulated HID interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "testbed/sim/sim_hid.h"
#include "tests/support/strict_checks.h"

namespace {

// The default strings are the ones the filter rows ask for, so a row that gives just path and IDs
// describes an interface that passes both string filters.
sim::InterfaceSpec Iface(const std::string& path, uint16_t vid, uint16_t pid, std::u16string manufacturer = u"Philips",
                         std::u16string product = u"VOIP 1511B/10")
{
    sim::InterfaceSpec s;
    s.path = path;
    s.vendorId = vid;
    s.productId = pid;
    s.manufacturer = manufacturer;
    s.product = product;
    return s;
}

// The devices under test are locals of the test bodies, so their destructors have run by TearDown.
// The zero counts there cover destruction as well as Close. An interface set left over from a
// search shows up too, whichever path ended that search.
class HidDeviceOpenTest : public testing::Test {
protected:
    void SetUp() override { sim::ResetBus(); }
    void TearDown() override
    {
        sim::ResetBus();
        EXPECT_EQ(sim::OpenHandleCountAll(), 0);
        EXPECT_EQ(sim::LiveInterfaceSets(), 0);
        ExpectNoPlatformFaults();
    }
};

TEST(HidDeviceStatus, Texts)
{
    // HID_EVENT_ERROR has no text of its own, so a log line that ends in the description stops
    // after its prefix. Numbers without a name, here -1 and 6, give an empty string as well.
    struct {
        int status;
        const char* text;
    } cases[] = {
        {HID_OK, ""},
        {HID_INVALID_PARAM, "Invalid parameter"},
        {HID_DEVICE_NOT_FOUND, "Device not found"},
        {HID_IO_ERROR, "Error calling I/O function"},
        {HID_TIMEOUT, "Timeout"},
        {HID_EVENT_ERROR, ""},
        {-1, ""},
        {6, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(HidDevice::GetErrorDescription(c.status), c.text) << c.status;
}

TEST_F(HidDeviceOpenTest, Matching)
{
    struct Case {
        const char* name;
        std::vector<sim::InterfaceSpec> bus;
        // Wider than the 16-bit IDs of an interface, so that rows can pass values no device can
        // have. Cut to 16 bits, 0x10471 would become 0x0471 and -1 would become 0xFFFF, and both
        // would match the interface in their row; the comparison must use the full int.
        int vendorId, productId;
        // Null here or in product switches that comparison off. Otherwise the whole string must be
        // equal, case included: "philips" and the shorter "VOIP 1511" both fail.
        const char* manufacturer;
        const char* product;
        int expected;
        const char* openedPath; // on success
    };
    // This switch concerns the search: the candidate is passed over and a later one can still win.
    // With noWrite and noOverlappedRead the candidate has already been chosen, so Open reports
    // HID_IO_ERROR.
    sim::InterfaceSpec noRead = Iface("no-rw", 0x0471, 0x2013);
    noRead.opensReadWrite = false;
    sim::InterfaceSpec noAttributes = Iface("no-attr", 0x0471, 0x2013);
    noAttributes.attributesReadable = false;
    // Matters when the caller filters by manufacturer: the filter then gives HID_IO_ERROR, while
    // with null the same interface opens.
    sim::InterfaceSpec noManufacturer = Iface("no-mfr", 0x0471, 0x2013);
    noManufacturer.manufacturerReadable = false;
    sim::InterfaceSpec noProduct = Iface("no-prod", 0x0471, 0x2013);
    noProduct.productReadable = false;
    sim::InterfaceSpec noPath = Iface("no-path", 0x0471, 0x2013);
    noPath.pathReadable = false;
    sim::InterfaceSpec noWrite = Iface("no-write", 0x0471, 0x2013);
    noWrite.opensWrite = false;
    sim::InterfaceSpec noOverlappedRead = Iface("no-read", 0x0471, 0x2013);
    noOverlappedRead.opensRead = false;
    const Case cases[] = {
        {"empty bus", {}, 0x0471, 0x2013, nullptr, nullptr, HID_DEVICE_NOT_FOUND, nullptr},
        {"other devices only",
         {Iface("a", 0x046D, 0xC077), Iface("b", 0x0471, 0x2014)},
         0x0471,
         0x2013,
         nullptr,
         nullptr,
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"handset after others",
         {Iface("a", 0x046D, 0xC077), Iface("h", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         nullptr,
         nullptr,
         HID_OK,
         "h"},
        {"first of two wins",
         {Iface("h1", 0x0471, 0x2013), Iface("h2", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         nullptr,
         nullptr,
         HID_OK,
         "h1"},
        {"one that does not open is skipped",
         {noRead, Iface("h", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         nullptr,
         nullptr,
         HID_OK,
         "h"},
        {"unreadable attributes are skipped",
         {noAttributes, Iface("h", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         nullptr,
         nullptr,
         HID_OK,
         "h"},
        {"no path is skipped", {noPath, Iface("h", 0x0471, 0x2013)}, 0x0471, 0x2013, nullptr, nullptr, HID_OK, "h"},
        {"manufacturer matches", {Iface("h", 0x0471, 0x2013)}, 0x0471, 0x2013, "Philips", "VOIP 1511B/10", HID_OK, "h"},
        {"manufacturer case differs",
         {Iface("h", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         "philips",
         nullptr,
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"product differs",
         {Iface("h", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         nullptr,
         "VOIP 1511",
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"unreadable manufacturer", {noManufacturer}, 0x0471, 0x2013, "Philips", nullptr, HID_IO_ERROR, nullptr},
        {"unreadable product", {noProduct}, 0x0471, 0x2013, nullptr, "VOIP 1511B/10", HID_IO_ERROR, nullptr},
        {"unreadable string without a filter is fine",
         {noManufacturer},
         0x0471,
         0x2013,
         nullptr,
         nullptr,
         HID_OK,
         "no-mfr"},
        {"unreadable string, later one matches",
         {noManufacturer, Iface("h", 0x0471, 0x2013)},
         0x0471,
         0x2013,
         "Philips",
         nullptr,
         HID_OK,
         "h"},
        {"verdict of the last matching IDs: differs after unreadable",
         {noManufacturer, Iface("h", 0x0471, 0x2013, u"Other")},
         0x0471,
         0x2013,
         "Philips",
         nullptr,
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"verdict of the last matching IDs: unreadable after differs",
         {Iface("h", 0x0471, 0x2013, u"Other"), noManufacturer},
         0x0471,
         0x2013,
         "Philips",
         nullptr,
         HID_IO_ERROR,
         nullptr},
        {"other IDs after an unreadable one keep the verdict",
         {noManufacturer, Iface("x", 0x046D, 0xC077)},
         0x0471,
         0x2013,
         "Philips",
         nullptr,
         HID_IO_ERROR,
         nullptr},
        {"char above U+00FF matches '?'",
         {Iface("h", 0x0471, 0x2013, u"Ph\u0100lips")},
         0x0471,
         0x2013,
         "Ph?lips",
         nullptr,
         HID_OK,
         "h"},
        {"char above U+00FF matches nothing else",
         {Iface("h", 0x0471, 0x2013, u"Ph\u0100lips")},
         0x0471,
         0x2013,
         "Philips",
         nullptr,
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"surrogate pair gives two '?'",
         {Iface("h", 0x0471, 0x2013, u"A\U0001F600B")},
         0x0471,
         0x2013,
         "A??B",
         nullptr,
         HID_OK,
         "h"},
        {"Latin-1 stays one byte",
         {Iface("h", 0x0471, 0x2013, u"Caf\u00E9")},
         0x0471,
         0x2013,
         "Caf\xE9",
         nullptr,
         HID_OK,
         "h"},
        {"vendor ID above 65535 never matches",
         {Iface("h", 0x0471, 0x2013)},
         0x10471,
         0x2013,
         nullptr,
         nullptr,
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"negative product ID never matches",
         {Iface("h", 0xFFFF, 0xFFFF)},
         0xFFFF,
         -1,
         nullptr,
         nullptr,
         HID_DEVICE_NOT_FOUND,
         nullptr},
        {"write handle does not open", {noWrite}, 0x0471, 0x2013, nullptr, nullptr, HID_IO_ERROR, nullptr},
        {"read handle does not open", {noOverlappedRead}, 0x0471, 0x2013, nullptr, nullptr, HID_IO_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        sim::ResetBus();
        for (const sim::InterfaceSpec& spec : c.bus)
            sim::AddInterface(spec);
        HidDevice device;
        EXPECT_EQ(device.Open(c.vendorId, c.productId, c.manufacturer, c.product), c.expected) << c.name;
        if (c.expected == HID_OK) {
            EXPECT_TRUE(device.IsOpen()) << c.name;
            EXPECT_EQ(device.DevicePath(), c.openedPath) << c.name;
            // Three handles belong to an open device: the read-write one and one each for writing
            // and reading. More than 3 would mean that a rejected candidate was left open.
            EXPECT_EQ(sim::OpenHandleCountAll(), 3) << c.name;
        } else {
            // A failed opening keeps nothing open.
            EXPECT_FALSE(device.IsOpen()) << c.name;
            // Handles opened before the failing step count here: in the last two rows the search
            // has succeeded, and what it opened must be closed again.
            EXPECT_EQ(sim::OpenHandleCountAll(), 0) << c.name;
        }
    }
}

TEST_F(HidDeviceOpenTest, NoInterfaceSetMeansNotFound)
{
    sim::AddInterface(Iface("h", 0x0471, 0x2013));
    // The handset is present but cannot be listed. Callers get the same status as for an empty
    // bus, not an I/O error.
    sim::SetEnumerationAvailable(false);
    HidDevice device;
    EXPECT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_DEVICE_NOT_FOUND);
}

TEST_F(HidDeviceOpenTest, EventFailureAndReuse)
{
    sim::AddInterface(Iface("h", 0x0471, 0x2013));
    HidDevice device;
    int before = sim::EventsCreated();
    sim::FailEventCreations(1);
    EXPECT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_EVENT_ERROR);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);

    // The same object is used again: a failed event creation must leave it able to open later.
    EXPECT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK);
    int created = sim::EventsCreated() - before;
    device.Close();
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
    // Reopening reuses the events of the first opening.
    EXPECT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK);
    EXPECT_EQ(sim::EventsCreated() - before, created);
}

TEST_F(HidDeviceOpenTest, CloseIsIdempotentAndKeepsEvents)
{
    sim::AddInterface(Iface("h", 0x0471, 0x2013));
    int liveBefore = sim::LiveEventCount();
    {
        // The inner scope ends the device's life before the last check, the one place where its
        // events must be gone.
        HidDevice device;
        device.Close(); // fresh object
        device.Close();
        // Events are made by the first Open, not by the constructor, and closing a fresh object
        // makes none.
        EXPECT_EQ(sim::LiveEventCount(), liveBefore);
        ASSERT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK);
        int live = sim::LiveEventCount();
        device.Close();
        device.Close();
        EXPECT_EQ(sim::OpenHandleCountAll(), 0);
        EXPECT_EQ(sim::LiveEventCount(), live);
        EXPECT_EQ(device.DevicePath(), "h"); // the last path stays
    }
    EXPECT_EQ(sim::LiveEventCount(), liveBefore); // destruction releases them
}

TEST_F(HidDeviceOpenTest, OpenAgainWhileOpenLeaksNothing)
{
    sim::AddInterface(Iface("h", 0x0471, 0x2013));
    HidDevice device;
    ASSERT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK);
    // Open on an open device replaces the old handles: 3 in the end, not 6.
    ASSERT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK);
    EXPECT_EQ(sim::OpenHandleCountAll(), 3);
    // A failed Open costs the earlier connection too, so a caller cannot go on using the device
    // after it.
    EXPECT_EQ(device.Open(0x0471, 0x9999, nullptr, nullptr), HID_DEVICE_NOT_FOUND);
    EXPECT_EQ(sim::OpenHandleCountAll(), 0);
}

} // namespace
