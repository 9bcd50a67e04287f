// Report transfer on its own: what HidDevice hands the platform, and its
// bounded waits, against one simulated interface.
#include <gtest/gtest.h>

#include <vector>

#include "hid/hid_device.h"
#include "platform/thread.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_hid.h"
#include "tests/support/strict_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The interface has no strings set, which is enough because Open gets null filters. The ASSERT in
// SetUp keeps the test body from running on a closed device; TearDown still runs then.
class HidDeviceTransferTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::ResetBus();
        sim::InterfaceSpec spec;
        spec.path = "dev";
        spec.vendorId = 0x0471;
        spec.productId = 0x2013;
        id = sim::AddInterface(spec);
        ASSERT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK);
        // Drops anything the opening itself recorded, so that indexes and sizes count from the
        // first transfer of the test.
        sim::ClearTransfers(id);
    }
    void TearDown() override
    {
        // Closed by hand because the member's destructor runs after TearDown, too late for the
        // counts below. Time-outs must have left no request uncollected either: overlapped I/O
        // still running could write into a buffer that is already reused.
        device.Close();
        sim::ResetBus();
        EXPECT_EQ(sim::OpenHandleCountAll(), 0);
        EXPECT_EQ(sim::UncollectedRequests(), 0);
        ExpectNoPlatformFaults();
    }

    int Read(Bytes& out, int wanted, int timeoutMs = 100)
    {
        // The 0xEE filler makes bytes that ReadReport did not write stand out. On success the
        // vector shrinks to the reported length, so a test of the bytes beyond a short report
        // needs its own buffer.
        out.assign(wanted, 0xEE);
        int len = wanted;
        int status = device.ReadReport(REPORT_IN, 0, out.data(), &len, timeoutMs);
        if (status == HID_OK)
            out.resize(len);
        return status;
    }

    // Declared before device, hence destroyed after it: the clock exists for the device's whole
    // life.
    sim::VirtualClock clock;
    sim::InterfaceId id = -1;
    HidDevice device;
};

TEST_F(HidDeviceTransferTest, BytesHandedToThePlatform)
{
    const uint8_t data[64] = {0xA1, 0xB2, 0xC3, 0xD4};
    // The first byte is the report ID. Asking for 4 bytes fetches 5, ID included, and hands back
    // 11 22 33 44; the 55 is left out.
    sim::SetFeatureReport(id, Bytes{0x07, 0x11, 0x22, 0x33, 0x44, 0x55});

    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_OK);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 0), HID_OK);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 9, data, 64), HID_OK);
    EXPECT_EQ(device.WriteReport(REPORT_FEATURE, 7, data, 3), HID_OK);
    uint8_t feature[4] = {};
    int len = 4;
    EXPECT_EQ(device.ReadReport(REPORT_FEATURE, 7, feature, &len, 0), HID_OK);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(Bytes(feature, feature + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    Bytes in;
    // No input report is queued, so these two reads time out. They are made for the request sizes
    // they record, 5 and 65.
    EXPECT_EQ(Read(in, 4, 10), HID_TIMEOUT);
    EXPECT_EQ(Read(in, 64, 10), HID_TIMEOUT);

    // A feature report goes out at full size whatever its len: the ID, the 3 bytes asked for, then
    // zeros up to 65. The fourth data byte, D4, must not appear.
    Bytes feature65(65, 0);
    feature65[0] = 7;
    feature65[1] = 0xA1;
    feature65[2] = 0xB2;
    feature65[3] = 0xC3;
    Bytes out64(65, 0);
    out64[0] = 9;
    for (int i = 0; i < 4; ++i)
        out64[1 + i] = data[i];

    std::vector<sim::TransferRecord> t = sim::Transfers(id);
    // Four writes, one fetch and two reads, in call order. The test stops here on another count,
    // since the lines below index up to t[6].
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].kind, sim::Transfer::Output);
    EXPECT_EQ(t[0].bytes, (Bytes{0x00, 0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(t[1].bytes, (Bytes{0x00})); // len 0: the report ID alone
    EXPECT_EQ(t[2].bytes, out64);         // len 64 is accepted
    EXPECT_EQ(t[3].kind, sim::Transfer::FeatureSent);
    EXPECT_EQ(t[3].bytes, feature65); // always 65 bytes
    EXPECT_EQ(t[4].kind, sim::Transfer::FeatureFetched);
    EXPECT_EQ(t[4].size, 5u);
    EXPECT_EQ(t[5].kind, sim::Transfer::InputRead);
    EXPECT_EQ(t[5].size, 5u); // len + 1 for the report ID
    EXPECT_EQ(t[6].size, 65u);
}

TEST_F(HidDeviceTransferTest, InvalidParametersDoNoIo)
{
    // Larger than the 64 bytes allowed, so that the calls with 65 still describe memory that
    // exists.
    uint8_t data[70] = {};
    int len = 4;
    int tooLong = 65;
    int negative = -1;
    EXPECT_EQ(device.WriteReport(REPORT_IN, 0, data, 4), HID_INVALID_PARAM);
    EXPECT_EQ(device.WriteReport(ReportType(3), 0, data, 4), HID_INVALID_PARAM);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 65), HID_INVALID_PARAM);
    EXPECT_EQ(device.WriteReport(REPORT_FEATURE, 0, data, 65), HID_INVALID_PARAM);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, -1), HID_INVALID_PARAM);
    EXPECT_EQ(device.ReadReport(REPORT_OUT, 0, data, &len, 100), HID_INVALID_PARAM);
    EXPECT_EQ(device.ReadReport(REPORT_IN, 0, data, &tooLong, 100), HID_INVALID_PARAM);
    EXPECT_EQ(device.ReadReport(REPORT_FEATURE, 0, data, &tooLong, 100), HID_INVALID_PARAM);
    EXPECT_EQ(device.ReadReport(REPORT_IN, 0, data, &negative, 100), HID_INVALID_PARAM);
    EXPECT_EQ(device.ReadReport(REPORT_IN, 0, data, nullptr, 100), HID_INVALID_PARAM);
    EXPECT_TRUE(sim::Transfers(id).empty());
}

TEST_F(HidDeviceTransferTest, InputReads)
{
    Bytes in;
    // Nothing comes: a time-out after the full wait, then the next read works.
    uint64_t t0 = sim::NowMs();
    EXPECT_EQ(Read(in, 4), HID_TIMEOUT);
    EXPECT_EQ(sim::NowMs() - t0, 100u);

    sim::QueueInputReport(id, Bytes{0x00, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(Read(in, 4), HID_OK);
    EXPECT_EQ(in, (Bytes{0x01, 0x02, 0x03, 0x04}));

    // A short report: its length, and zeros in the rest of the caller's buffer.
    sim::QueueInputReport(id, Bytes{0x00, 0x09, 0x08});
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int len = 4;
    EXPECT_EQ(device.ReadReport(REPORT_IN, 0, buffer, &len, 100), HID_OK);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x09, 0x08, 0x00, 0x00}));

    // One that arrives during the wait ends it then.
    t0 = sim::NowMs();
    // The last argument is a point in virtual time, not a delay. The read may wait 100 ms but must
    // end at 40.
    sim::QueueInputReport(id, Bytes{0x00, 0x00, 0x01, 0x00, 0x00}, t0 + 40);
    EXPECT_EQ(Read(in, 4), HID_OK);
    EXPECT_EQ(sim::NowMs() - t0, 40u);
    EXPECT_EQ(in, (Bytes{0x00, 0x01, 0x00, 0x00}));

    // A longer report is cut to what was asked for.
    sim::QueueInputReport(id, Bytes{0x00, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Read(in, 4), HID_OK);
    EXPECT_EQ(in, (Bytes{1, 2, 3, 4}));
}

TEST_F(HidDeviceTransferTest, ReportInTheCancelWindowIsDeliveredOnce)
{
    for (int i = 0; i < 300; ++i) {
        // The read's wait runs out and the report arrives with the cancel. The outcome must come
        // from the finished request, not from the expired wait, or the report would be lost. The
        // second read must time out, which shows that the report was not kept for it. The byte
        // wraps at i = 256, but neighbouring rounds still differ.
        sim::DeliverNextReportOnCancel(id);
        sim::QueueInputReport(id, Bytes{0x00, 0x00, uint8_t(i), 0x01, 0x00});
        Bytes in;
        ASSERT_EQ(Read(in, 4), HID_OK) << i;
        EXPECT_EQ(in, (Bytes{0x00, uint8_t(i), 0x01, 0x00}));
        ASSERT_EQ(Read(in, 4), HID_TIMEOUT) << "delivered twice at " << i;
    }
}

TEST_F(HidDeviceTransferTest, UnpluggedDeviceFailsEveryTransfer)
{
    Bytes in;
    uint8_t data[4] = {};
    // A read that fails as on an unplugged device is an error, not a time-out.
    sim::FailNextRead(id);
    EXPECT_EQ(Read(in, 4), HID_IO_ERROR);
    // The handles stay open on a device that is gone, so each kind of transfer has to meet the
    // error itself.
    sim::RemoveInterface(id);
    EXPECT_EQ(Read(in, 4), HID_IO_ERROR);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_IO_ERROR);
    EXPECT_EQ(device.WriteReport(REPORT_FEATURE, 0, data, 4), HID_IO_ERROR);
    int len = 4;
    EXPECT_EQ(device.ReadReport(REPORT_FEATURE, 0, data, &len, 0), HID_IO_ERROR);
}

TEST_F(HidDeviceTransferTest, ClosedHandlesFail)
{
    device.Close();
    Bytes in;
    uint8_t data[4] = {};
    EXPECT_EQ(Read(in, 4), HID_IO_ERROR);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_IO_ERROR);
    EXPECT_EQ(device.WriteReport(REPORT_FEATURE, 0, data, 4), HID_IO_ERROR);
}

TEST_F(HidDeviceTransferTest, WritesAreBounded)
{
    uint8_t data[4] = {0x50, 0x9C, 0x00, 0x00};
    // A write is bounded at 1000 ms: stalled for 300 it ends at 300, stalled for 5000 it is given
    // up at 1000. A taken of 0 means that the cancelled report did not reach the device.
    struct Case {
        const char* name;
        uint64_t stallMs;
        int expected;
        uint64_t tookMs;
        size_t taken;
    } cases[] = {
        {"taken at once", 0, HID_OK, 0, 1},
        {"taken late but in time", 300, HID_OK, 300, 1},
        {"never taken", sim::kForever, HID_IO_ERROR, 1000, 0},
        {"taken too late", 5000, HID_IO_ERROR, 1000, 0},
    };
    for (const Case& c : cases) {
        sim::ClearTransfers(id);
        sim::StallWrites(id, c.stallMs);
        uint64_t t0 = sim::NowMs();
        EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), c.expected) << c.name;
        EXPECT_EQ(sim::NowMs() - t0, c.tookMs) << c.name;
        EXPECT_EQ(sim::Transfers(id).size(), c.taken) << c.name;
    }
    // The cancelled write is over: later writes go through normally.
    sim::StallWrites(id, 0);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_OK);
    // With 0 no further write succeeds. This failure gives the same status as a write that was
    // given up.
    sim::FailWritesAfter(id, 0);
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_IO_ERROR);
}

// A stack that loses the cancel: the write is given the grace, then left to
// the system with its buffer, request and event; they are freed at the first
// close after the system let go, and a fresh set serves the next opening.
TEST_F(HidDeviceTransferTest, AWriteWhoseCancelIsLostIsLeftToTheSystem)
{
    uint8_t data[4] = {0x50, 0x9C, 0x00, 0x00};
    const uint64_t kBoundMs = HidDevice::kWriteTimeoutMs;
    const uint64_t kGraceMs = HidDevice::kCancelGraceMs;
    struct Case {
        const char* name;
        uint64_t stallMs;
        uint64_t tookMs;
        size_t taken;
        int left; // writes left in flight as the call returns
    } cases[] = {
        {"taken inside the grace", kBoundMs + kGraceMs / 2, kBoundMs + kGraceMs / 2, 1, 0},
        {"taken after the grace", kBoundMs + 3 * kGraceMs, kBoundMs + kGraceMs, 0, 1},
        {"never taken", sim::kForever, kBoundMs + kGraceMs, 0, 1},
    };
    sim::LoseWriteCancels(id, true);
    for (const Case& c : cases) {
        sim::ClearTransfers(id);
        sim::StallWrites(id, c.stallMs);
        uint64_t t0 = sim::NowMs();
        EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_IO_ERROR) << c.name;
        EXPECT_EQ(sim::NowMs() - t0, c.tookMs) << c.name;
        EXPECT_EQ(sim::Transfers(id).size(), c.taken) << c.name;
        EXPECT_EQ(HidDevice::WritesLeftInFlight(), c.left) << c.name;
        EXPECT_EQ(sim::WritesInFlightAfterCancel(), c.left) << c.name;
        // The connection is dropped after a failed write; the next opening
        // has a fresh request and event, and what the system let go of since
        // is freed.
        PlatformSleepMs(unsigned(3 * kGraceMs));
        device.Close();
        sim::StallWrites(id, 0);
        ASSERT_EQ(device.Open(0x0471, 0x2013, nullptr, nullptr), HID_OK) << c.name;
        EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_OK) << c.name;
    }
    // The write never taken stays the system's until the device goes.
    EXPECT_EQ(HidDevice::WritesLeftInFlight(), 1);
    sim::RemoveInterface(id);
    device.Close();
    EXPECT_EQ(HidDevice::WritesLeftInFlight(), 0);
    EXPECT_EQ(sim::WritesInFlightAfterCancel(), 0);
    EXPECT_EQ(sim::LiveRequestCount(), 2) << "the device's own read and write requests";
}

// The bound the docs give a write whose cancel is lost: its 1 s, then 100 ms
// of grace; and the close that follows frees what it can without waiting for
// what the system still holds.
TEST_F(HidDeviceTransferTest, ALostCancelEndsTheWriteAfterOneSecondAndATenth)
{
    uint8_t data[4] = {0x50, 0x9C, 0x00, 0x00};
    sim::LoseWriteCancels(id, true);
    sim::StallWrites(id, sim::kForever);
    uint64_t t0 = sim::NowMs();
    EXPECT_EQ(device.WriteReport(REPORT_OUT, 0, data, 4), HID_IO_ERROR);
    EXPECT_EQ(sim::NowMs() - t0, 1100u);
    EXPECT_EQ(HidDevice::WritesLeftInFlight(), 1);

    t0 = sim::NowMs();
    device.Close();
    EXPECT_EQ(sim::NowMs(), t0);
    EXPECT_EQ(HidDevice::WritesLeftInFlight(), 1);
    sim::RemoveInterface(id);
    device.Close();
    EXPECT_EQ(HidDevice::WritesLeftInFlight(), 0);
}

} // namespace
