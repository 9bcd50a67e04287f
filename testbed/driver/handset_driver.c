/* A virtual handset for the test rig: a WDM HID minidriver that presents
 * the handset (vendor 0x0471, product 0x2013, 4-byte input and output
 * reports, no report IDs) to the HID class driver, plus a control device
 * through which the user-mode side feeds key reports, takes the output
 * reports back with their time stamps and sets write faults.
 *
 * Every root-enumerated node of this driver is one HID device; what it is
 * comes from the node: its IDs from the device ID ("ROOT\VID_0471&PID_2013"),
 * its role (handset or decoy) and faults from its hardware IDs, which the
 * control side sets when it creates the node. Test equipment: never shipped
 * or installed beside the product. */
#include "testbed/driver/control.h"
#include "testbed/driver/hid_minidriver.h"

#define INPUT_BYTES 4
#define OUT_BYTES 4 /* of an output report, without the ID */
#define INPUT_QUEUE 64
#define RECORD_BUFFER 8192
#define ID_CHARS 200

typedef struct Device Device;
struct Device {
    PDEVICE_OBJECT fdo;
    PDEVICE_OBJECT next;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT hidChild; /* the class driver's child, between its start and its removal */
    SimDeviceState state;
    WCHAR deviceId[ID_CHARS];   /* the node's device ID, "ROOT\VID_0471&PID_2013" */
    WCHAR instanceId[ID_CHARS]; /* "0000" */
    LIST_ENTRY reads;           /* the class driver's pending read requests */
    LIST_ENTRY heldWrites;
    UCHAR inputs[INPUT_QUEUE][INPUT_BYTES];
    /* The inputs form a ring of reports that found no read waiting. inputHead is the oldest, and
       the next one goes to (inputHead + inputCount) % INPUT_QUEUE: with head 62 and count 3 that
       is slot 1. */
    ULONG inputHead, inputCount;
};

/* The HID interfaces (child devices of the class driver) seen opening, tied
 * to their node by ID. */
typedef struct {
    /* Both fields are set and cleared together under the lock; a NULL pdo marks a free slot. */
    PDEVICE_OBJECT pdo;
    Device* owner;
} Child;

static struct {
    KSPIN_LOCK lock;
    PDRIVER_OBJECT driver;
    PDEVICE_OBJECT control;
    PDRIVER_DISPATCH classCreate, classClose, classControl, classRead, classWrite, classPnp;
    Device* devices[SIM_MAX_DEVICES];
    Child children[SIM_MAX_DEVICES * 2];
    ULONG nextNumber;
    SimRecord records[RECORD_BUFFER];
    ULONG recordHead, recordCount, lostRecords;
    ULONG writeMode, writesBeforeMode;
    ULONG unmatchedOpens;
    ULONG relationQueries, orphanedChildren;
    LONGLONG frequency;
} g;

/* Report descriptor: vendor page, one collection, 4-byte input and output
 * reports, no report ID (so the class driver gives 5 and 5 with the ID byte). */
static const UCHAR kReportDescriptor[] = {
    0x06, 0x00,        0xFF, /* Usage Page (vendor 0xFF00) */
    0x09, 0x01,              /* Usage (1) */
    0xA1, 0x01,              /* Collection (Application) */
    0x09, 0x02,              /*   Usage (2) */
    0x15, 0x00,              /*   Logical Minimum (0) */
    0x26, 0xFF,        0x00, /*   Logical Maximum (255) */
    0x75, 0x08,              /*   Report Size (8) */
    0x95, INPUT_BYTES,       /*   Report Count (4) */
    0x81, 0x02,              /*   Input (Data, Variable, Absolute) */
    0x09, 0x03,              /*   Usage (3) */
    0x15, 0x00,              /*   Logical Minimum (0) */
    0x26, 0xFF,        0x00, /*   Logical Maximum (255) */
    0x75, 0x08,              /*   Report Size (8) */
    0x95, OUT_BYTES,         /*   Report Count (4) */
    0x91, 0x02,              /*   Output (Data, Variable, Absolute) */
    0xC0,                    /* End Collection */
};

static LONGLONG Now(void)
{
    return KeQueryPerformanceCounter(NULL).QuadPart;
}

/* Valid only for an fdo set up by the class driver; the control device is created without an
   extension. */
static Device* DeviceOf(PDEVICE_OBJECT fdo)
{
    return (Device*)((SIM_HID_DEVICE_EXTENSION*)fdo->DeviceExtension)->MiniDeviceExtension;
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    /* The status comes from the argument, because the irp may be freed as soon as
       IoCompleteRequest has been called. */
    return status;
}

/* Cancel routines are installed and taken back with an atomic exchange: the
 * inline helper of the headers pulls imports that not every kernel has. */
static PDRIVER_CANCEL SwapCancel(PIRP irp, PDRIVER_CANCEL routine)
{
    /* The value returned decides who owns the irp. Whoever gets the routine back has kept it from
       running and must see to the irp; NULL means that the cancellation took the routine first and
       will complete the irp. */
    return (PDRIVER_CANCEL)__atomic_exchange_n((void**)&irp->CancelRoutine, (void*)routine, __ATOMIC_SEQ_CST);
}

/* ---- identity from the hardware IDs ------------------------------------ */

static ULONG TextLength(const WCHAR* text)
{
    ULONG n = 0;
    while (text[n])
        ++n;
    return n;
}

/* Tries part at each position of text. A letter matches in either case, since 'v' with bit 0x20
   flipped is 'V'. An empty text contains nothing. */
static BOOLEAN Contains(const WCHAR* text, const WCHAR* part)
{
    for (; *text; ++text) {
        const WCHAR *a = text, *b = part;
        while (*a && *b && (*a == *b || (*a ^ 0x20) == *b))
            ++a, ++b;
        if (!*b)
            return TRUE;
    }
    return FALSE;
}

/* Reads up to four hexadecimal digits after the first place where key occurs, and gives 0 when it
   does not occur. For "VID_0471" the value goes 0, 4, 0x47, 0x471. The key must appear in the same
   case, and what follows it must be hexadecimal digits. */
static ULONG HexAfter(const WCHAR* text, const WCHAR* key)
{
    for (; *text; ++text) {
        const WCHAR *a = text, *b = key;
        while (*a && *b && *a == *b)
            ++a, ++b;
        if (!*b) {
            ULONG value = 0;
            int n;
            for (n = 0; n < 4 && a[n]; ++n) {
                WCHAR c = a[n];
                /* Setting bit 0x20 turns a capital into a small letter, so both 'C' and 'c' give
                   12. */
                value = value * 16 + (c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            return value;
        }
    }
    return 0;
}

/* IRP_MN_QUERY_ID to a device; the caller frees *id. */
static NTSTATUS QueryId(PDEVICE_OBJECT device, BUS_QUERY_ID_TYPE type, WCHAR** id)
{
    KEVENT event;
    IO_STATUS_BLOCK io;
    PIRP irp;
    PIO_STACK_LOCATION stack;
    NTSTATUS status;

    *id = NULL;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, NULL, 0, NULL, &event, &io);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    /* Plug and play requests start out as not supported, so a bus driver that ignores the query
       leaves a failure here, not a success without an ID. */
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_ID;
    stack->Parameters.QueryId.IdType = type;
    status = IoCallDriver(device, irp);
    /* The I/O manager frees this irp when it is completed, so the final status is read from io and
       not from the irp. Because of the wait, no caller may hold the spin lock here. */
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = io.Status;
    }
    /* On failure *id stays NULL, which is what the callers test before they free it. */
    if (NT_SUCCESS(status))
        *id = (WCHAR*)io.Information;
    return status;
}

static void CopyId(WCHAR* to, const WCHAR* from)
{
    ULONG i = 0;
    /* The copy always ends in a NUL: NULL gives an empty string, and an ID of more than 199
       characters is cut. */
    if (from)
        for (; from[i] && i + 1 < ID_CHARS; ++i)
            to[i] = from[i];
    to[i] = 0;
}

/* The part after the last backslash. */
static const WCHAR* LastPart(const WCHAR* id)
{
    /* Drops the enumerator: "ROOT\VID_0471&PID_2013" and "HID\VID_0471&PID_2013" both give
       "VID_0471&PID_2013". A text without a backslash comes back whole. */
    const WCHAR* last = id;
    for (; *id; ++id)
        if (*id == '\\')
            last = id + 1;
    return last;
}

static BOOLEAN SameText(const WCHAR* a, const WCHAR* b)
{
    for (; *a && *b; ++a, ++b)
        if (*a != *b && (*a | 0x20) != (*b | 0x20))
            return FALSE;
    /* Equal only when both texts ended together, so "000" and "0000" differ. */
    return *a == *b;
}

/* The node's hardware IDs (a list of strings), from its registry properties;
 * the caller frees it. */
static WCHAR* HardwareIds(PDEVICE_OBJECT pdo)
{
    ULONG size = 0;
    WCHAR* ids;
    /* Called without a buffer only to learn the size in bytes; 0 means there is nothing to read. */
    IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, NULL, &size);
    if (size == 0)
        return NULL;
    /* The two extra characters stay zero, so the list ends in an empty string for the loop in
       Identify even if the property came without its closing NULs. */
    ids = (WCHAR*)ExAllocatePoolWithTag(PagedPool, size + 2 * sizeof(WCHAR), 0x316d6973 /* "sim1" */);
    if (!ids)
        return NULL;
    RtlZeroMemory(ids, size + 2 * sizeof(WCHAR));
    if (!NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size, ids, &size))) {
        ExFreePool(ids);
        return NULL;
    }
    return ids;
}

/* Works out the node's IDs and role. It waits for the bus driver and uses paged pool, neither of
   which is allowed under a spin lock, so AddDevice calls it before taking the lock. When a query
   fails, the zeroed ID stays, and a missing device ID gives vendor and product 0. */
static void Identify(Device* d, PDEVICE_OBJECT pdo)
{
    WCHAR *ids = NULL, *id = NULL;
    const WCHAR* p;

    if (NT_SUCCESS(QueryId(pdo, BusQueryDeviceID, &id)))
        CopyId(d->deviceId, id);
    if (id)
        ExFreePool(id);
    id = NULL;
    if (NT_SUCCESS(QueryId(pdo, BusQueryInstanceID, &id)))
        CopyId(d->instanceId, id);
    if (id)
        ExFreePool(id);
    d->state.vendorId = (USHORT)HexAfter(d->deviceId, L"VID_");
    d->state.productId = (USHORT)HexAfter(d->deviceId, L"PID_");
    ids = HardwareIds(pdo);
    if (ids) {
        /* Steps over each text and its NUL until the empty string that ends the list. The flags
           are added up, so one node can be a handset and also refuse its strings. */
        for (p = ids; *p; p += TextLength(p) + 1) {
            if (Contains(p, SIM_HANDSET_ID))
                d->state.flags |= SIM_FLAG_HANDSET;
            if (Contains(p, SIM_NO_STRINGS_ID))
                d->state.flags |= SIM_FLAG_NO_STRINGS;
        }
    }
    if (ids)
        ExFreePool(ids);
}

/* ---- records and input ------------------------------------------------- */

static void KeepRecord(Device* d, const UCHAR* bytes, ULONG size)
{
    SimRecord* r;
    ULONG i;
    /* Called with the lock held. When the ring is full the new record is dropped and counted, so
       the records kept are the oldest ones. */
    if (g.recordCount == RECORD_BUFFER) {
        ++g.lostRecords;
        return;
    }
    /* The first free slot, wrapped round the end: head 8190 with 5 records gives 8195 % 8192 = 3. */
    r = &g.records[(g.recordHead + g.recordCount) % RECORD_BUFFER];
    ++g.recordCount;
    r->counter = Now();
    r->device = d->state.number;
    /* This is the length that was sent, even where it exceeds the 8 bytes kept: a report of 12 has
       size 12 and its first 8 bytes, one of 4 is filled up with zeros. */
    r->size = size;
    for (i = 0; i < sizeof r->bytes; ++i)
        r->bytes[i] = i < size ? bytes[i] : 0;
}

/* The report is the caller's own copy and not a slot of the ring, so this can run after the lock
   has been released. */
static void CompleteRead(PIRP irp, const UCHAR* report)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR* out = (UCHAR*)irp->UserBuffer;
    ULONG i;
    if (room < INPUT_BYTES || !out) {
        Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    for (i = 0; i < INPUT_BYTES; ++i)
        out[i] = report[i];
    Complete(irp, STATUS_SUCCESS, INPUT_BYTES);
}

/* A queued request, taken off its list with its cancel routine; NULL when
 * the list is empty or the one found is being cancelled. Lock held. */
static PIRP TakeQueued(LIST_ENTRY* list)
{
    /* A request that is being cancelled is passed over and the next one tried, so NULL means that
       none was left to take. */
    while (!IsListEmpty(list)) {
        PLIST_ENTRY entry = RemoveHeadList(list);
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        /* Links the entry to itself. If the cancellation has won, CancelQueued removes the entry a
           second time, and on a self-linked entry that changes nothing; on stale links it would
           damage the list. */
        InitializeListHead(entry);
        if (SwapCancel(irp, NULL))
            return irp;
        /* Its cancel routine runs and completes it. */
    }
    return NULL;
}

/* Takes a cancelled read or held write off its list, corrects the node's counters and completes
   it. This also covers a request that TakeQueued passed over, which is why the callers of
   TakeQueued count down only for an irp they were given. */
static VOID NTAPI CancelQueued(PDEVICE_OBJECT device, PIRP irp)
{
    KIRQL irql;
    Device* d = NULL;
    ULONG i;
    (void)device;
    /* The I/O manager calls with its cancel spin lock held. It is given back first, at the IRQL
       stored in the irp, so the driver's own lock is not taken inside it. */
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&g.lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    /* After Forget no slot matches; then no counter is touched, and the irp is still completed. */
    for (i = 0; i < SIM_MAX_DEVICES; ++i)
        if (g.devices[i] && g.devices[i]->fdo == device)
            d = g.devices[i];
    if (d &&
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == SIM_IOCTL_HID_WRITE_REPORT) {
        --d->state.heldWrites;
        ++d->state.cancelledWrites;
    } else if (d) {
        --d->state.pendingReads;
    }
    KeReleaseSpinLock(&g.lock, irql);
    Complete(irp, STATUS_CANCELLED, 0);
}

/* Queues irp with a cancel routine; false when it was cancelled already. Lock held. */
static BOOLEAN Queue(LIST_ENTRY* list, PIRP irp)
{
    IoMarkIrpPending(irp);
    InsertTailList(list, &irp->Tail.Overlay.ListEntry);
    SwapCancel(irp, CancelQueued);
    /* The irp may have been cancelled before the routine was installed, and then nobody would call
       it. Getting the routine back means that the irp is ours and the caller completes it. Getting
       NULL means that CancelQueued is already on its way and waits for the lock, so the irp is
       left on the list and counts as queued. */
    if (irp->Cancel && SwapCancel(irp, NULL)) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        return FALSE;
    }
    return TRUE;
}

/* Completes every queued read and held write of d with status. */
static void FlushQueues(Device* d, NTSTATUS status)
{
    KIRQL irql;
    PIRP irp;
    /* Takes one request a turn, reads before held writes, and completes it after releasing the
       lock. The caller sets removed beforehand, so Read and Write add nothing behind this loop. */
    for (;;) {
        KeAcquireSpinLock(&g.lock, &irql);
        irp = TakeQueued(&d->reads);
        if (irp)
            --d->state.pendingReads;
        else if ((irp = TakeQueued(&d->heldWrites)) != NULL)
            --d->state.heldWrites;
        KeReleaseSpinLock(&g.lock, irql);
        if (!irp)
            return;
        Complete(irp, status, 0);
    }
}

/* ---- the minidriver requests ------------------------------------------- */

static const WCHAR* StringFor(Device* d, ULONG id)
{
    BOOLEAN handset = (d->state.flags & SIM_FLAG_HANDSET) != 0;
    switch (id) {
    case 1: /* Wine's class driver asks with the string's index */
    case SIM_HID_STRING_MANUFACTURER:
        return handset ? L"Philips" : L"Decoy";
    case 2:
    case SIM_HID_STRING_PRODUCT:
        return handset ? L"VOIP1511 handset (virtual)" : L"Not the handset";
    case 3:
    case SIM_HID_STRING_SERIAL:
        return L"0000";
    default:
        return NULL;
    }
}

static NTSTATUS CopyOut(PIRP irp, const void* data, ULONG size)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG i;
    /* All or nothing: when the room is too small no part of the data is copied and the length
       reported is 0. */
    if (!irp->UserBuffer || room < size)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    for (i = 0; i < size; ++i)
        ((UCHAR*)irp->UserBuffer)[i] = ((const UCHAR*)data)[i];
    return Complete(irp, STATUS_SUCCESS, size);
}

static SIM_HID_XFER_PACKET* PacketOf(PIRP irp)
{
    /* The packet can arrive in either of two places, and UserBuffer is tried first. The result may
       be NULL; Write checks that before a request can be held or finished. */
    SIM_HID_XFER_PACKET* packet = (SIM_HID_XFER_PACKET*)irp->UserBuffer;
    if (!packet)
        packet = (SIM_HID_XFER_PACKET*)IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.Type3InputBuffer;
    return packet;
}

/* Takes the output report (the handset's are kept as records) or fails it;
 * the result goes into irp, completed by the caller once the lock is let go,
 * so that d is never touched outside the lock (its node may go at any time
 * after). Lock held. */
static void TakeWrite(Device* d, PIRP irp, ULONG mode)
{
    SIM_HID_XFER_PACKET* packet = PacketOf(irp);
    irp->IoStatus.Status = STATUS_DEVICE_NOT_CONNECTED;
    irp->IoStatus.Information = 0;
    if (mode != SIM_WRITES_PASS)
        return;
    ++d->state.writes;
    if (d->state.flags & SIM_FLAG_HANDSET)
        KeepRecord(d, packet->reportBuffer, packet->reportBufferLen);
    /* The class driver took the report ID off; the count it passes on
     * includes it again. */
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = packet->reportBufferLen + (packet->reportId == 0 ? 1 : 0);
}

static NTSTATUS CompleteAsSet(PIRP irp)
{
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS Write(Device* d, PIRP irp)
{
    SIM_HID_XFER_PACKET* packet = PacketOf(irp);
    KIRQL irql;
    ULONG mode;
    if (!packet || !packet->reportBuffer)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    KeAcquireSpinLock(&g.lock, &irql);
    mode = SIM_WRITES_PASS;
    if (d->state.flags & SIM_FLAG_HANDSET) {
        if (g.writesBeforeMode > 0)
            --g.writesBeforeMode;
        else
            mode = g.writeMode;
    }
    if (d->state.removed)
        mode = SIM_WRITES_FAIL;
    if (mode == SIM_WRITES_HOLD) {
        ++d->state.heldWrites;
        if (Queue(&d->heldWrites, irp)) {
            KeReleaseSpinLock(&g.lock, irql);
            return STATUS_PENDING;
        }
        --d->state.heldWrites;
        ++d->state.cancelledWrites;
        KeReleaseSpinLock(&g.lock, irql);
        Complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING; /* it was marked pending */
    }
    TakeWrite(d, irp, mode);
    KeReleaseSpinLock(&g.lock, irql);
    return CompleteAsSet(irp);
}

static NTSTATUS Read(Device* d, PIRP irp)
{
    KIRQL irql;
    UCHAR report[INPUT_BYTES];
    ULONG i;
    KeAcquireSpinLock(&g.lock, &irql);
    if (d->state.removed) {
        KeReleaseSpinLock(&g.lock, irql);
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    if (d->inputCount > 0) {
        for (i = 0; i < INPUT_BYTES; ++i)
            report[i] = d->inputs[d->inputHead][i];
        d->inputHead = (d->inputHead + 1) % INPUT_QUEUE;
        --d->inputCount;
        KeReleaseSpinLock(&g.lock, irql);
        CompleteRead(irp, report);
        return STATUS_SUCCESS;
    }
    ++d->state.pendingReads;
    if (Queue(&d->reads, irp)) {
        KeReleaseSpinLock(&g.lock, irql);
        return STATUS_PENDING;
    }
    --d->state.pendingReads;
    KeReleaseSpinLock(&g.lock, irql);
    Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING; /* it was marked pending */
}

/* Answers the class driver's questions about the device and hands reports to Read and Write. Each
   request is completed in this driver or stays queued as pending; none is passed to the driver
   below. */
static NTSTATUS NTAPI InternalControl(PDEVICE_OBJECT fdo, PIRP irp)
{
    Device* d = DeviceOf(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case SIM_IOCTL_HID_GET_DEVICE_DESCRIPTOR: {
        SIM_HID_DESCRIPTOR descriptor;
        descriptor.bLength = sizeof descriptor;
        descriptor.bDescriptorType = 0x21;
        descriptor.bcdHID = 0x0111;
        descriptor.bCountry = 0;
        descriptor.bNumDescriptors = 1;
        descriptor.DescriptorList[0].bReportType = 0x22;
        /* Announces the length of the report descriptor; sizeof keeps it in step with the table. */
        descriptor.DescriptorList[0].wReportLength = sizeof kReportDescriptor;
        return CopyOut(irp, &descriptor, sizeof descriptor);
    }
    case SIM_IOCTL_HID_GET_REPORT_DESCRIPTOR:
        return CopyOut(irp, kReportDescriptor, sizeof kReportDescriptor);
    case SIM_IOCTL_HID_GET_DEVICE_ATTRIBUTES: {
        SIM_HID_DEVICE_ATTRIBUTES attributes;
        RtlZeroMemory(&attributes, sizeof attributes);
        attributes.Size = sizeof attributes;
        attributes.VendorID = d->state.vendorId;
        attributes.ProductID = d->state.productId;
        attributes.VersionNumber = 0x0100;
        return CopyOut(irp, &attributes, sizeof attributes);
    }
    case SIM_IOCTL_HID_GET_STRING: {
        /* The pointer field carries a number here, not an address, and only its low 16 bits choose
           the string. */
        ULONG id = (ULONG)(ULONG_PTR)stack->Parameters.DeviceIoControl.Type3InputBuffer & 0xFFFF;
        const WCHAR* text = StringFor(d, id);
        /* The serial number answers even then: Wine 10's class driver does
           not start a device whose serial number cannot be read. */
        BOOLEAN serial = id == 3 || id == SIM_HID_STRING_SERIAL;
        if (!text || ((d->state.flags & SIM_FLAG_NO_STRINGS) && !serial))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        /* The size is in bytes and includes the NUL: "0000" needs (4 + 1) * 2 = 10. */
        return CopyOut(irp, text, (ULONG)(TextLength(text) + 1) * sizeof(WCHAR));
    }
    case SIM_IOCTL_HID_READ_REPORT:
        return Read(d, irp);
    case SIM_IOCTL_HID_WRITE_REPORT:
        return Write(d, irp);
    case SIM_IOCTL_HID_ACTIVATE_DEVICE:
    case SIM_IOCTL_HID_DEACTIVATE_DEVICE:
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        return Complete(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

/* ---- plug and play ----------------------------------------------------- */

static NTSTATUS NTAPI StartDone(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    (void)device;
    (void)irp;
    /* Wakes Pnp. The status returned below stops the completion at this point, so the irp still
       exists when Pnp reads its result, and Pnp can complete it itself. */
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Takes d out of every table: once its removal is passed on, the class
 * driver deletes the device object that holds it. */
static void Forget(Device* d)
{
    KIRQL irql;
    ULONG i;
    KeAcquireSpinLock(&g.lock, &irql);
    /* The PnP manager removes a node's children before the node; a child
     * still here was left behind, its read thread calling a device that is
     * about to be freed. */
    if (d->hidChild)
        ++g.orphanedChildren;
    for (i = 0; i < SIM_MAX_DEVICES; ++i)
        if (g.devices[i] == d)
            g.devices[i] = NULL;
    for (i = 0; i < SIM_MAX_DEVICES * 2; ++i)
        if (g.children[i].owner == d)
            g.children[i].owner = NULL, g.children[i].pdo = NULL;
    KeReleaseSpinLock(&g.lock, irql);
}

static NTSTATUS NTAPI Pnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    Device* d = DeviceOf(fdo);
    PDEVICE_OBJECT next = d->next; /* d is not ours to read once a removal has been passed on */
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    KIRQL irql;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        KEVENT event;
        NTSTATUS status;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, StartDone, &event, TRUE, TRUE, TRUE);
        status = IoCallDriver(next, irp);
        if (status == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = irp->IoStatus.Status;
        if (NT_SUCCESS(status)) {
            KeAcquireSpinLock(&g.lock, &irql);
            d->state.started = 1;
            KeReleaseSpinLock(&g.lock, irql);
        }
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        KeAcquireSpinLock(&g.lock, &irql);
        d->state.removed = 1;
        KeReleaseSpinLock(&g.lock, irql);
        /* The class driver waits for our queued requests before it goes on. */
        FlushQueues(d, STATUS_DEVICE_NOT_CONNECTED);
        if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE)
            Forget(d);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(next, irp);
}

static NTSTATUS NTAPI Power(PDEVICE_OBJECT fdo, PIRP irp)
{
    /* Has to be called while the irp is still ours, so before it is passed on; power requests are
       then sent down with PoCallDriver. */
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(DeviceOf(fdo)->next, irp);
}

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT fdo)
{
    SIM_HID_DEVICE_EXTENSION* ext = (SIM_HID_DEVICE_EXTENSION*)fdo->DeviceExtension;
    Device* d = (Device*)ext->MiniDeviceExtension;
    KIRQL irql;
    ULONG i;
    (void)driver;
    RtlZeroMemory(d, sizeof *d);
    d->fdo = fdo;
    d->next = ext->NextDeviceObject;
    d->pdo = ext->PhysicalDeviceObject;
    InitializeListHead(&d->reads);
    InitializeListHead(&d->heldWrites);
    Identify(d, ext->PhysicalDeviceObject);
    KeAcquireSpinLock(&g.lock, &irql);
    d->state.number = ++g.nextNumber;
    for (i = 0; i < SIM_MAX_DEVICES; ++i) {
        if (!g.devices[i]) {
            g.devices[i] = d;
            break;
        }
    }
    KeReleaseSpinLock(&g.lock, irql);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* ---- the HID interfaces ---------------------------------------------- */

/* The device and instance IDs of a HID interface (a child of the class
 * driver); the caller frees them with FreeIds. */
static void ChildIds(PDEVICE_OBJECT pdo, WCHAR** deviceId, WCHAR** instanceId)
{
    QueryId(pdo, BusQueryDeviceID, deviceId);
    QueryId(pdo, BusQueryInstanceID, instanceId);
}

static void FreeIds(WCHAR* deviceId, WCHAR* instanceId)
{
    if (deviceId)
        ExFreePool(deviceId);
    if (instanceId)
        ExFreePool(instanceId);
}

/* The node a child with these IDs belongs to: the class driver names its
 * child after the node, the same device ID past the enumerator, the same
 * instance. Lock held. */
static Device* NodeNamed(const WCHAR* deviceId, const WCHAR* instanceId)
{
    Device* owner = NULL;
    ULONG i;
    if (!deviceId || !instanceId)
        return NULL;
    for (i = 0; i < SIM_MAX_DEVICES; ++i) {
        Device* d = g.devices[i];
        if (d && SameText(LastPart(d->deviceId), LastPart(deviceId)) && SameText(d->instanceId, instanceId))
            owner = d;
    }
    return owner;
}

/* Whether d is still a node of ours: a pointer kept from before the lock was
 * taken may belong to a node removed since. Lock held. */
static BOOLEAN Present(const Device* d)
{
    ULONG i;
    for (i = 0; i < SIM_MAX_DEVICES; ++i)
        if (d && g.devices[i] == d)
            return TRUE;
    return FALSE;
}

/* The node of a HID interface being opened; use it under the lock, checked
 * with Present. */
static Device* OwnerOf(PDEVICE_OBJECT pdo)
{
    WCHAR *deviceId = NULL, *instanceId = NULL;
    Device* owner = NULL;
    KIRQL irql;
    ULONG i;
    KeAcquireSpinLock(&g.lock, &irql);
    for (i = 0; i < SIM_MAX_DEVICES * 2; ++i)
        if (g.children[i].pdo == pdo)
            owner = g.children[i].owner;
    KeReleaseSpinLock(&g.lock, irql);
    if (owner)
        return owner;
    ChildIds(pdo, &deviceId, &instanceId);
    KeAcquireSpinLock(&g.lock, &irql);
    owner = NodeNamed(deviceId, instanceId);
    if (owner) {
        for (i = 0; i < SIM_MAX_DEVICES * 2; ++i) {
            if (!g.children[i].pdo) {
                g.children[i].pdo = pdo;
                g.children[i].owner = owner;
                break;
            }
        }
    } else {
        ++g.unmatchedOpens;
    }
    KeReleaseSpinLock(&g.lock, irql);
    FreeIds(deviceId, instanceId);
    return owner;
}

/* A HID interface starting: kept as its node's child until its removal. */
static void FollowChild(PDEVICE_OBJECT pdo)
{
    WCHAR *deviceId = NULL, *instanceId = NULL;
    Device* owner;
    KIRQL irql;
    ChildIds(pdo, &deviceId, &instanceId);
    KeAcquireSpinLock(&g.lock, &irql);
    owner = NodeNamed(deviceId, instanceId);
    if (owner)
        owner->hidChild = pdo;
    else
        ++g.orphanedChildren; /* its node went before it came */
    KeReleaseSpinLock(&g.lock, irql);
    FreeIds(deviceId, instanceId);
}

/* The class driver's plug and play for our nodes and their children, seen
 * first: the bus relations queries of our nodes are counted (a settle waits
 * for one), and each node's child is followed from its start to its removal. */
static NTSTATUS NTAPI PnpEntry(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UCHAR minor = stack->MinorFunction;
    BOOLEAN node = FALSE;
    KIRQL irql;
    ULONG i;
    KeAcquireSpinLock(&g.lock, &irql);
    for (i = 0; i < SIM_MAX_DEVICES; ++i)
        if (g.devices[i] && g.devices[i]->fdo == device)
            node = TRUE;
    if (node && minor == IRP_MN_QUERY_DEVICE_RELATIONS && stack->Parameters.QueryDeviceRelations.Type == BusRelations)
        ++g.relationQueries;
    if (!node && minor == IRP_MN_REMOVE_DEVICE)
        for (i = 0; i < SIM_MAX_DEVICES; ++i)
            if (g.devices[i] && g.devices[i]->hidChild == device)
                g.devices[i]->hidChild = NULL;
    KeReleaseSpinLock(&g.lock, irql);
    if (!node && minor == IRP_MN_START_DEVICE)
        FollowChild(device);
    return g.classPnp(device, irp);
}

/* Asks the PnP manager to look at every started node's children again. Its
 * one enumeration thread takes such requests in turn, so once a node's bus
 * relations are queried after this, the pass that found its HID interface
 * (and listed it before recording it as the node's child) is over: a removal
 * from then on takes the child with it. */
static void Settle(void)
{
    KIRQL irql;
    ULONG i;
    KeAcquireSpinLock(&g.lock, &irql);
    for (i = 0; i < SIM_MAX_DEVICES; ++i) {
        Device* d = g.devices[i];
        if (d && d->state.started && !d->state.removed)
            IoInvalidateDeviceRelations(d->pdo, BusRelations);
    }
    KeReleaseSpinLock(&g.lock, irql);
}

/* ---- the control device ------------------------------------------------ */

static void FeedInput(const UCHAR* report, SimInputResult* result)
{
    KIRQL irql;
    ULONG i, k;
    /* At most one read is taken from each node, so one entry for each device slot is enough. */
    PIRP ready[SIM_MAX_DEVICES];
    ULONG readyCount = 0;
    KeAcquireSpinLock(&g.lock, &irql);
    for (i = 0; i < SIM_MAX_DEVICES; ++i) {
        Device* d = g.devices[i];
        PIRP irp;
        if (!d || !(d->state.flags & SIM_FLAG_HANDSET) || !d->state.started || d->state.removed)
            continue;
        irp = TakeQueued(&d->reads);
        if (irp) {
            --d->state.pendingReads;
            ready[readyCount++] = irp;
        } else if (d->inputCount < INPUT_QUEUE) {
            ULONG slot = (d->inputHead + d->inputCount) % INPUT_QUEUE;
            for (k = 0; k < INPUT_BYTES; ++k)
                d->inputs[slot][k] = report[k];
            ++d->inputCount;
            /* A handset whose ring already holds 64 reports does not get this one and is counted
               neither here nor in delivered. */
            ++result->queued;
        }
    }
    KeReleaseSpinLock(&g.lock, irql);
    for (i = 0; i < readyCount; ++i) {
        /* Taken just before the first completion, so a delay measured from it includes the
           completion itself. It stays 0 when no handset had a read pending. */
        if (i == 0)
            result->counter = Now();
        CompleteRead(ready[i], report);
    }
    result->delivered = readyCount;
}

static void GetState(SimState* s)
{
    KIRQL irql;
    ULONG i;
    RtlZeroMemory(s, sizeof *s);
    KeAcquireSpinLock(&g.lock, &irql);
    s->frequency = g.frequency;
    s->writeMode = g.writeMode;
    s->writesBeforeMode = g.writesBeforeMode;
    s->lostRecords = g.lostRecords;
    s->unmatchedOpens = g.unmatchedOpens;
    s->relationQueries = g.relationQueries;
    s->orphanedChildren = g.orphanedChildren;
    for (i = 0; i < SIM_MAX_DEVICES; ++i)
        if (g.devices[i])
            s->devices[s->deviceCount++] = g.devices[i]->state;
    KeReleaseSpinLock(&g.lock, irql);
}

static NTSTATUS ControlRequest(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    KIRQL irql;
    ULONG i;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case SIM_CONTROL_INPUT: {
        SimInputResult result;
        UCHAR report[INPUT_BYTES];
        if (in != INPUT_BYTES || out < sizeof result)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        for (i = 0; i < INPUT_BYTES; ++i)
            report[i] = ((UCHAR*)buffer)[i];
        RtlZeroMemory(&result, sizeof result);
        FeedInput(report, &result);
        RtlCopyMemory(buffer, &result, sizeof result);
        return Complete(irp, STATUS_SUCCESS, sizeof result);
    }
    case SIM_CONTROL_TAKE_RECORDS: {
        ULONG n = 0;
        SimRecord* to = (SimRecord*)buffer;
        KeAcquireSpinLock(&g.lock, &irql);
        while (g.recordCount > 0 && (n + 1) * sizeof(SimRecord) <= out) {
            to[n++] = g.records[g.recordHead];
            g.recordHead = (g.recordHead + 1) % RECORD_BUFFER;
            --g.recordCount;
        }
        KeReleaseSpinLock(&g.lock, irql);
        return Complete(irp, STATUS_SUCCESS, n * sizeof(SimRecord));
    }
    case SIM_CONTROL_SET_WRITE_MODE: {
        SimWriteMode mode;
        if (in != sizeof mode)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        RtlCopyMemory(&mode, buffer, sizeof mode);
        KeAcquireSpinLock(&g.lock, &irql);
        g.writeMode = mode.mode;
        g.writesBeforeMode = mode.after;
        KeReleaseSpinLock(&g.lock, irql);
        if (mode.mode != SIM_WRITES_HOLD) {
            /* The held writes go as the new mode says. */
            for (i = 0; i < SIM_MAX_DEVICES; ++i) {
                Device* d;
                PIRP irp2;
                for (;;) {
                    KeAcquireSpinLock(&g.lock, &irql);
                    d = g.devices[i];
                    irp2 = d ? TakeQueued(&d->heldWrites) : NULL;
                    if (irp2) {
                        --d->state.heldWrites;
                        TakeWrite(d, irp2, mode.mode);
                    }
                    KeReleaseSpinLock(&g.lock, irql);
                    if (!irp2)
                        break;
                    CompleteAsSet(irp2);
                }
            }
        }
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case SIM_CONTROL_GET_STATE:
        if (out < sizeof(SimState))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        GetState((SimState*)buffer);
        return Complete(irp, STATUS_SUCCESS, sizeof(SimState));
    case SIM_CONTROL_SETTLE:
        Settle();
        return Complete(irp, STATUS_SUCCESS, 0);
    case SIM_CONTROL_NOW:
        if (out < sizeof(int64_t))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        *(int64_t*)buffer = Now();
        return Complete(irp, STATUS_SUCCESS, sizeof(int64_t));
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

/* ---- the driver object's entries --------------------------------------- */

/* The class driver owns create, close, device control, read and write of the
 * driver object: ours are wrapped around its handlers, so that the control
 * device is ours and the HID interfaces' opens are counted. */
static NTSTATUS NTAPI Create(PDEVICE_OBJECT device, PIRP irp)
{
    Device* owner;
    NTSTATUS status;
    KIRQL irql;
    if (device == g.control)
        return Complete(irp, STATUS_SUCCESS, 0);
    owner = OwnerOf(device);
    status = g.classCreate(device, irp);
    if (owner && NT_SUCCESS(status)) {
        KeAcquireSpinLock(&g.lock, &irql);
        if (Present(owner))
            ++owner->state.opens;
        KeReleaseSpinLock(&g.lock, irql);
    }
    return status;
}

static NTSTATUS NTAPI Close(PDEVICE_OBJECT device, PIRP irp)
{
    Device* owner;
    KIRQL irql;
    if (device == g.control)
        return Complete(irp, STATUS_SUCCESS, 0);
    owner = OwnerOf(device);
    if (owner) {
        KeAcquireSpinLock(&g.lock, &irql);
        if (Present(owner))
            ++owner->state.closes;
        KeReleaseSpinLock(&g.lock, irql);
    }
    return g.classClose(device, irp);
}

static NTSTATUS NTAPI DeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    if (device == g.control)
        return ControlRequest(irp);
    return g.classControl(device, irp);
}

static NTSTATUS NTAPI ReadEntry(PDEVICE_OBJECT device, PIRP irp)
{
    /* The control device works by control codes alone, so plain reads and writes fail. */
    if (device == g.control)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return g.classRead(device, irp);
}

/* What Windows' HID class driver refuses of a write before any minidriver
 * sees it, as it completes the write at once: a length other than the
 * collection's output report length (here 1 + OUT_BYTES, the ID byte 0
 * first), STATUS_INVALID_BUFFER_SIZE, which WriteFile gives as
 * ERROR_INVALID_USER_BUFFER; a report ID the descriptor does not declare
 * (it declares none, so any but 0), STATUS_INVALID_PARAMETER, which is
 * ERROR_INVALID_PARAMETER. Wine's class driver passes a longer write on cut
 * to the report's length and any first byte as if it were 0; the handset's
 * rig must refuse what the handset would be refused on Windows.
 * STATUS_SUCCESS: the write goes on to the class driver. */
static NTSTATUS OutputRefusal(PIRP irp)
{
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    const UCHAR* bytes = (const UCHAR*)irp->AssociatedIrp.SystemBuffer;
    if (!bytes)
        bytes = (const UCHAR*)irp->UserBuffer;
    if (length != 1 + OUT_BYTES)
        return STATUS_INVALID_BUFFER_SIZE;
    if (!bytes || bytes[0] != 0)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

/* SIM_WRITES_REFUSE on the handset, once the writes still to be taken are:
 * Write counts those down. */
static BOOLEAN RefusedAtOnce(PDEVICE_OBJECT device)
{
    Device* owner = OwnerOf(device);
    BOOLEAN refused;
    KIRQL irql;
    if (!owner)
        return FALSE;
    KeAcquireSpinLock(&g.lock, &irql);
    refused = Present(owner) && (owner->state.flags & SIM_FLAG_HANDSET) && g.writeMode == SIM_WRITES_REFUSE &&
              g.writesBeforeMode == 0;
    KeReleaseSpinLock(&g.lock, irql);
    return refused;
}

static NTSTATUS NTAPI WriteEntry(PDEVICE_OBJECT device, PIRP irp)
{
    NTSTATUS refusal;
    if (device == g.control)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    refusal = OutputRefusal(irp);
    if (refusal != STATUS_SUCCESS)
        return Complete(irp, refusal, 0);
    if (RefusedAtOnce(device))
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    return g.classWrite(device, irp);
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link;
    (void)driver;
    /* The name goes first, then the device it points to. */
    RtlInitUnicodeString(&link, SIM_CONTROL_DOS_NAME);
    IoDeleteSymbolicLink(&link);
    if (g.control)
        IoDeleteDevice(g.control);
    g.control = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    SIM_HID_MINIDRIVER_REGISTRATION registration;
    UNICODE_STRING name, link;
    LARGE_INTEGER frequency;
    NTSTATUS status;

    KeInitializeSpinLock(&g.lock);
    g.driver = driver;
    KeQueryPerformanceCounter(&frequency);
    g.frequency = frequency.QuadPart;

    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;

    RtlZeroMemory(&registration, sizeof registration);
    registration.Revision = SIM_HID_REVISION;
    registration.DriverObject = driver;
    registration.RegistryPath = registryPath;
    registration.DeviceExtensionSize = sizeof(Device);
    registration.DevicesArePolled = FALSE;
    status = HidRegisterMinidriver(&registration);
    if (!NT_SUCCESS(status))
        return status;

    g.classCreate = driver->MajorFunction[IRP_MJ_CREATE];
    g.classClose = driver->MajorFunction[IRP_MJ_CLOSE];
    g.classControl = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    g.classRead = driver->MajorFunction[IRP_MJ_READ];
    g.classWrite = driver->MajorFunction[IRP_MJ_WRITE];
    g.classPnp = driver->MajorFunction[IRP_MJ_PNP];
    driver->MajorFunction[IRP_MJ_CREATE] = Create;
    driver->MajorFunction[IRP_MJ_CLOSE] = Close;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->MajorFunction[IRP_MJ_READ] = ReadEntry;
    driver->MajorFunction[IRP_MJ_WRITE] = WriteEntry;
    driver->MajorFunction[IRP_MJ_PNP] = PnpEntry;

    RtlInitUnicodeString(&name, SIM_CONTROL_DEVICE_NAME);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g.control);
    if (!NT_SUCCESS(status)) {
        g.control = NULL;
        return STATUS_SUCCESS; /* the handsets work without it */
    }
    RtlInitUnicodeString(&link, SIM_CONTROL_DOS_NAME);
    IoCreateSymbolicLink(&link, &name);
    g.control->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
