// The plug-in's log lines that tell what became of the handset. The comm
// thread and the ring step write them; the user's program (src/check/) reads
// them back from the log callback to tell what the plug-in did, so both take
// them from here. A *_START is the fixed start by which the program knows a
// line whose end varies. Test equipment keeps its own copies on purpose: it
// judges the plug-in's lines from outside, so a text changed here must fail
// there.
#pragma once

#define HANDSET_LOG_CONNECTED "Philips VOIP1511 connected"
#define HANDSET_LOG_OPEN_FAILED_START "Error opening Philips VOIP1511: "
#define HANDSET_LOG_OPEN_FAILED HANDSET_LOG_OPEN_FAILED_START "%s" // the status text
#define HANDSET_LOG_WRITE_FAILED_START "Philips VOIP1511: error updating"
#define HANDSET_LOG_WRITE_FAILED HANDSET_LOG_WRITE_FAILED_START ", %s" // the status text
#define HANDSET_LOG_READ_FAILED "Philips VOIP1511: error reading report"
#define HANDSET_LOG_RING_START "Philips 1511: UpdateRing: "
#define HANDSET_LOG_RING HANDSET_LOG_RING_START "state = %d, type = %u"
