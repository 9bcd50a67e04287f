// A HID platform for the fuzz targets that answers from a script instead of a
// bus: one handset, reads that end as the target says, writes that are
// logged. No threads and no clock, so an input always takes the same path.
// It also checks what the simulated bus would only notice late: a request
// that is started twice, freed while pending, or still pending when the
// transfer that started it has returned.
#pragma once
#include <stdint.h>

#include <vector>

namespace scripted {

enum class ReadEnd {
    AtOnce,          // the report is there when the read starts
    Signalled,       // the read is pending, then the report arrives within the wait
    TimeOut,         // nothing arrives; the wait times out and the read is cancelled
    ReportOnCancel,  // the wait times out, the report lands before the cancel
    StartFails,      // ReadFile fails at once (the handset is gone)
    CompletionFails, // the pending read ends with an error
    WaitFails,       // the wait itself fails
};

struct ReadStep {
    ReadEnd end;
    std::vector<uint8_t> report; // report ID then data, as on the wire
};

// Forgets every handle, event, request, step and logged write.
void Reset();
// How the next read started on the handset ends.
void SetNextRead(const ReadStep& step);
// Output write number `index` (counted from Reset, 0 first) fails; -1: none.
// With pending writes it stalls instead, until it is cancelled.
void FailWriteAt(int index);
// Output writes go pending and complete inside the wait instead of at once.
void PendWrites(bool pend);

// Every output report taken, in order.
const std::vector<std::vector<uint8_t>>& Writes();
int WriteAttempts();
// A read or write request that has not ended.
bool RequestPending();
int OpenHandles();
int LiveEvents();

} // namespace scripted
