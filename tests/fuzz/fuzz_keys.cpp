// The key report stream: any sequence of input reports, short reads,
// time-outs and read failures through PollKeys, on a scripted HID platform.
// A failed read drops the connection as the comm thread does, and the
// handset is opened again. What the host hears must make sense whatever the
// handset sends: only key numbers of the table, a release only of a key
// whose press it heard within the connection, nothing for a repeated report,
// and no read request left running once PollKeys has returned. Beyond that,
// nothing may be lost: a new code is pressed at the next time-out, and a
// release releases the larger code of a chord (the key numbers come from
// the handset model's own copy of the table).
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "handset/keys.h"
#include "hid/hid_device.h"
#include "plugin/exports/phone.h"
#include "testbed/handset/handset_model.h"
#include "tests/fuzz/scripted_hid.h"
#include "tests/support/fuzz_input.h"

namespace {

const int kMaxSteps = 4000;
const uint16_t kTableCodes[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100,
                                0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x2200, 0x4000, 0x8000, 0x8800};
// The host's key numbers, written out here rather than taken from the table.
const std::set<int> kKeyNumbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 17, 18, 19, 20};

struct KeyCall {
    int keyNumber;
    int state;
};

std::vector<KeyCall> calls;
int badCookies = 0;
int cookie;

int PHONE_CALL OnLog(void* c, const char* line)
{
    badCookies += c != &cookie;
    size_t n = strlen(line);
    FUZZ_CHECK(n >= 1 && n <= 1022 && line[n - 1] == '\n', "log line of %zu bytes", n);
    return 0;
}

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void* c, int keyNumber, int state)
{
    badCookies += c != &cookie;
    calls.push_back(KeyCall{keyNumber, state});
    return 0;
}

// Mostly keys of the table and releases, now and then any pattern at all.
uint16_t NextCode(FuzzInput& in)
{
    uint8_t c = in.Byte();
    if (c & 0x80)
        return uint16_t(in.Byte() << 8 | in.Byte());
    c %= 24;
    if (c < 18)
        return kTableCodes[c];
    return c < 22 ? 0 : (c == 22 ? 0x0003 : 0xFFFF);
}

scripted::ReadStep NextStep(FuzzInput& in)
{
    using scripted::ReadEnd;
    uint8_t op = in.Byte() % 8;
    switch (op) {
    case 0:
    case 1:
    case 2: {
        uint8_t first = in.Byte();
        uint16_t code = NextCode(in);
        uint8_t last = in.Byte();
        ReadEnd end = op == 0 ? ReadEnd::AtOnce : op == 1 ? ReadEnd::Signalled : ReadEnd::ReportOnCancel;
        return {end, {0x00, first, uint8_t(code >> 8), uint8_t(code & 0xFF), last}};
    }
    case 3: // any length, report ID included; a short one is a short read
        return {in.Byte() & 1 ? ReadEnd::AtOnce : ReadEnd::Signalled, in.Bytes(in.Byte() % 8)};
    case 4:
        return {ReadEnd::TimeOut, {}};
    case 5:
        return {ReadEnd::StartFails, {}};
    case 6:
        return {ReadEnd::CompletionFails, {}};
    default:
        return {ReadEnd::WaitFails, {}};
    }
}

int ExpectedStatus(scripted::ReadEnd end)
{
    switch (end) {
    case scripted::ReadEnd::AtOnce:
    case scripted::ReadEnd::Signalled:
    case scripted::ReadEnd::ReportOnCancel:
        return HID_OK;
    case scripted::ReadEnd::TimeOut:
        return HID_TIMEOUT;
    default:
        return HID_IO_ERROR;
    }
}

// What the handset has said and the host has heard within one connection.
struct Connection {
    bool haveCode = false; // a whole report has been read in this connection
    // The code the handset is taken to hold: the larger of a chord, 0 after
    // a release. A report of this code again is a repeat. (A rejected smaller
    // code sent twice is not: it re-arms the press of the larger one.)
    uint16_t held = 0;
    bool pressOwed = false;  // a new code the host has not yet heard pressed
    std::multiset<int> down; // keys pressed and not yet released
};

std::vector<KeyCall> Owed(const Connection& c, bool release)
{
    std::vector<KeyCall> out;
    int key = c.held ? HandsetModel::KeyForRawCode(c.held) : -1;
    if (key < 0)
        return out;
    if (c.pressOwed)
        out.push_back(KeyCall{key, 1});
    if (release)
        out.push_back(KeyCall{key, 0});
    return out;
}

bool Same(const std::vector<KeyCall>& a, const std::vector<KeyCall>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].keyNumber != b[i].keyNumber || a[i].state != b[i].state)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetCallbacks(&cookie, OnLog, OnConnect, OnKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    scripted::Reset();
    {
        HidDevice device;
        FUZZ_CHECK(device.Open(0x0471, 0x2013, nullptr, nullptr) == HID_OK, "the scripted handset opens");
        KeyState keys = {0, false, false};
        Connection connection;
        for (int i = 0; i < kMaxSteps && !in.Empty(); ++i) {
            scripted::ReadStep step = NextStep(in);
            scripted::SetNextRead(step);
            calls.clear();
            int status = PollKeys(device, keys);
            FUZZ_CHECK(!scripted::RequestPending(), "step %d: a read still runs after PollKeys returned", i);
            FUZZ_CHECK(status == ExpectedStatus(step.end), "step %d: status %d", i, status);

            for (const KeyCall& call : calls) {
                FUZZ_CHECK(kKeyNumbers.count(call.keyNumber) == 1, "step %d: key number %d", i, call.keyNumber);
                FUZZ_CHECK(call.state == 0 || call.state == 1, "step %d: state %d", i, call.state);
                if (call.state == 1) {
                    connection.down.insert(call.keyNumber);
                } else {
                    auto it = connection.down.find(call.keyNumber);
                    FUZZ_CHECK(it != connection.down.end(), "step %d: release of key %d without its press", i,
                               call.keyNumber);
                    connection.down.erase(it);
                }
            }

            bool whole = status == HID_OK && step.report.size() >= 5;
            if (status == HID_TIMEOUT) {
                // A time-out reports the held key down, if the host has not heard it yet.
                FUZZ_CHECK(Same(calls, Owed(connection, false)), "step %d: %zu calls at a time-out", i, calls.size());
                connection.pressOwed = false;
            } else if (!whole) {
                // Failures and short reads leave the host alone.
                FUZZ_CHECK(calls.empty(), "step %d: %zu calls without a whole report", i, calls.size());
            } else {
                uint16_t code = uint16_t(step.report[2] << 8 | step.report[3]);
                bool repeat = connection.haveCode && code == connection.held;
                bool release = code == 0 && connection.haveCode && !repeat;
                if (repeat) {
                    FUZZ_CHECK(calls.empty(), "step %d: %zu calls for repeated code 0x%04X", i, calls.size(), code);
                } else if (release) {
                    FUZZ_CHECK(Same(calls, Owed(connection, true)), "step %d: %zu calls at the release of 0x%04X", i,
                               calls.size(), connection.held);
                    connection.held = 0;
                    connection.pressOwed = false;
                } else {
                    // A press is held back until its release or a time-out.
                    FUZZ_CHECK(calls.empty(), "step %d: calls for code 0x%04X", i, code);
                    if (code > connection.held)
                        connection.held = code;
                    connection.pressOwed = true;
                }
                connection.haveCode = true;
            }

            if (status != HID_OK && status != HID_TIMEOUT) {
                // The comm thread's reaction: close, forget the connection's key state, open again.
                device.Close();
                keys.prevValid = false;
                keys.pressPending = false;
                connection = Connection();
                FUZZ_CHECK(scripted::OpenHandles() == 0, "step %d: handles left after Close", i);
                FUZZ_CHECK(device.Open(0x0471, 0x2013, nullptr, nullptr) == HID_OK, "step %d: reopening", i);
            }
        }
    }
    FUZZ_CHECK(scripted::OpenHandles() == 0 && scripted::LiveEvents() == 0, "%d handles, %d events left",
               scripted::OpenHandles(), scripted::LiveEvents());
    FUZZ_CHECK(badCookies == 0, "%d callbacks without the host's cookie", badCookies);
    return 0;
}
