// The simulated HID bus: the interfaces that enumeration presents, what each
// answers, the reports that cross it, and the faults it can inject. Every
// device-side report carries the report ID in byte 0, as on the wire.
// It is as strict as Windows where the plug-in relies on it: enumeration
// lists only the class asked for, handles are never reused, a cancelled
// request ends only when its result is collected, and misuse is recorded as
// a fault (sim_faults.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace sim {

typedef int InterfaceId;

// The class PlatformHidGetClass gives, {4D1E55B2-F16F-11CF-88CB-001111000030}.
HidInterfaceClass HidClass();

// What PlatformHidLastError gives after a failed call: Windows' numbers for
// the same cases, so that a program shows the same words over both.
const uint32_t kErrorFileNotFound = 2;  // an open of a path no present interface has
const uint32_t kErrorAccessDenied = 5;  // a handle the interface refuses (InterfaceSpec::refusal)
const uint32_t kErrorGenFailure = 31;   // no set, no path, no IDs or no string from the device
const uint32_t kErrorNoMoreItems = 259; // past the end of an interface set

struct InterfaceSpec {
    std::string path;
    HidInterfaceClass interfaceClass = HidClass(); // enumerated only under this class
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::u16string manufacturer;
    std::u16string product;
    bool manufacturerReadable = true;
    bool productReadable = true;
    bool attributesReadable = true;
    bool opensReadWrite = true; // the identity handle
    bool opensWrite = true;
    bool opensRead = true;
    bool opensQuery = true;   // neither reading nor writing, for identity and strings
    bool pathReadable = true; // the detail query gives a path
    // What PlatformHidLastError gives after the interface refused a handle.
    uint32_t refusal = kErrorAccessDenied;
};

enum class Transfer { Output, FeatureSent, FeatureFetched, InputRead };

// One transfer as the platform saw it: the bytes handed over (output, feature
// sent) or the size asked for (input, feature fetched).
struct TransferRecord {
    uint64_t timeMs;
    Transfer kind;
    std::vector<uint8_t> bytes;
    uint32_t size;
};

// Interfaces are enumerated in the order they were added.
InterfaceId AddInterface(const InterfaceSpec& spec);
// Unplugs it: it leaves the enumeration, pending I/O on its handles fails, and
// every later transfer on them fails.
void RemoveInterface(InterfaceId id);
bool IsPresent(InterfaceId id);
// Removes every interface and fault and forgets the transfer logs. Open
// handles stay counted until they are closed.
void ResetBus();

// No interface set at all, as when the enumeration call fails.
void SetEnumerationAvailable(bool available);
// The next `count` event creations fail.
void FailEventCreations(int count);
// The same after the next `okCount` creations have succeeded.
void FailEventCreationsAfter(int okCount, int count);
// After the next `okCount` request records have been made, the next `count`
// are not: PlatformHidNewRequest gives null, as when memory runs out.
void FailRequestAllocationsAfter(int okCount, int count);

// Resource counts, for leak checks.
int OpenHandleCount(InterfaceId id);
int OpenHandleCountAll();
int LiveEventCount();
int EventsCreated();
int OpenCalls(InterfaceId id);
// Class queries and enumerations begun, counted before they wait for the
// loader lock, and handle closes begun. Read without the world's lock, so an
// explorer row may wait on them.
int ClassQueriesBegun();
int EnumerationsBegun();
int ClosesBegun();
// Interface sets not yet ended, requests not yet freed, and requests started
// (pending, cancelled or ended) whose result has not been collected.
int LiveInterfaceSets();
int LiveRequestCount();
int UncollectedRequests();

// Device side of one interface.
// Queues an input report (report ID in byte 0) that becomes readable at atMs.
void QueueInputReport(InterfaceId id, const std::vector<uint8_t>& report, uint64_t atMs = 0);
// The next read started on the interface fails as an unplugged device does.
void FailNextRead(InterfaceId id);
// The next queued report appears only when a timed-out read is being
// cancelled: it completes that read in the window between time-out and cancel.
void DeliverNextReportOnCancel(InterfaceId id);
// Writes after the next `okWrites` ones fail (okWrites < 0: no failure).
void FailWritesAfter(InterfaceId id, int okWrites);
// Output writes are taken only after delayMs (kForever: never).
void StallWrites(InterfaceId id, uint64_t delayMs);
// Answer for feature fetches (report ID in byte 0).
void SetFeatureReport(InterfaceId id, const std::vector<uint8_t>& report);

// Called for every output report taken, with the bus's lock held: it must not
// call back into the bus.
void SetOutputListener(InterfaceId id, std::function<void(const TransferRecord&)> listener);
std::vector<TransferRecord> Transfers(InterfaceId id);
void ClearTransfers(InterfaceId id);

} // namespace sim
