// HidDevice's Win32 transfer code against named pipes in message mode, which
// deliver whole reports as a HID device does. The test is the device end.
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "hid/hid_device.h"

namespace {

// Two listening instances: OpenPath connects its write handle and its read
// handle, one to each. Reports for the plug-in go to both (only the read
// handle reads them); its writes arrive on whichever instance it wrote to.
struct PipeDevice {
    std::string path;
    HANDLE instance[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    // These stay members because the system uses each structure until its connect completes, which
    // happens after the constructor has returned.
    OVERLAPPED connect[2] = {};

    // Both instances listen before the caller runs OpenPath. The handles are overlapped, so
    // ConnectNamedPipe returns without waiting for a client.
    explicit PipeDevice(const std::string& name, DWORD bufferSize) :
        path("\\\\.\\pipe\\" + name)
    {
        for (int i = 0; i < 2; ++i) {
            instance[i] = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 2, bufferSize,
                                           bufferSize, 0, NULL);
            connect[i].hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
            ConnectNamedPipe(instance[i], &connect[i]);
        }
    }
    ~PipeDevice()
    {
        // The pipe handle is closed first, which ends a connect still pending on it before its
        // event goes.
        for (int i = 0; i < 2; ++i) {
            CloseHandle(instance[i]);
            CloseHandle(connect[i].hEvent);
        }
    }
    // Each write is waited for before its OVERLAPPED leaves scope, as the system may fill it in
    // until then. The copy on the write handle's instance is never read and stays in the pipe's
    // buffer, so the buffer must have room for it.
    void SendReport(const uint8_t* report, DWORD size)
    {
        for (HANDLE h : instance) {
            OVERLAPPED o = {};
            o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
            DWORD n = 0;
            if (!WriteFile(h, report, size, &n, &o) && GetLastError() == ERROR_IO_PENDING)
                GetOverlappedResult(h, &o, &n, TRUE);
            CloseHandle(o.hEvent);
        }
    }
    // The next message the plug-in wrote, or an empty string after timeoutMs.
    std::string TakeReport(DWORD timeoutMs)
    {
        // Time is counted in sleeps of 10 ms, not measured: 1000 gives up to 101 passes, and 0
        // still looks once.
        for (DWORD waited = 0; waited <= timeoutMs; waited += 10) {
            for (HANDLE h : instance) {
                DWORD available = 0;
                // Peeking leaves the message in place and shows which instance has one, so the
                // ReadFile below does not wait on an idle instance.
                if (PeekNamedPipe(h, NULL, 0, NULL, &available, NULL) && available > 0) {
                    char buffer[128];
                    DWORD n = 0;
                    OVERLAPPED o = {};
                    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
                    if (!ReadFile(h, buffer, sizeof buffer, &n, &o) && GetLastError() == ERROR_IO_PENDING)
                        GetOverlappedResult(h, &o, &n, TRUE);
                    CloseHandle(o.hEvent);
                    // The length is passed because a report starts with a zero byte, which would
                    // end a C string at once.
                    return std::string(buffer, n);
                }
            }
            Sleep(10);
        }
        return std::string();
    }
    // The server handles stay open for the destructor; only the client's connection is cut, and
    // unread data is lost with it.
    void Unplug()
    {
        for (HANDLE h : instance)
            DisconnectNamedPipe(h);
    }
};

std::string Hex(const std::string& bytes)
{
    std::string out;
    char two[4];
    // Unsigned, so 0x9C prints as "9C" and not sign-extended to eight digits, which would not fit
    // in the buffer.
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

// The steps share one device and depend on their order: each read expects the pipe to be empty of
// earlier reports, and Unplug and Close end its use.
void RunChecks(const char*)
{
    // The process ID keeps test runs at the same time off each other's pipe.
    PipeDevice pipe("voip1511-transfer-" + std::to_string(GetCurrentProcessId()), 4096);
    HidDevice device;
    if (!EXPECT(device.OpenPath(pipe.path.c_str()) == HID_OK, "OpenPath on %s", pipe.path.c_str()))
        return;

    uint8_t data[4] = {};
    int len = 4;
    DWORD t0 = GetTickCount();
    int status = device.ReadReport(REPORT_IN, 0, data, &len, 100);
    DWORD took = GetTickCount() - t0;
    EXPECT(status == HID_TIMEOUT, "nothing sent: HID_TIMEOUT (%d)", status);
    // The tick count moves in steps of 10 to 16 ms, so a full 100 ms wait can measure a little
    // less.
    EXPECT(took >= 90 && took < 400, "after the 100 ms wait (%lu ms)", took);

    const uint8_t report[5] = {0x00, 0x11, 0x01, 0x00, 0x22};
    pipe.SendReport(report, sizeof report);
    // ReadReport takes the room in data through len and puts the byte count there, so len is set
    // again before each read.
    len = 4;
    // The filler differs from the zeros expected after a short report, so bytes left untouched
    // would show.
    memset(data, 0xEE, sizeof data);
    status = device.ReadReport(REPORT_IN, 0, data, &len, 100);
    EXPECT(status == HID_OK && len == 4, "a 5-byte report after the cancelled read: status %d, len %d", status, len);
    EXPECT(memcmp(data, report + 1, 4) == 0, "its four data bytes, the report ID dropped");

    // The ID and two data bytes: len must come back as 2, with the other two places in data
    // zeroed.
    const uint8_t shortReport[3] = {0x00, 0x33, 0x44};
    pipe.SendReport(shortReport, sizeof shortReport);
    len = 4;
    memset(data, 0xEE, sizeof data);
    status = device.ReadReport(REPORT_IN, 0, data, &len, 100);
    EXPECT(status == HID_OK && len == 2, "a short report: status %d, len %d", status, len);
    EXPECT(data[0] == 0x33 && data[1] == 0x44 && data[2] == 0 && data[3] == 0, "its bytes, zeros after them");

    const uint8_t record[4] = {0x50, 0x9C, 0x07, 0x8D};
    t0 = GetTickCount();
    EXPECT(device.WriteReport(REPORT_OUT, 0, record, 4) == HID_OK, "an output report is written");
    std::string written = pipe.TakeReport(1000);
    // The explicit 5 keeps the leading zero, the report ID that WriteReport puts before the four
    // bytes of record.
    EXPECT(written == std::string("\x00\x50\x9C\x07\x8D", 5), "the device end gets exactly 5 bytes: %s",
           Hex(written).c_str());

    // The pipe is still connected here, so a refusal comes from the parameters and not from a lost
    // device.
    EXPECT(device.ReadReport(REPORT_OUT, 0, data, &len, 100) == HID_INVALID_PARAM, "reading REPORT_OUT is refused");
    // data has room for 4 bytes only; the call must be refused before anything is copied.
    int tooLong = 65;
    EXPECT(device.ReadReport(REPORT_IN, 0, data, &tooLong, 100) == HID_INVALID_PARAM, "a length of 65 is refused");

    // The device goes away while a read waits, and after.
    pipe.Unplug();
    len = 4;
    status = device.ReadReport(REPORT_IN, 0, data, &len, 100);
    EXPECT(status == HID_IO_ERROR, "a read after the other end went away: HID_IO_ERROR (%d)", status);
    EXPECT(device.WriteReport(REPORT_OUT, 0, record, 4) == HID_IO_ERROR, "a write after it: HID_IO_ERROR");

    device.Close();
    len = 4;
    EXPECT(device.ReadReport(REPORT_IN, 0, data, &len, 100) == HID_IO_ERROR, "closed handles: reads fail");
    EXPECT(device.WriteReport(REPORT_OUT, 0, record, 4) == HID_IO_ERROR, "closed handles: writes fail");

    // A device end that never takes the write: the wait gives up after a second.
    PipeDevice stalled("voip1511-stall-" + std::to_string(GetCurrentProcessId()), 0);
    HidDevice second;
    if (EXPECT(second.OpenPath(stalled.path.c_str()) == HID_OK, "OpenPath on a pipe without buffer")) {
        int results[8];
        DWORD elapsed[8];
        // After the loop n is the index of the first write that failed, or 8 if none did. With two
        // writes taken and the third held, n is 2. Hence the check of n < 8 before results[n] is
        // read.
        int n = 0;
        // A pipe without buffer may still take a few writes; keep writing until one waits.
        for (; n < 8; ++n) {
            t0 = GetTickCount();
            results[n] = second.WriteReport(REPORT_OUT, 0, record, 4);
            // Each write is timed by itself, so the ones taken at once add nothing to the held
            // one's time.
            elapsed[n] = GetTickCount() - t0;
            if (results[n] != HID_OK)
                break;
        }
        if (EXPECT(n < 8, "a write is held back once the pipe is full (%d taken)", n)) {
            EXPECT(results[n] == HID_IO_ERROR, "the held write fails with HID_IO_ERROR (%d)", results[n]);
            EXPECT(elapsed[n] >= 950 && elapsed[n] < 2000, "after the bounded wait (%lu ms)", elapsed[n]);
        }
    }
}

} // namespace

const TestProgram testProgram = {"transfer_test", nullptr, false, RunChecks};
