// The simulated handset on the simulated HID bus: plug it in, press its keys,
// watch its display and ringer.
#pragma once
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "handset_model.h"
#include "testbed/sim/sim_hid.h"

class SimHandset {
public:
    static const uint16_t kVendorId = 0x0471;
    static const uint16_t kProductId = 0x2013;

    SimHandset();
    ~SimHandset(); // unplugs

    void Plug();
    void Unplug();
    bool Plugged() const { return id >= 0 && sim::IsPresent(id); }
    // The bus interface while plugged in, -1 otherwise.
    sim::InterfaceId Interface() const { return id; }

    // The report for a change of the key pattern, readable at atMs (0: now).
    void SendKeys(uint16_t rawCode, uint64_t atMs = 0);
    void SendRaw(const std::vector<uint8_t>& report, uint64_t atMs = 0);
    // A press then, after holdMs, the release.
    void Tap(uint16_t rawCode, uint64_t holdMs);

    // A copy of the model as the records so far left it.
    HandsetModel Model() const;
    std::string Display() const;
    bool RingerOn() const;
    std::vector<HandsetRecord> Records() const;
    void ClearRecords();

private:
    mutable std::mutex mutex;
    HandsetModel model;
    sim::InterfaceId id = -1;
    int plugCount = 0;
};
