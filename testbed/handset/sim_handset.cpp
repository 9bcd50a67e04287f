/*
 * Puts a HandsetModel on the simulated HID bus: plugging adds an interface whose output reports
 * feed the model, and key changes are queued there as input reports. The mutex guards the model
 * between the output listener and the accessors, which return copies. It does not cover id or
 * plugCount, so callers have to serialise plugging, unplugging and sending.
 */
#include "testbed/handset/sim_handset.h"

#include "testbed/sim/sim_clock.h"

SimHandset::SimHandset() = default;

SimHandset::~SimHandset()
{
    // The listener holds this object's address, so the interface is removed before the members go.
    Unplug();
}

void SimHandset::Plug()
{
    if (Plugged())
        return;
    sim::InterfaceSpec spec;
    // A fresh path for every plug-in, as Windows gives a replugged device.
    spec.path =
        "\\\\?\\hid#vid_0471&pid_2013#sim" + std::to_string(++plugCount) + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    spec.vendorId = kVendorId;
    spec.productId = kProductId;
    spec.manufacturer = u"Philips";
    spec.product = u"VOIP 1511B/10";
    {
        // Reset before the interface exists, so that no report of the new connection is wiped.
        std::lock_guard<std::mutex> guard(mutex);
        model.PowerOn();
    }
    id = sim::AddInterface(spec);
    sim::SetOutputListener(id, [this](const sim::TransferRecord& record) {
        std::lock_guard<std::mutex> guard(mutex);
        model.OnOutputReport(record.bytes.data(), record.bytes.size(), record.timeMs);
    });
}

void SimHandset::Unplug()
{
    if (id >= 0)
        sim::RemoveInterface(id);
}

void SimHandset::SendKeys(uint16_t rawCode, uint64_t atMs)
{
    SendRaw(HandsetModel::KeyReport(rawCode), atMs);
}

void SimHandset::SendRaw(const std::vector<uint8_t>& report, uint64_t atMs)
{
    // Before the first Plug there is no interface, and the report is dropped silently.
    if (id >= 0)
        sim::QueueInputReport(id, report, atMs);
}

void SimHandset::Tap(uint16_t rawCode, uint64_t holdMs)
{
    // One clock reading serves both reports: at 1000 with holdMs 80, the release is due at 1080.
    uint64_t now = sim::NowMs();
    SendKeys(rawCode, now);
    SendKeys(0, now + holdMs);
}

HandsetModel SimHandset::Model() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return model;
}

std::string SimHandset::Display() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return model.Display();
}

bool SimHandset::RingerOn() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return model.RingerOn();
}

std::vector<HandsetRecord> SimHandset::Records() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return model.Records();
}

void SimHandset::ClearRecords()
{
    std::lock_guard<std::mutex> guard(mutex);
    model.ClearRecords();
}
