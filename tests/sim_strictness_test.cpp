// The simulated platform notices each misuse that Windows would punish, so
// that the tests built on it can fail: if one of these stops being recorded,
// the tests of the plug-in stop catching that fault too.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/hid.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_faults.h"
#include "testbed/sim/sim_hid.h"
#include "testbed/sim/sim_system.h"
#include "tests/support/strict_checks.h"

namespace {

// Misuses the simulated HID and file calls on purpose and checks that each slip is refused or
// recorded in the list of faults. The fixture puts one device on an empty bus under the path
// "dev", which the tests open by name. Faults gather in a list outside the fixture, and the
// teardown demands that it is empty. A test that provokes a fault therefore has to check it and
// clear it before it ends.
class SimStrictnessTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::ResetBus();
        // Faults from an earlier test would otherwise be counted in this one.
        sim::ClearFaults();
        sim::InterfaceSpec spec;
        spec.path = "dev";
        spec.vendorId = 0x0471;
        spec.productId = 0x2013;
        id = sim::AddInterface(spec);
    }
    void TearDown() override
    {
        sim::ResetBus();
        ExpectNoPlatformFaults();
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the whole test, its
    // cleanup included, runs on virtual time.
    sim::VirtualClock clock;
    sim::InterfaceId id = -1;
};

// Fetches the class anew as a value, so a test may change its copy without touching what others
// ask for.
HidInterfaceClass AskedClass()
{
    HidInterfaceClass cls;
    PlatformHidGetClass(&cls);
    return cls;
}

// A class that matches nothing still gives a set that has to be ended; null is kept for an
// enumeration that fails.
TEST_F(SimStrictnessTest, EnumerationListsOnlyTheClassAskedFor)
{
    struct Row {
        const char* name;
        HidInterfaceClass cls;
        bool listed;
    };
    HidInterfaceClass other = AskedClass();
    // Flips the lowest bit of the last byte, the smallest possible difference, so a comparison of
    // only the leading fields would be noticed.
    other.data4[7] ^= 1;
    const Row rows[] = {
        {"the HID class", AskedClass(), true},
        {"a zeroed class", HidInterfaceClass(), false},
        {"one bit off", other, false},
    };
    for (const Row& row : rows) {
        HidInterfaceSet* set = PlatformHidEnumerate(row.cls);
        ASSERT_NE(set, nullptr) << row.name; // a valid set, empty or not
        // Counted while the set is open and again after it ended, so both the rise to 1 and the
        // return to 0 are checked.
        EXPECT_EQ(sim::LiveInterfaceSets(), 1) << row.name;
        EXPECT_EQ(PlatformHidHasInterface(set, 0), row.listed) << row.name;
        PlatformHidEndEnumerate(set);
        EXPECT_EQ(sim::LiveInterfaceSets(), 0) << row.name;
    }
}

// What the user's program lists: a device that refuses reading and writing
// still answers a query handle, and every refusal tells why in Windows'
// numbers, as the program shows them.
TEST_F(SimStrictnessTest, RefusalsTellWhyAndQueryHandlesStillIdentify)
{
    sim::InterfaceSpec held;
    held.path = "held";
    held.vendorId = 0x046D;
    held.productId = 0xC077;
    held.product = u"Mouse";
    held.manufacturerReadable = false;
    // Reading and writing are refused while a query handle still opens. No reason is set here, and
    // the first row expects access denied for it.
    held.opensReadWrite = false;
    sim::AddInterface(held);
    // Starts as a copy of held, so it refuses reading and writing too, and then shuts out the
    // query handle as well.
    sim::InterfaceSpec sealed = held;
    sealed.path = "sealed";
    sealed.opensQuery = false;
    sealed.refusal = 32; // a sharing violation
    sim::AddInterface(sealed);

    struct Row {
        const char* path;
        HidAccess access;
        bool opens;
        uint32_t error;
    };
    const Row rows[] = {
        {"held", HID_ACCESS_READ_WRITE, false, sim::kErrorAccessDenied},
        {"held", HID_ACCESS_QUERY, true, 0},
        {"sealed", HID_ACCESS_QUERY, false, 32},
        {"nowhere", HID_ACCESS_QUERY, false, sim::kErrorFileNotFound},
    };
    for (const Row& row : rows) {
        HidHandle h = PlatformHidOpen(row.path, row.access);
        EXPECT_EQ(h != HID_INVALID_HANDLE, row.opens) << row.path << " " << row.access;
        if (h == HID_INVALID_HANDLE) {
            // The error is asked for directly after the failed open, before another platform call
            // could replace it.
            EXPECT_EQ(PlatformHidLastError(), row.error) << row.path << " " << row.access;
            continue;
        }
        uint16_t vendor = 0, product = 0;
        // Room for 16 UTF-16 units. The calls below are given the size in bytes, 32, and not the
        // number of units.
        uint16_t text[16] = {};
        EXPECT_TRUE(PlatformHidGetIds(h, &vendor, &product));
        EXPECT_EQ(vendor, 0x046D);
        EXPECT_TRUE(PlatformHidGetProduct(h, text, sizeof text));
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"Mouse");
        EXPECT_FALSE(PlatformHidGetManufacturer(h, text, sizeof text));
        EXPECT_EQ(PlatformHidLastError(), sim::kErrorGenFailure);
        uint8_t feature[2] = {0, 0};
        EXPECT_FALSE(PlatformHidGetFeature(h, feature, sizeof feature)) << "a query handle moves no report";
        PlatformHidClose(h);
    }

    HidInterfaceSet* set = PlatformHidEnumerate(AskedClass());
    // The bus holds three interfaces: dev, held and sealed. Index 3 is thus the first one past the
    // end, which is how a caller learns that the list is over.
    EXPECT_EQ(PlatformHidInterfacePath(set, 3), nullptr);
    EXPECT_EQ(PlatformHidLastError(), sim::kErrorNoMoreItems);
    PlatformHidEndEnumerate(set);
    sim::SetEnumerationAvailable(false);
    // Null says that the enumeration itself failed, so there is no set to end here.
    EXPECT_EQ(PlatformHidEnumerate(AskedClass()), nullptr);
    EXPECT_EQ(PlatformHidLastError(), sim::kErrorGenFailure);
}

// Each row commits one misuse and must leave exactly one fault. The lambdas therefore clean up
// correctly everything apart from the slip they are about.
TEST_F(SimStrictnessTest, MisuseIsRecorded)
{
    struct Row {
        const char* name;
        void (*misuse)();
        const char* fault;
    };
    const Row rows[] = {
        {"a HID handle closed twice",
         [] {
             HidHandle h = PlatformHidOpen("dev", HID_ACCESS_READ_WRITE);
             PlatformHidClose(h);
             PlatformHidClose(h);
         },
         "PlatformHidClose on a handle already closed"},
        {"a handle never given out", [] { PlatformHidClose(reinterpret_cast<HidHandle>(0x7777)); },
         "PlatformHidClose on an unknown handle"},
        {"an event closed as a HID handle",
         [] {
             // The wrong call does not close the event, so the right one after it is still needed
             // and adds no second fault.
             HidHandle e = PlatformHidCreateEvent();
             PlatformHidClose(e);
             PlatformHidCloseEvent(e);
         },
         "PlatformHidClose on an event, not a HID handle"},
        {"an event closed twice",
         [] {
             HidHandle e = PlatformHidCreateEvent();
             PlatformHidCloseEvent(e);
             PlatformHidCloseEvent(e);
         },
         "PlatformHidCloseEvent on a handle already closed"},
        {"a read on a closed handle",
         [] {
             HidHandle h = PlatformHidOpen("dev", HID_ACCESS_READ_OVERLAPPED);
             PlatformHidClose(h);
             HidIoRequest* r = PlatformHidNewRequest();
             uint8_t buffer[5];
             uint32_t n = 0;
             // The refused read never puts the request in flight, so freeing it on the next line
             // is correct and records nothing.
             PlatformHidStartRead(h, r, buffer, sizeof buffer, &n);
             PlatformHidFreeRequest(r);
         },
         "PlatformHidStartRead on a handle already closed"},
        {"a set ended twice",
         [] {
             HidInterfaceSet* set = PlatformHidEnumerate(AskedClass());
             PlatformHidEndEnumerate(set);
             PlatformHidEndEnumerate(set);
         },
         "PlatformHidEndEnumerate on a set that is not live"},
        {"a request freed twice",
         [] {
             HidIoRequest* r = PlatformHidNewRequest();
             PlatformHidFreeRequest(r);
             PlatformHidFreeRequest(r);
         },
         "PlatformHidFreeRequest on a request that is not allocated"},
    };
    for (const Row& row : rows) {
        sim::ClearFaults();
        row.misuse();
        std::vector<std::string> faults = sim::Faults();
        // Stops the test if the list is empty, since the next check reads its first entry.
        ASSERT_EQ(faults.size(), 1u) << row.name;
        // Compares only the beginning, as long as the expected text, so the simulation may add
        // details such as the call's place behind it.
        EXPECT_EQ(faults[0].compare(0, strlen(row.fault), row.fault), 0) << row.name << ": " << faults[0];
    }
    sim::ClearFaults();
    // The sentinels are refused without a fault, as the Win32 calls ignore them.
    PlatformHidClose(HID_INVALID_HANDLE);
    PlatformHidClose(nullptr);
    PlatformHidCloseEvent(nullptr);
    PlatformHidFreeRequest(nullptr);
    PlatformHidEndEnumerate(nullptr);
    EXPECT_EQ(sim::Faults(), std::vector<std::string>());
}

// Cancelling or closing a handle only asks for the end of a request. Its buffer and event stay in
// use until the result has been collected with a wait, and only then may the request be started
// again or freed.
TEST_F(SimStrictnessTest, CancelledRequestStaysInFlightUntilCollected)
{
    struct Row {
        const char* name;
        bool write;
        bool closeInsteadOfCancel;
    };
    const Row rows[] = {
        {"a cancelled read", false, false},
        {"a cancelled write", true, false},
        {"a read whose handle was closed", false, true},
    };
    // Without the stall a write could finish at once and there would be nothing to cancel. Reads
    // stay pending by themselves, because no report arrives.
    sim::StallWrites(id, sim::kForever);
    for (const Row& row : rows) {
        HidHandle h = PlatformHidOpen("dev", row.write ? HID_ACCESS_WRITE_OVERLAPPED : HID_ACCESS_READ_OVERLAPPED);
        HidHandle event = PlatformHidCreateEvent();
        HidIoRequest* r = PlatformHidNewRequest();
        // Binds the event to the request before the start, so the end of the request can signal
        // it.
        PlatformHidBindRequest(r, event);
        uint8_t buffer[5] = {0, 0x50, 0x9C, 0, 0};
        uint32_t n = 0;
        HidIoStart started = row.write ? PlatformHidStartWrite(h, r, buffer, sizeof buffer, &n)
                                       : PlatformHidStartRead(h, r, buffer, sizeof buffer, &n);
        ASSERT_EQ(started, HID_IO_PENDING) << row.name;
        if (row.closeInsteadOfCancel)
            PlatformHidClose(h);
        else
            PlatformHidCancel(h);
        // In flight: the event is not signalled, a look without waiting finds it unfinished.
        EXPECT_EQ(PlatformHidWait(event, 0), HID_WAIT_TIMEOUT) << row.name;
        // The look without waiting must not collect the request; the count of one below confirms
        // that it is still outstanding.
        EXPECT_FALSE(PlatformHidResult(h, r, false, &n)) << row.name;
        EXPECT_EQ(sim::UncollectedRequests(), 1) << row.name;
        // Started again before it was collected: refused, and a fault.
        HidHandle again = PlatformHidOpen("dev", row.write ? HID_ACCESS_WRITE_OVERLAPPED : HID_ACCESS_READ_OVERLAPPED);
        EXPECT_EQ(row.write ? PlatformHidStartWrite(again, r, buffer, sizeof buffer, &n)
                            : PlatformHidStartRead(again, r, buffer, sizeof buffer, &n),
                  HID_IO_FAILED)
            << row.name;
        // The fault is checked and cleared right here, so the empty list further down speaks for
        // the collecting and freeing alone.
        EXPECT_EQ(sim::Faults().size(), 1u) << row.name;
        sim::ClearFaults();
        // Collected with a wait: it ends, failed, and signals its event.
        EXPECT_FALSE(PlatformHidResult(h, r, true, &n)) << row.name;
        // A wait of 0 only looks at the event: the same look that timed out above now finds it
        // signalled.
        EXPECT_EQ(PlatformHidWait(event, 0), HID_WAIT_SIGNALLED) << row.name;
        EXPECT_EQ(sim::UncollectedRequests(), 0) << row.name;
        PlatformHidFreeRequest(r);
        // Freeing after collecting is the correct order and records nothing, even in the row whose
        // handle was closed early.
        EXPECT_EQ(sim::Faults(), std::vector<std::string>()) << row.name;
        PlatformHidCloseEvent(event);
        PlatformHidClose(again);
        // The row that closed its handle earlier must not do so again, as a second close is a
        // fault of its own.
        if (!row.closeInsteadOfCancel)
            PlatformHidClose(h);
    }

    // Freed while in flight: a fault.
    HidHandle h = PlatformHidOpen("dev", HID_ACCESS_READ_OVERLAPPED);
    HidIoRequest* r = PlatformHidNewRequest();
    uint8_t buffer[5];
    uint32_t n = 0;
    ASSERT_EQ(PlatformHidStartRead(h, r, buffer, sizeof buffer, &n), HID_IO_PENDING);
    // The cancel alone does not make the request free to go, so the next line breaks the rule that
    // the result is collected first.
    PlatformHidCancel(h);
    PlatformHidFreeRequest(r);
    EXPECT_EQ(sim::Faults(), std::vector<std::string>{"a request freed before its result was collected"});
    sim::ClearFaults();
    PlatformHidClose(h);
}

// An open file can be neither replaced nor removed. POSIX itself would allow both, so the
// simulation has to refuse them for the tests to notice a file left open.
TEST_F(SimStrictnessTest, OpenFilesAreCountedAndCannotBeReplaced)
{
    char pattern[] = "/tmp/voip1511-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, target = dir + "/a.cfg", other = dir + "/b.tmp";
    FILE* out = PlatformFileOpen(other.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(PlatformFileClose(out));
    FILE* in = PlatformFileOpen(other.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(sim::OpenFileCount(), 1);
    // The target does not exist yet, so the open source is the only thing in the way.
    EXPECT_FALSE(PlatformFileReplace(other.c_str(), target.c_str())) << "the source is open";
    EXPECT_FALSE(PlatformFileRemove(other.c_str())) << "it is open";
    EXPECT_TRUE(PlatformFileClose(in));
    EXPECT_EQ(sim::OpenFileCount(), 0);
    EXPECT_TRUE(PlatformFileReplace(other.c_str(), target.c_str()));
    in = PlatformFileOpen(target.c_str(), "r");
    // The successful replacement moved b.tmp away, so it has to be created again to serve as a
    // source.
    out = PlatformFileOpen(other.c_str(), "w");
    EXPECT_FALSE(PlatformFileReplace(other.c_str(), target.c_str())) << "the target is open";
    EXPECT_TRUE(PlatformFileClose(out));
    EXPECT_TRUE(PlatformFileClose(in));
    // A refused replacement or removal is an ordinary failure told by the return value, not a
    // fault.
    EXPECT_EQ(sim::Faults(), std::vector<std::string>());
    EXPECT_FALSE(PlatformFileClose(in)); // closed twice: refused, not passed to fclose
    EXPECT_EQ(sim::Faults(), std::vector<std::string>{"PlatformFileClose on a file that is not open"});
    sim::ClearFaults();
    // Both names exist again at this point, and rmdir needs an empty folder, so the two files go
    // first.
    EXPECT_TRUE(PlatformFileRemove(other.c_str()));
    EXPECT_TRUE(PlatformFileRemove(target.c_str()));
    rmdir(dir.c_str());
}

} // namespace
