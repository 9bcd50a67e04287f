/*
 * Plays a USB HID device to a usb-redir peer through libusbredirparser. Attach hooks plain C
 * callbacks into the parser and gives it the socket; once the peer's hello has come, Plug
 * announces the device. From then on OnReadable drives the parser, which calls back into the On...
 * methods, and their answers queue in the parser until OnWritable or a direct flush sends them.
 * Outputs from the control pipe and the interrupt OUT endpoint share one path: choose an answer,
 * record and decode the report, reply, then count towards a planned unplug. Inputs wait in a queue
 * until the host polls.
 */
#include "testbed/usb/usb_handset.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <usbredirparser.h>

namespace {

const uint16_t kVendor = 0x0471;
const uint16_t kProduct = 0x2013;
// Bit 7 of an endpoint address gives the direction, so 0x81 is number 1 towards the host and 0x02
// is number 2 from it. Plug derives its table slots from these values.
const uint8_t kInEndpoint = 0x81;
const uint8_t kOutEndpoint = 0x02;
const uint8_t kPacketSize = 8;
const uint8_t kIntervalMs = 10;
// The report descriptor's output report: four bytes, no report ID.
const int kOutputBytes = 4;

// What the handset takes as an output report: its four bytes, and no report
// ID (wValue's low byte 0 on SET_REPORT). Windows' HID class driver refuses
// any other write before it reaches the wire; Wine's passes some on, and a
// device stalls a request it does not know, so here the handset stalls it,
// and a program sees the refusal.
bool WellFormedOutput(uint16_t value, int length)
{
    // The high byte of wValue, the report type, is not looked at here; OnControl checks it. Thus
    // 0x0200 with 4 bytes passes, while 0x0201 with 4 bytes or 0x0200 with 5 fails.
    return (value & 0xFF) == 0 && length == kOutputBytes;
}

// Length, DEVICE; USB 1.1; class in the interface; endpoint 0's packet size;
// vendor, product, release 1.00; manufacturer, product and serial number
// strings; one configuration.
// clang-format off
const uint8_t kDeviceDescriptor[18] = {
    18, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, kPacketSize,
    kVendor & 0xFF, kVendor >> 8, kProduct & 0xFF, kProduct >> 8, 0x00, 0x01,
    1, 2, 3, 1,
};
// clang-format on

// One application collection of a vendor page: 4 input bytes, 4 output
// bytes, no report ID.
const uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x02,       //   Usage (2)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x04,       //   Report Count (4)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x03,       //   Usage (3)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x04,       //   Report Count (4)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

// Indexed by the string numbers 1, 2 and 3 in kDeviceDescriptor. Slot 0 is null because string 0
// is the language list, which OnControl answers before it looks in here.
const char* const kStrings[] = {nullptr, "Philips", "VOIP1511 handset (USB emulator)", "USB0001"};

std::string Hex(const uint8_t* data, int length)
{
    // A buffer of 4 holds the longest piece: a space, two digits and the terminator. The bytes 0A
    // and FF give "0A FF"; a length of 0 gives an empty string, so null data is fine then.
    std::string out;
    char two[4];
    for (int i = 0; i < length; ++i) {
        snprintf(two, sizeof two, i ? " %02X" : "%02X", data[i]);
        out += two;
    }
    return out;
}

UsbHandset* Self(void* priv)
{
    // priv is the pointer Attach stored in the parser, so the object has to stay at its address
    // for as long as the parser lives.
    return static_cast<UsbHandset*>(priv);
}

void LogCb(void* priv, int level, const char* msg)
{
    // The library's levels grow with verbosity, so this keeps errors and warnings and drops info
    // and debug messages.
    if (level <= usbredirparser_warning)
        Self(priv)->Log("usbredirparser: %s", msg);
}
int ReadCb(void* priv, uint8_t* data, int count)
{
    return Self(priv)->Read(data, count);
}
int WriteCb(void* priv, uint8_t* data, int count)
{
    return Self(priv)->Write(data, count);
}
void HelloCb(void* priv, usb_redir_hello_header*)
{
    Self(priv)->OnHello();
}
void ResetCb(void* priv)
{
    Self(priv)->OnReset();
}
void SetConfigurationCb(void* priv, uint64_t id, usb_redir_set_configuration_header* h)
{
    Self(priv)->OnSetConfiguration(id, h->configuration);
}
void GetConfigurationCb(void* priv, uint64_t id)
{
    Self(priv)->OnGetConfiguration(id);
}
void SetAltSettingCb(void* priv, uint64_t id, usb_redir_set_alt_setting_header* h)
{
    Self(priv)->OnSetAltSetting(id, h->interface, h->alt);
}
void GetAltSettingCb(void* priv, uint64_t id, usb_redir_get_alt_setting_header* h)
{
    Self(priv)->OnGetAltSetting(id, h->interface);
}
void StartInterruptCb(void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* h)
{
    Self(priv)->OnStartInterruptReceiving(id, h->endpoint);
}
void StopInterruptCb(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* h)
{
    Self(priv)->OnStopInterruptReceiving(id, h->endpoint);
}
void CancelCb(void* priv, uint64_t id)
{
    Self(priv)->OnCancel(id);
}
void DisconnectAckCb(void* priv)
{
    Self(priv)->OnDisconnectAck();
}
void ControlCb(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data, int length)
{
    // The packet's data belongs to the receiver from here on: OnControl has to free it through the
    // parser, as does OnInterrupt for its own packets.
    Self(priv)->OnControl(id, h, data, length);
}
void InterruptCb(void* priv, uint64_t id, usb_redir_interrupt_packet_header* h, uint8_t* data, int length)
{
    Self(priv)->OnInterrupt(id, h, data, length);
}

} // namespace

double MonotonicMs()
{
    timespec ts;
    // The monotonic clock does not jump when the wall clock is set, so differences and due times
    // stay valid. 12 s and 345000000 ns give 12345.0.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

UsbHandset::UsbHandset() = default;

UsbHandset::~UsbHandset()
{
    // The parser is null and fd is -1 if Attach never ran. The log file is not closed here; it
    // stays with whoever passed it to SetLog.
    if (parser)
        usbredirparser_destroy(parser);
    if (fd >= 0)
        close(fd);
}

// Takes over the socket, which the destructor closes. The callbacks are set before
// usbredirparser_init, which also queues this side's own hello, so WantsWrite turns true right
// after.
void UsbHandset::Attach(int socketFd)
{
    fd = socketFd;
    parser = usbredirparser_create();
    parser->priv = this;
    parser->log_func = LogCb;
    parser->read_func = ReadCb;
    parser->write_func = WriteCb;
    parser->hello_func = HelloCb;
    parser->reset_func = ResetCb;
    parser->set_configuration_func = SetConfigurationCb;
    parser->get_configuration_func = GetConfigurationCb;
    parser->set_alt_setting_func = SetAltSettingCb;
    parser->get_alt_setting_func = GetAltSettingCb;
    parser->start_interrupt_receiving_func = StartInterruptCb;
    parser->stop_interrupt_receiving_func = StopInterruptCb;
    parser->cancel_data_packet_func = CancelCb;
    parser->device_disconnect_ack_func = DisconnectAckCb;
    parser->control_packet_func = ControlCb;
    parser->interrupt_packet_func = InterruptCb;
    // A capability takes effect when both sides announce it. Plug relies on two of these: without
    // them the device version and the endpoints' packet sizes would not go out with its packets.
    // The 64-bit one sets the width of packet ids.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    // QEMU asks these of a device on its xHCI controller.
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    // The usb_host flag tells the parser that this end holds the device, which decides the packet
    // directions it accepts.
    usbredirparser_init(parser, "voip1511 usb handset", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    Event("attached to usb-redir");
}

bool UsbHandset::OnReadable()
{
    // Packet callbacks run inside this call, so by its return the device's state may have changed,
    // a planned unplug included, and answers may be queued. A read error or data the parser cannot
    // make sense of also gives false.
    return usbredirparser_do_read(parser) == 0;
}

bool UsbHandset::WantsWrite()
{
    // The null check lets a poll loop ask before Attach.
    return parser && usbredirparser_has_data_to_write(parser) > 0;
}

void UsbHandset::OnWritable()
{
    usbredirparser_do_write(parser);
}

// The parser keeps calling this until it returns 0 or less, so the socket must be non-blocking:
// EAGAIN becomes 0, "nothing more for now", and ends the round.
int UsbHandset::Read(uint8_t* data, int count)
{
    ssize_t n = read(fd, data, size_t(count));
    // Zero bytes from read means the peer closed the connection. It must become -1, since the
    // parser would take 0 for "try again later".
    if (n == 0)
        return -1;
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    return int(n);
}

// A short count is fine: the parser keeps the rest and goes on from there at the next write. 0 on
// EAGAIN leaves the whole packet queued.
int UsbHandset::Write(const uint8_t* data, int count)
{
    ssize_t n = write(fd, data, size_t(count));
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    return int(n);
}

void UsbHandset::Log(const char* format, ...)
{
    if (!logFile)
        return;
    va_list args;
    va_start(args, format);
    // The stamp comes from the same clock as the times of events and outputs, so log lines can be
    // matched with them.
    fprintf(logFile, "[%12.3f] ", MonotonicMs());
    vfprintf(logFile, format, args);
    fputc('\n', logFile);
    va_end(args);
    // Flushing each line keeps the log complete up to a crash and brings a write error to light at
    // once. logFailed limits the complaint to one; Reset does not clear it.
    if (fflush(logFile) != 0 && !logFailed) {
        logFailed = true;
        fprintf(stderr, "usb-handset-emulator: the log cannot be written: %s\n", strerror(errno));
    }
}

void UsbHandset::Event(const std::string& text)
{
    // Kept even when no log file is set, so Events() does not depend on logging.
    events.push_back({MonotonicMs(), text});
    Log("event: %s", text.c_str());
}

void UsbHandset::OnHello()
{
    // Opens the gate in Plug. Reset leaves it set, because the connection, and with it the hello,
    // outlives a program.
    helloSeen = true;
    Event("hello from usb-redir");
}

// On refusal it writes the reason to *error, which must point to a string, and changes nothing
// else. Success means the announcement is queued, not yet written to the socket.
bool UsbHandset::Plug(usb::OutputWay outputWay, std::string* error)
{
    if (!parser || !helloSeen) {
        *error = "usb-redir has not said hello";
        return false;
    }
    if (plugged) {
        *error = "already plugged in";
        return false;
    }
    // Each plug starts unconfigured and unpolled, and reports still waiting from before it are
    // dropped. Faults, a hold and a planned unplug are left alone, so they can be armed before
    // plugging in.
    way = outputWay;
    configuration = 0;
    receiving = false;
    waitingInput.clear();
    model.PowerOn();
    bool withOut = way == usb::OutputWay::kInterrupt;

    // The protocol wants interface and endpoint information before the device connect packet,
    // since the peer sets the device up from them when the connect arrives.
    usb_redir_interface_info_header interfaces = {};
    interfaces.interface_count = 1;
    interfaces.interface[0] = 0;
    // Class 3 is HID. Subclass and protocol stay 0 from the initialiser, which agrees with the
    // interface descriptor.
    interfaces.interface_class[0] = 0x03;
    usbredirparser_send_interface_info(parser, &interfaces);

    usb_redir_ep_info_header endpoints;
    memset(&endpoints, 0, sizeof endpoints);
    // The table has 32 slots: 0 to 15 for OUT endpoints, 16 to 31 for IN. Marking them invalid
    // first means just those filled in below exist. Endpoint 0x81 lands in slot 16 + 1 = 17, 0x02
    // in slot 2, and endpoint 0 takes both 0 and 16.
    for (int i = 0; i < 32; ++i) {
        endpoints.type[i] = usb_redir_type_invalid;
        endpoints.interface[i] = 0;
    }
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = kPacketSize;
    int in = 16 + (kInEndpoint & 0x0F);
    endpoints.type[in] = usb_redir_type_interrupt;
    endpoints.interval[in] = kIntervalMs;
    endpoints.max_packet_size[in] = kPacketSize;
    // Has to agree with ConfigurationDescriptor, which adds the OUT endpoint under the same
    // condition.
    if (withOut) {
        int out = kOutEndpoint & 0x0F;
        endpoints.type[out] = usb_redir_type_interrupt;
        endpoints.interval[out] = kIntervalMs;
        endpoints.max_packet_size[out] = kPacketSize;
    }
    usbredirparser_send_ep_info(parser, &endpoints);

    usb_redir_device_connect_header connect = {};
    // These fields repeat what kDeviceDescriptor says, class 0 (defined by the interface) and
    // release 1.00 included; change both together.
    connect.speed = usb_redir_speed_full;
    connect.device_class = 0;
    connect.vendor_id = kVendor;
    connect.product_id = kProduct;
    connect.device_version_bcd = 0x0100;
    usbredirparser_send_device_connect(parser, &connect);
    plugged = true;
    Event(withOut ? "plugged in, outputs on interrupt OUT" : "plugged in, outputs as SET_REPORT");
    return true;
}

void UsbHandset::Unplug()
{
    // Makes a second call harmless, so Reset can call this whatever the state.
    if (!plugged)
        return;
    usbredirparser_send_device_disconnect(parser);
    // Held requests end with the device: they are dropped without an answer, and AnswerDue finds
    // nothing left to send on their behalf.
    held.clear();
    plugged = false;
    receiving = false;
    configuration = 0;
    waitingInput.clear();
    Event("unplugged");
}

void UsbHandset::Reset()
{
    // Unplugging comes first, while its event can still be swept away by events.clear() below; the
    // next program's list then starts with the reset event alone. The log file keeps both.
    Unplug();
    failNextInput = false;
    lastInput.assign(4, 0);
    ClearOutputFault();
    unplugAfter = 0;
    holdMs = 0;
    outputs.clear();
    events.clear();
    model = HandsetModel();
    controlRequests = setIdle = getReport = resets = 0;
    Event("reset for the next program");
}

void UsbHandset::OnDisconnectAck()
{
    Event("disconnect acknowledged");
}

void UsbHandset::OnReset()
{
    ++resets;
    // Reports pushed after a bus reset wait until the host starts polling again.
    receiving = false;
    Event("bus reset");
}

// Built anew on each request because its content follows the output way of the last Plug.
// OnControl cuts the HID descriptor out by position, so the order and sizes of the first three
// blocks must stay.
std::vector<uint8_t> UsbHandset::ConfigurationDescriptor() const
{
    bool withOut = way == usb::OutputWay::kInterrupt;
    // Configuration 1 of one interface, bus powered, 100 mA; the HID
    // interface, no boot protocol; its HID descriptor with the report
    // descriptor's length; the interrupt IN endpoint.
    // clang-format off
    std::vector<uint8_t> d = {
        9, 0x02, 0, 0, 1, 1, 0, 0x80, 50,
        9, 0x04, 0, 0, uint8_t(withOut ? 2 : 1), 0x03, 0, 0, 0,
        9, 0x21, 0x11, 0x01, 0, 1, 0x22, uint8_t(sizeof kReportDescriptor), 0,
        7, 0x05, kInEndpoint, 0x03, kPacketSize, 0, kIntervalMs,
    };
    // clang-format on
    if (withOut) {
        const uint8_t out[] = {7, 0x05, kOutEndpoint, 0x03, kPacketSize, 0, kIntervalMs};
        d.insert(d.end(), out, out + sizeof out);
    }
    // Bytes 2 and 3 are the total length, low byte first. It is 9 + 9 + 9 + 7 = 34, or 41 with the
    // OUT endpoint, so the high byte stays 0.
    d[2] = uint8_t(d.size());
    return d;
}

void UsbHandset::OnSetConfiguration(uint64_t id, uint8_t value)
{
    usb_redir_configuration_status_header status = {};
    // 0 (unconfigured) and 1 are accepted. Any other value stalls, and the status then names the
    // configuration still in force: asking for 2 while in 1 gives a stall with configuration 1.
    status.status = value <= 1 ? usb_redir_success : usb_redir_stall;
    if (value <= 1)
        configuration = value;
    status.configuration = configuration;
    usbredirparser_send_configuration_status(parser, id, &status);
    Event("SET_CONFIGURATION " + std::to_string(value));
}

void UsbHandset::OnGetConfiguration(uint64_t id)
{
    usb_redir_configuration_status_header status = {};
    status.status = usb_redir_success;
    status.configuration = configuration;
    usbredirparser_send_configuration_status(parser, id, &status);
}

void UsbHandset::OnSetAltSetting(uint64_t id, uint8_t interface, uint8_t alt)
{
    usb_redir_alt_setting_status_header status = {};
    // The interface has the single setting 0, so there is nothing to store, and the status reports
    // 0 whatever was asked.
    status.status = interface == 0 && alt == 0 ? usb_redir_success : usb_redir_stall;
    status.interface = interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(parser, id, &status);
}

void UsbHandset::OnGetAltSetting(uint64_t id, uint8_t interface)
{
    usb_redir_alt_setting_status_header status = {};
    status.status = interface == 0 ? usb_redir_success : usb_redir_inval;
    status.interface = interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(parser, id, &status);
}

void UsbHandset::OnStartInterruptReceiving(uint64_t id, uint8_t endpoint)
{
    usb_redir_interrupt_receiving_status_header status = {};
    status.endpoint = endpoint;
    status.status = endpoint == kInEndpoint ? usb_redir_success : usb_redir_inval;
    // The status is queued before any report, so the host learns that polling has begun before the
    // first input arrives.
    usbredirparser_send_interrupt_receiving_status(parser, id, &status);
    if (endpoint == kInEndpoint) {
        receiving = true;
        Event("interrupt IN polled");
        SendPendingInput();
    }
}

void UsbHandset::OnStopInterruptReceiving(uint64_t id, uint8_t endpoint)
{
    usb_redir_interrupt_receiving_status_header status = {};
    status.endpoint = endpoint;
    status.status = usb_redir_success;
    usbredirparser_send_interrupt_receiving_status(parser, id, &status);
    if (endpoint == kInEndpoint) {
        // Later input reports collect in waitingInput until polling starts again.
        receiving = false;
        Event("interrupt IN no longer polled");
    }
}

// Only a held SET_REPORT can still be open when a cancel arrives. It gets its one answer here, as
// cancelled with length 0, and leaves the list so that AnswerDue cannot answer it again.
// AfterOutput is not called: a cancelled output does not count towards a planned unplug.
void UsbHandset::OnCancel(uint64_t id)
{
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].id != id)
            continue;
        usb_redir_control_packet_header h = held[i].header;
        h.status = usb_redir_cancelled;
        h.length = 0;
        usbredirparser_send_control_packet(parser, id, &h, nullptr, 0);
        char text[96];
        snprintf(text, sizeof text, "held output cancelled by the host after %.1f ms", MonotonicMs() - held[i].sinceMs);
        Event(text);
        held.erase(held.begin() + long(i));
        return;
    }
    // Everything else is answered at once: nothing is left to cancel.
    Log("cancel of %llu, already answered", (unsigned long long)id);
}

// The result is a point on MonotonicMs's clock, not a delay. Entries due at 5200 and 5100 give
// 5100.
double UsbHandset::NextDueMs() const
{
    double next = 0;
    for (const Held& h : held)
        if (next == 0 || h.dueMs < next)
            next = h.dueMs;
    return next;
}

void UsbHandset::AnswerDue()
{
    double now = MonotonicMs();
    for (size_t i = 0; i < held.size();) {
        // The index moves on past entries not yet due. After an erase it stays, because the next
        // entry slides into the same place.
        if (held[i].dueMs > now) {
            ++i;
            continue;
        }
        // The stored header still has the request's length, which tells the host how many bytes
        // were accepted.
        usb_redir_control_packet_header h = held[i].header;
        h.status = usb_redir_success;
        usbredirparser_send_control_packet(parser, held[i].id, &h, nullptr, 0);
        char text[64];
        snprintf(text, sizeof text, "held output answered after %.1f ms", now - held[i].sinceMs);
        Event(text);
        held.erase(held.begin() + long(i));
        // Runs after the erase because it may unplug and empty the list; the loop then ends on
        // size 0.
        AfterOutput();
    }
    usbredirparser_do_write(parser);
}

void UsbHandset::SetOutputFault(usb::OutputAnswer refusal, unsigned after, unsigned count)
{
    // Replaces any earlier fault. With after 2 and count 1, two well-formed outputs are taken, the
    // third is refused and the fourth is taken again.
    faultOn = true;
    faultAnswer = refusal;
    faultAfter = after;
    faultCount = count;
    Event(std::string("output fault: ") + usb::AnswerWord(refusal) + " after " + std::to_string(after) + " for " +
          (count ? std::to_string(count) : std::string("all")));
}

void UsbHandset::ClearOutputFault()
{
    faultOn = false;
    faultAfter = faultCount = 0;
}

// Each call uses up one step of the fault plan, so call it once per output. Malformed outputs are
// stalled without asking here and leave the plan as it was.
usb::OutputAnswer UsbHandset::NextOutputAnswer()
{
    if (!faultOn)
        return usb::OutputAnswer::kTaken;
    if (faultAfter > 0) {
        --faultAfter;
        return usb::OutputAnswer::kTaken;
    }
    usb::OutputAnswer answer = faultAnswer;
    // A count of 0 means no limit and is never decremented. When a limited count reaches 0 the
    // fault must go off at once, or that 0 would read as "no limit".
    if (faultCount > 0 && --faultCount == 0)
        faultOn = false;
    return answer;
}

// Refused outputs are recorded too, but do not reach the model. A held one is decoded on arrival,
// so a later cancel does not take it back.
void UsbHandset::TakeOutput(usb::OutputWay outputWay, uint16_t value, const uint8_t* data, int length,
                            usb::OutputAnswer answer)
{
    UsbOutput out;
    out.timeMs = MonotonicMs();
    out.way = outputWay;
    out.value = value;
    out.answer = answer;
    out.bytes.assign(data, data + length);
    outputs.push_back(out);
    if (answer == usb::OutputAnswer::kTaken || answer == usb::OutputAnswer::kHeld) {
        // The model reads a report as Windows writes it: report ID, then data.
        std::vector<uint8_t> report(1, 0);
        // Four wire bytes become five, with the leading 0 in the report ID's place.
        report.insert(report.end(), data, data + length);
        model.OnOutputReport(report.data(), report.size(), uint64_t(out.timeMs));
    }
}

void UsbHandset::OnControl(uint64_t id, const void* headerIn, const uint8_t* data, int length)
{
    // The reply reuses a copy of the request's header, so a branch below changes just status and
    // length.
    usb_redir_control_packet_header h = *static_cast<const usb_redir_control_packet_header*>(headerIn);
    ++controlRequests;
    std::vector<uint8_t> reply;
    h.status = usb_redir_success;
    bool in = (h.requesttype & 0x80) != 0;
    // For GET_DESCRIPTOR these are descriptor type and index; for reports, report type and ID. A
    // value of 0x0200 splits into type 2 (output) and ID 0.
    uint8_t type = uint8_t(h.value >> 8);
    uint8_t index = uint8_t(h.value & 0xFF);
    if (h.requesttype == 0x80 && h.request == 0x06) { // GET_DESCRIPTOR, device
        if (type == 0x01) {
            reply.assign(kDeviceDescriptor, kDeviceDescriptor + sizeof kDeviceDescriptor);
        } else if (type == 0x02 && index == 0) {
            reply = ConfigurationDescriptor();
        } else if (type == 0x03 && index == 0) {
            // String 0 lists the languages: 4 bytes in length, type 3, then 0x0409 (US English),
            // low byte first.
            reply = {4, 0x03, 0x09, 0x04};
        } else if (type == 0x03 && index < sizeof kStrings / sizeof kStrings[0]) {
            const char* text = kStrings[index];
            // Strings travel as UTF-16, low byte first, so each ASCII character is followed by a
            // 0. "USB0001" has 7 characters and gives 2 + 14 = 16 bytes.
            reply = {uint8_t(2 + 2 * strlen(text)), 0x03};
            for (const char* c = text; *c; ++c) {
                reply.push_back(uint8_t(*c));
                reply.push_back(0);
            }
        } else {
            h.status = usb_redir_stall;
        }
    } else if (h.requesttype == 0x81 && h.request == 0x06 && h.index == 0) { // GET_DESCRIPTOR, interface
        if (type == 0x22) {
            reply.assign(kReportDescriptor, kReportDescriptor + sizeof kReportDescriptor);
        } else if (type == 0x21) {
            std::vector<uint8_t> c = ConfigurationDescriptor();
            // The HID descriptor is bytes 18 to 26, behind the 9 configuration and 9 interface
            // bytes. Taking it from there keeps both answers the same.
            reply.assign(c.begin() + 18, c.begin() + 27);
        } else {
            h.status = usb_redir_stall;
        }
    } else if (h.requesttype == 0x80 && h.request == 0x00) { // GET_STATUS
        reply = {0, 0};
    } else if (h.requesttype == 0x21 && h.request == 0x0A) { // SET_IDLE
        // The idle rate is noted, not acted on: input reports are not repeated.
        ++setIdle;
        Event("SET_IDLE " + std::to_string(h.value >> 8));
    } else if (h.requesttype == 0xA1 && h.request == 0x01 && type == 0x01) { // GET_REPORT, input
        ++getReport;
        // The last report delivered on interrupt IN, or four zero bytes before the first. One
        // answered with an error does not change it.
        reply = lastInput;
        Event("GET_REPORT input");
    } else if (h.requesttype == 0x21 && h.request == 0x09) { // SET_REPORT
        // The form is checked first, so a malformed or non-output report stalls without using up a
        // step of the fault.
        usb::OutputAnswer answer =
            type == 0x02 && WellFormedOutput(h.value, length) ? NextOutputAnswer() : usb::OutputAnswer::kStalled;
        // A hold applies to an output that would be taken; a refused one leaves it armed for the
        // next.
        if (answer == usb::OutputAnswer::kTaken && holdMs > 0) {
            TakeOutput(usb::OutputWay::kControl, h.value, data, length, usb::OutputAnswer::kHeld);
            double now = MonotonicMs();
            // No answer goes out now. The id and header are kept for AnswerDue or OnCancel, which
            // finish the request; AnswerDue also does the AfterOutput step that this early return
            // skips.
            held.push_back({now + holdMs, now, id, h});
            Log("control 21 09 value %04X: %s -> held for %u ms", h.value, Hex(data, length).c_str(), holdMs);
            holdMs = 0;
            if (data)
                usbredirparser_free_packet_data(parser, const_cast<uint8_t*>(data));
            return;
        }
        TakeOutput(usb::OutputWay::kControl, h.value, data, length, answer);
        if (answer == usb::OutputAnswer::kStalled)
            h.status = usb_redir_stall;
        else if (answer == usb::OutputAnswer::kFailed)
            h.status = usb_redir_ioerror;
    } else {
        // A stall on the control pipe is how a USB device refuses a request it does not support.
        h.status = usb_redir_stall;
    }
    // Logged before the reply is trimmed, so the line shows the whole reply next to the length
    // asked for.
    Log("control %02X %02X value %04X index %04X length %u%s%s -> %s%s%s", h.requesttype, h.request, h.value, h.index,
        h.length, in || length == 0 ? "" : ": ", in ? "" : Hex(data, length).c_str(),
        h.status == usb_redir_success ? "ok"
        : h.status == usb_redir_stall ? "stall"
                                      : "error",
        reply.empty() ? "" : ": ", Hex(reply.data(), int(reply.size())).c_str());
    if (in) {
        // The host may ask for less than there is, and gets just that much. A request for 9 bytes
        // of the configuration descriptor returns its first 9 of 34, whose total length field
        // tells how much to ask for next.
        if (reply.size() > h.length)
            reply.resize(h.length);
        if (h.status != usb_redir_success)
            reply.clear();
        h.length = uint16_t(reply.size());
        usbredirparser_send_control_packet(parser, id, &h, reply.empty() ? nullptr : reply.data(), int(reply.size()));
    } else {
        usbredirparser_send_control_packet(parser, id, &h, nullptr, 0);
    }
    if (data)
        usbredirparser_free_packet_data(parser, const_cast<uint8_t*>(data));
    // Comes after the answer is queued, and counts refused SET_REPORTs as well as taken ones.
    if (h.requesttype == 0x21 && h.request == 0x09)
        AfterOutput();
}

void UsbHandset::AfterOutput()
{
    // With a count of 2, the first answered output leaves 1 and the second reaches 0 and unplugs;
    // a count that is already 0 is left alone. The flush hands the answer to the socket before
    // Unplug queues the disconnect.
    if (unplugAfter > 0 && --unplugAfter == 0) {
        usbredirparser_do_write(parser);
        Unplug();
    }
}

void UsbHandset::OnInterrupt(uint64_t id, const void* headerIn, const uint8_t* data, int length)
{
    usb_redir_interrupt_packet_header h = *static_cast<const usb_redir_interrupt_packet_header*>(headerIn);
    if (h.endpoint == kOutEndpoint && way == usb::OutputWay::kInterrupt) {
        // An interrupt transfer has no wValue, so 0 is passed and only the length decides. Holds
        // do not apply on this way; faults do, from the same plan as SET_REPORT.
        usb::OutputAnswer answer = WellFormedOutput(0, length) ? NextOutputAnswer() : usb::OutputAnswer::kStalled;
        TakeOutput(usb::OutputWay::kInterrupt, 0, data, length, answer);
        h.status = answer == usb::OutputAnswer::kTaken     ? usb_redir_success
                   : answer == usb::OutputAnswer::kStalled ? usb_redir_stall
                                                           : usb_redir_ioerror;
    } else {
        h.status = usb_redir_inval;
    }
    Log("interrupt OUT %02X: %s -> %s", h.endpoint, Hex(data, length).c_str(),
        h.status == usb_redir_success ? "ok"
        : h.status == usb_redir_stall ? "stall"
                                      : "error");
    // The length in the answer is the number of bytes accepted: all of them on success, none on a
    // refusal.
    h.length = uint16_t(h.status == usb_redir_success ? length : 0);
    usbredirparser_send_interrupt_packet(parser, id, &h, nullptr, 0);
    if (data)
        usbredirparser_free_packet_data(parser, const_cast<uint8_t*>(data));
    if (h.endpoint == kOutEndpoint)
        AfterOutput();
}

double UsbHandset::PushInput(const std::vector<uint8_t>& report)
{
    // Queued even when it can go at once, so that reports leave in the order they were pushed.
    waitingInput.push_back(report);
    if (!receiving)
        return 0;
    SendPendingInput();
    return MonotonicMs();
}

void UsbHandset::SendPendingInput()
{
    for (std::vector<uint8_t>& report : waitingInput) {
        usb_redir_interrupt_packet_header h = {};
        h.endpoint = kInEndpoint;
        // The armed error hits the first report in the queue, which is used up, not sent later.
        // With two waiting, the first goes out as an I/O error of length 0 and the second as
        // normal data.
        h.status = failNextInput ? usb_redir_ioerror : usb_redir_success;
        h.length = uint16_t(failNextInput ? 0 : report.size());
        if (!failNextInput)
            lastInput = report;
        usbredirparser_send_interrupt_packet(parser, inputId++, &h, failNextInput ? nullptr : report.data(),
                                             failNextInput ? 0 : int(report.size()));
        Log("interrupt IN: %s%s", Hex(report.data(), int(report.size())).c_str(),
            failNextInput ? " answered with an error" : "");
        failNextInput = false;
    }
    waitingInput.clear();
    // Flushed here rather than at the next OnWritable, so the time PushInput returns is close to
    // the real sending. What the socket does not take stays queued.
    usbredirparser_do_write(parser);
}

std::string UsbHandset::WireLine() const
{
    char line[256];
    // The counters run from construction or the last Reset, across any replugging in between.
    snprintf(line, sizeof line, "path %s configuration %u polled %d control %d setidle %d getreport %d resets %d",
             usb::WayWord(way), configuration, receiving ? 1 : 0, controlRequests, setIdle, getReport, resets);
    return line;
}
