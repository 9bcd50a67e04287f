// The handset as a full-speed USB HID device (0471:2013), played over
// usbredir with libusbredirparser towards QEMU's usb-redir device: its
// descriptors, one 4-byte input report on the interrupt IN endpoint, one
// 4-byte output report taken as SET_REPORT on the control pipe or on an
// interrupt OUT endpoint, no report IDs. Every output report is recorded with
// its arrival time and decoded by HandsetModel; faults answer outputs with a
// stall or an error. Single-threaded: the emulator's loop calls it.
// Test equipment only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <usbredirproto.h>

#include "testbed/handset/handset_model.h"
#include "testbed/usb/usb_words.h"

struct usbredirparser;

struct UsbOutput {
    double timeMs;
    usb::OutputWay way;
    uint16_t value; // SET_REPORT's wValue (type << 8 | report ID); 0 on interrupt OUT
    usb::OutputAnswer answer;
    std::vector<uint8_t> bytes; // as they came on the wire
};

// What happened on the wire besides the outputs, for the order of events.
struct UsbEvent {
    double timeMs;
    std::string text;
};

double MonotonicMs();

class UsbHandset {
public:
    UsbHandset();
    ~UsbHandset();
    UsbHandset(const UsbHandset&) = delete;
    UsbHandset& operator=(const UsbHandset&) = delete;

    // The socket of QEMU's usb-redir chardev, connected. The device stays
    // unplugged until Plug.
    void Attach(int fd);
    int Fd() const { return fd; }
    bool Attached() const { return fd >= 0; }
    // Reads and parses what QEMU sent; false when the socket closed.
    bool OnReadable();
    bool WantsWrite();
    void OnWritable();

    bool Plug(usb::OutputWay way, std::string* error);
    void Unplug();
    bool Plugged() const { return plugged; }

    // Back to the state of a fresh start, for the next program: unplugged,
    // no fault, hold or planned unplug, no waiting input, no outputs or
    // events kept, the model powered off. The usb-redir connection stays.
    void Reset();

    // One input report of any length on the interrupt IN endpoint; a report
    // pushed before the host polls waits for it, as in a device's buffer.
    // Returns the time it went out, or 0 while it waits.
    double PushInput(const std::vector<uint8_t>& report);
    // The next input report is answered with an I/O error instead.
    void FailNextInput() { failNextInput = true; }

    // Outputs after `after` more taken are refused (kStalled or kFailed),
    // count of them (0: until cleared).
    void SetOutputFault(usb::OutputAnswer refusal, unsigned after, unsigned count);
    void ClearOutputFault();

    // The next SET_REPORT is taken but answered only ms later, or cancelled
    // by the host before that.
    void HoldNextOutput(unsigned ms) { holdMs = ms; }
    // When the next held answer is due (0: none), and answering what is due.
    double NextDueMs() const;
    void AnswerDue();

    // Unplugged right after the count-th output from now is answered (0: never).
    void UnplugAfterOutputs(unsigned count) { unplugAfter = count; }

    const std::vector<UsbOutput>& Outputs() const { return outputs; }
    const std::vector<UsbEvent>& Events() const { return events; }
    const HandsetModel& Model() const { return model; }
    HandsetState State() const { return model.State(plugged); }
    // What the host did on the wire: the output way, configuration, polling
    // and the counts of control requests, SET_IDLE, GET_REPORT and resets.
    std::string WireLine() const;

    // The emulator's log: every packet in and out, one line each.
    void SetLog(FILE* file) { logFile = file; }

    // Callbacks of the parser (public for the C trampolines).
    void OnHello();
    void OnReset();
    void OnSetConfiguration(uint64_t id, uint8_t configuration);
    void OnGetConfiguration(uint64_t id);
    void OnSetAltSetting(uint64_t id, uint8_t interface, uint8_t alt);
    void OnGetAltSetting(uint64_t id, uint8_t interface);
    void OnStartInterruptReceiving(uint64_t id, uint8_t endpoint);
    void OnStopInterruptReceiving(uint64_t id, uint8_t endpoint);
    void OnCancel(uint64_t id);
    void OnControl(uint64_t id, const void* header, const uint8_t* data, int length);
    void OnInterrupt(uint64_t id, const void* header, const uint8_t* data, int length);
    void OnDisconnectAck();
    int Read(uint8_t* data, int count);
    int Write(const uint8_t* data, int count);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void Event(const std::string& text);
    usb::OutputAnswer NextOutputAnswer();
    void TakeOutput(usb::OutputWay way, uint16_t value, const uint8_t* data, int length, usb::OutputAnswer answer);
    void SendPendingInput();
    void AfterOutput();
    std::vector<uint8_t> ConfigurationDescriptor() const;

    usbredirparser* parser = nullptr;
    int fd = -1;
    FILE* logFile = nullptr;
    bool logFailed = false; // said once on stderr
    bool helloSeen = false;
    bool plugged = false;
    usb::OutputWay way = usb::OutputWay::kControl;
    uint8_t configuration = 0;
    bool receiving = false;
    bool failNextInput = false;
    std::vector<std::vector<uint8_t>> waitingInput;
    std::vector<uint8_t> lastInput = std::vector<uint8_t>(4, 0);
    uint64_t inputId = 0;
    bool faultOn = false;
    usb::OutputAnswer faultAnswer = usb::OutputAnswer::kTaken;
    unsigned faultAfter = 0;
    unsigned faultCount = 0;
    unsigned unplugAfter = 0;
    unsigned holdMs = 0;
    struct Held {
        double dueMs;
        double sinceMs;
        uint64_t id;
        usb_redir_control_packet_header header;
    };
    std::vector<Held> held;
    std::vector<UsbOutput> outputs;
    std::vector<UsbEvent> events;
    HandsetModel model;
    int controlRequests = 0;
    int setIdle = 0;
    int getReport = 0;
    int resets = 0;
};
