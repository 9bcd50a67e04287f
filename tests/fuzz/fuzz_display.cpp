// The display text: any bytes through SetCallState and UpdateDisplay (and the
// ring record through Ring and UpdateRing), on a scripted HID platform and
// the virtual clock. The records must carry exactly the upper-cased text and
// its terminator, n / 2 + 5 of them for n bytes, and a handset model fed with
// them must show the text; a write that fails ends the update there, and the
// half-sent update never shows.
#include <string.h>

#include <string>
#include <vector>

#include "handset/display.h"
#include "hid/hid_device.h"
#include "plugin/call_state.h"
#include "plugin/exports/phone.h"
#include "plugin/settings.h"
#include "testbed/handset/handset_model.h"
#include "testbed/sim/sim_clock.h"
#include "testbed/sim/sim_system.h"
#include "tests/fuzz/scripted_hid.h"
#include "tests/support/fuzz_input.h"

namespace {

const int kMaxTexts = 64;

typedef std::vector<uint8_t> Record;

int PHONE_CALL OnLog(void*, const char* line)
{
    size_t n = strlen(line);
    FUZZ_CHECK(n >= 1 && n <= 1022 && line[n - 1] == '\n', "log line of %zu bytes", n);
    return 0;
}
void PHONE_CALL OnConnect(void) {}
int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The update as the handset expects it, written out from the record forms.
std::vector<Record> ExpectedUpdate(const std::string& text, bool ringing)
{
    std::vector<Record> out = {
        {0x10, 0x00, 0x00, 0x30}, {0x50, 0x9A, uint8_t(ringing ? 0x04 : 0x00), 0x01}, {0x50, 0x89, 0x00, 0x00}};
    if (text.empty()) {
        out.insert(out.end(),
                   {{0x50, 0x8B, 0x01, 0x00}, {0x50, 0x8C, '1', '2'}, {0x50, 0x8C, '3', '4'}, {0x50, 0x8C, '5', '6'}});
    } else {
        std::string stream;
        for (char c : text)
            stream.push_back(Upper(c));
        stream.push_back('\0');
        if (stream.size() % 2 != 0)
            stream.push_back('\0');
        for (size_t i = 0; i < stream.size(); i += 2)
            out.push_back({0x50, 0x97, uint8_t(stream[i]), uint8_t(stream[i + 1])});
    }
    out.push_back({0x50, 0x9E, 0x00, 0x04});
    return out;
}

// The four record bytes of every output report from `from` on, after checking
// that each is a five-byte report with ID 0.
std::vector<Record> RecordsSince(size_t from)
{
    const std::vector<std::vector<uint8_t>>& writes = scripted::Writes();
    std::vector<Record> out;
    for (size_t i = from; i < writes.size(); ++i) {
        FUZZ_CHECK(writes[i].size() == 5 && writes[i][0] == 0, "write %zu: %zu bytes", i, writes[i].size());
        out.emplace_back(writes[i].begin() + 1, writes[i].end());
    }
    return out;
}

void Feed(HandsetModel& model, const std::vector<Record>& records)
{
    for (const Record& r : records) {
        uint8_t report[5] = {0, r[0], r[1], r[2], r[3]};
        model.OnOutputReport(report, sizeof report, 0);
    }
}

std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        char hex[5];
        snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        out += hex;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every 10 ms pause after a record passes at once.
    static sim::VirtualClock clock;
    sim::SetLocalTime(12, 34, 56);
    SetCallbacks(nullptr, OnLog, OnConnect, OnKey);
    return 0;
}

// Input: a flags byte, a byte that picks the record whose write fails, then
// texts separated by zero bytes, each sent as one call state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t flags = in.Byte();
    uint8_t failPick = in.Byte();
    const int ringMode = flags & 3;   // never, always, every other text, with -1
    const bool ringToo = flags & 4;   // UpdateRing after every display update
    const bool failLast = flags & 16; // a write of the last display update fails

    scripted::Reset();
    scripted::PendWrites(flags & 8);
    Ring(0);
    sharedCallState.ringChanged = false;
    HandsetModel model;
    model.PowerOn();
    {
        HidDevice device;
        FUZZ_CHECK(device.Open(0x0471, 0x2013, nullptr, nullptr) == HID_OK, "the scripted handset opens");
        std::string shown; // what the model shows after the last complete update
        for (int i = 0; i < kMaxTexts && !in.Empty(); ++i) {
            std::string text = in.UntilZero();
            bool last = in.Empty() || i == kMaxTexts - 1;
            int32_t ring = ringMode == 0 ? 0 : ringMode == 1 ? 1 : ringMode == 2 ? (i % 2) : -1;
            Ring(ring);
            customConf.ringType = unsigned(i % 5);
            SetCallState(i, text.c_str());

            std::vector<Record> expected = ExpectedUpdate(text, ring != 0);
            if (!text.empty())
                FUZZ_CHECK(expected.size() == text.size() / 2 + 5, "record count for %zu bytes", text.size());
            int failAt = failLast && last ? int(failPick % expected.size()) : -1;
            scripted::FailWriteAt(failAt < 0 ? -1 : scripted::WriteAttempts() + failAt);

            size_t before = scripted::Writes().size();
            int status = UpdateDisplay(device);
            FUZZ_CHECK(!scripted::RequestPending(), "a write still runs after UpdateDisplay returned");
            FUZZ_CHECK(!sharedCallState.stateChanged, "the change flag is still raised");
            std::vector<Record> sent = RecordsSince(before);
            Feed(model, sent);
            if (failAt < 0) {
                FUZZ_CHECK(status == HID_OK, "status %d", status);
                FUZZ_CHECK(sent == expected, "text \"%s\": %zu records sent, %zu expected", Printable(text).c_str(),
                           sent.size(), expected.size());
                shown = text.empty() ? "12:34:56" : "";
                for (char c : text)
                    shown.push_back(Upper(c));
                FUZZ_CHECK(model.Display() == shown && model.RingingIndicator() == (ring != 0),
                           "the handset shows \"%s\" for \"%s\"", Printable(model.Display()).c_str(),
                           Printable(text).c_str());
            } else {
                // Stopped at the failed write: what went before it went out, nothing after.
                FUZZ_CHECK(status == HID_IO_ERROR, "status %d after a failed write", status);
                FUZZ_CHECK(sent == std::vector<Record>(expected.begin(), expected.begin() + failAt),
                           "failed at record %d: %zu sent", failAt, sent.size());
                FUZZ_CHECK(model.Display() == shown, "a half-sent update shows \"%s\"",
                           Printable(model.Display()).c_str());
                // The comm thread drops the connection and opens again later.
                device.Close();
                scripted::FailWriteAt(-1);
                FUZZ_CHECK(device.Open(0x0471, 0x2013, nullptr, nullptr) == HID_OK, "reopening");
                continue;
            }

            if (ringToo) {
                sharedCallState.ringChanged = true;
                before = scripted::Writes().size();
                FUZZ_CHECK(UpdateRing(device) == HID_OK, "ring write");
                FUZZ_CHECK(!sharedCallState.ringChanged, "the ring flag is still raised");
                sent = RecordsSince(before);
                Record want = ring != 0 ? Record{0x50, 0x9C, uint8_t(i % 5 + 7), 0x8D} : Record{0x50, 0x9C, 0, 0};
                FUZZ_CHECK(sent.size() == 1 && sent[0] == want, "ring record for state %d", ring);
                Feed(model, sent);
                FUZZ_CHECK(model.RingerOn() == (ring != 0) && (ring == 0 || model.RingType() == i % 5),
                           "ringer after state %d", ring);
            }
        }
        FUZZ_CHECK(model.UnknownRecords() == 0, "%d records the handset does not know", model.UnknownRecords());
    }
    FUZZ_CHECK(scripted::OpenHandles() == 0 && scripted::LiveEvents() == 0, "%d handles, %d events left",
               scripted::OpenHandles(), scripted::LiveEvents());
    return 0;
}
