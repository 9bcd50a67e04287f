// One HID device found by its identity, opened with three handles (identity,
// read, write) and an event for each of the read and the write, and the
// transfer of its reports with bounded waits.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/hid.h"

// Status codes of every HidDevice operation that can fail.
enum {
    HID_OK = 0,
    HID_INVALID_PARAM = 1,
    HID_DEVICE_NOT_FOUND = 2,
    HID_IO_ERROR = 3,
    HID_TIMEOUT = 4,
    HID_EVENT_ERROR = 5,
};

enum ReportType : uint8_t {
    REPORT_IN = 0,
    REPORT_OUT = 1,
    REPORT_FEATURE = 2,
};

class HidDevice {
public:
    static const int kMaxReportData = 64; // a report buffer is 65 bytes: ID and data
    static const int kWriteTimeoutMs = 1000;
    // How long a cancelled write is given to end before it is left to the
    // system: Windows ends it at once.
    static const int kCancelGraceMs = 100;

    HidDevice();
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    // manufacturer, product: null accepts any string.
    int Open(int vendorId, int productId, const char* manufacturer, const char* product);
    int OpenPath(const char* path);
    void Close();

    int WriteReport(ReportType type, uint8_t reportId, const uint8_t* data, int len);
    // len: on entry the bytes wanted, on success the bytes delivered.
    int ReadReport(ReportType type, uint8_t reportId, uint8_t* data, int* len, int timeoutMs);

    static const char* GetErrorDescription(int status);
    // Writes left to the system after their cancel and not yet seen ended, in
    // this module: each keeps its buffer, request and event until a later
    // Close of any HidDevice finds it ended, and for good when it never ends.
    static int WritesLeftInFlight();

    const std::string& DevicePath() const { return devicePath; }
    bool IsOpen() const;

private:
    int ReadInput(uint8_t* data, int* len, int timeoutMs);
    int WriteOutput(const uint8_t* report, uint32_t size);
    int MatchString(bool (*get)(HidHandle, uint16_t*, size_t), const char* wanted);
    void LeaveWriteToTheSystem();

    HidHandle deviceHandle;
    HidHandle readHandle;
    HidHandle writeHandle;
    HidHandle readEvent;
    HidIoRequest* overlapped;
    HidInterfaceClass hidGuid;
    std::string devicePath;
    // Output writes are overlapped too, so that a stalled handset cannot hold
    // the comm thread for ever. The buffer is on the heap, with the request
    // and the event: a write whose cancel is lost keeps all three.
    HidHandle writeEvent;
    HidIoRequest* writeOverlapped;
    uint8_t* writeBuffer;
};
