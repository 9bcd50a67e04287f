/* The control device of the virtual handset driver: what the user-mode side
 * of the test rig sends it and reads back. Shared by the driver (C, kernel
 * mode) and the control side (C++, user mode). Test equipment only. */
#pragma once
#include <stdint.h>

/* \\.\Voip1511SimControl */
#define SIM_CONTROL_DOS_NAME L"\\DosDevices\\Voip1511SimControl"
#define SIM_CONTROL_DEVICE_NAME L"\\Device\\Voip1511SimControl"
#define SIM_CONTROL_PATH "\\\\.\\Voip1511SimControl"

/* FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS */
#define SIM_CONTROL_CODE(function) ((0x22u << 16) | ((0x800u + (function)) << 2) | 0u)

/* In: the input report's data bytes (4 for the handset); goes to every
 * started handset. Out: SimInputResult. */
#define SIM_CONTROL_INPUT SIM_CONTROL_CODE(1)
/* Out: as many SimRecord as fit, oldest first; they are taken out. */
#define SIM_CONTROL_TAKE_RECORDS SIM_CONTROL_CODE(2)
/* In: SimWriteMode. Writes held until now go as the new mode says
 * (taken or failed). */
#define SIM_CONTROL_SET_WRITE_MODE SIM_CONTROL_CODE(3)
/* Out: SimState. */
#define SIM_CONTROL_GET_STATE SIM_CONTROL_CODE(4)
/* Out: the performance counter now (int64), to compare clocks. */
#define SIM_CONTROL_NOW SIM_CONTROL_CODE(5)
/* Asks the PnP manager to query the started nodes' children again: once
 * SimState.relationQueries has grown after it, its enumeration of the nodes
 * so far is over, and a node removed from then on takes its HID interface
 * with it. */
#define SIM_CONTROL_SETTLE SIM_CONTROL_CODE(6)

/* Flags of a device node, from its hardware IDs (SIM_FLAG_*_ID). There is no
 * flag for an interface that refuses to open: Wine hands out the handle
 * before the driver has answered the open, whatever the answer. */
#define SIM_FLAG_HANDSET 1u    /* records are kept, input is fed */
#define SIM_FLAG_NO_STRINGS 4u /* manufacturer and product requests fail */
#define SIM_HANDSET_ID L"VOIP1511SIM_HANDSET"
#define SIM_NO_STRINGS_ID L"VOIP1511SIM_NO_STRINGS"

typedef struct {
    int64_t counter; /* performance counter when the report was taken */
    uint32_t device; /* the node's number (SimDeviceState.number) */
    uint32_t size;   /* data bytes, report ID stripped by the class driver */
    uint8_t bytes[8];
} SimRecord;

typedef struct {
    int64_t counter;    /* when the first pending read was completed, or 0 */
    uint32_t delivered; /* handsets whose pending read took it */
    uint32_t queued;    /* handsets that had no read pending: it waits there */
} SimInputResult;

#define SIM_WRITES_PASS 0u /* taken at once */
#define SIM_WRITES_HOLD 1u /* kept pending until the mode changes or the node goes */
#define SIM_WRITES_FAIL 2u /* failed at once */
/* Refused before the class driver, as Windows refuses a write to a device on
 * its way out: WriteFile fails at once instead of pending. */
#define SIM_WRITES_REFUSE 3u
typedef struct {
    uint32_t mode;
    /* Writes still taken before the mode applies (0: at once). */
    uint32_t after;
} SimWriteMode;

#define SIM_MAX_DEVICES 8
typedef struct {
    uint32_t number;
    uint32_t flags;
    uint16_t vendorId;
    uint16_t productId;
    uint32_t started;
    uint32_t removed; /* surprise removal or removal seen */
    uint32_t opens;   /* creates on its HID interface */
    uint32_t closes;
    uint32_t writes; /* output reports taken */
    uint32_t pendingReads;
    uint32_t heldWrites;
    uint32_t cancelledWrites;
} SimDeviceState;

typedef struct {
    int64_t frequency; /* of the performance counter */
    uint32_t writeMode;
    uint32_t writesBeforeMode;
    uint32_t lostRecords;      /* the record buffer was full */
    uint32_t unmatchedOpens;   /* creates the driver could not tie to a node */
    uint32_t relationQueries;  /* the PnP manager's queries of our nodes' children */
    uint32_t orphanedChildren; /* HID interfaces left behind by their node's removal */
    uint32_t deviceCount;
    SimDeviceState devices[SIM_MAX_DEVICES];
} SimState;
