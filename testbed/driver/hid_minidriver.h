/* The HID minidriver interface of the class driver (hidclass.sys), declared
 * from its documented layouts: mingw-w64 ships no hidport.h, and the request
 * codes in its ddk/hidclass.h are marked wrong by mingw itself. */
#pragma once
#include <ddk/wdm.h>

typedef struct {
    ULONG Revision; /* HID_REVISION */
    PDRIVER_OBJECT DriverObject;
    PUNICODE_STRING RegistryPath;
    ULONG DeviceExtensionSize;
    BOOLEAN DevicesArePolled;
    UCHAR Reserved[3];
} SIM_HID_MINIDRIVER_REGISTRATION;

#define SIM_HID_REVISION 1

/* The class driver's extension of each functional device object. */
typedef struct {
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    PVOID MiniDeviceExtension;
} SIM_HID_DEVICE_EXTENSION;

#pragma pack(push, 1)
typedef struct {
    UCHAR bLength;
    UCHAR bDescriptorType; /* 0x21 */
    USHORT bcdHID;
    UCHAR bCountry;
    UCHAR bNumDescriptors;
    struct {
        UCHAR bReportType; /* 0x22 */
        USHORT wReportLength;
    } DescriptorList[1];
} SIM_HID_DESCRIPTOR;
#pragma pack(pop)

typedef struct {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
    USHORT Reserved[11];
} SIM_HID_DEVICE_ATTRIBUTES;

typedef struct {
    PUCHAR reportBuffer;
    ULONG reportBufferLen;
    UCHAR reportId;
} SIM_HID_XFER_PACKET;

NTSTATUS NTAPI HidRegisterMinidriver(SIM_HID_MINIDRIVER_REGISTRATION* registration);

/* Device type keyboard (0x0b), any access. */
#define SIM_HID_CODE(function, method) ((0x0bu << 16) | ((function) << 2) | (method))
#define SIM_METHOD_IN_DIRECT 1
#define SIM_METHOD_OUT_DIRECT 2
#define SIM_METHOD_NEITHER 3

#define SIM_IOCTL_HID_GET_DEVICE_DESCRIPTOR SIM_HID_CODE(0, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_GET_REPORT_DESCRIPTOR SIM_HID_CODE(1, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_READ_REPORT SIM_HID_CODE(2, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_WRITE_REPORT SIM_HID_CODE(3, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_GET_STRING SIM_HID_CODE(4, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_ACTIVATE_DEVICE SIM_HID_CODE(7, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_DEACTIVATE_DEVICE SIM_HID_CODE(8, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_GET_DEVICE_ATTRIBUTES SIM_HID_CODE(9, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_SEND_IDLE_NOTIFICATION SIM_HID_CODE(10, SIM_METHOD_NEITHER)
#define SIM_IOCTL_HID_GET_FEATURE SIM_HID_CODE(100, SIM_METHOD_OUT_DIRECT)
#define SIM_IOCTL_HID_SET_FEATURE SIM_HID_CODE(100, SIM_METHOD_IN_DIRECT)
#define SIM_IOCTL_HID_SET_OUTPUT_REPORT SIM_HID_CODE(101, SIM_METHOD_IN_DIRECT)
#define SIM_IOCTL_HID_GET_INPUT_REPORT SIM_HID_CODE(104, SIM_METHOD_OUT_DIRECT)

/* String IDs of IOCTL_HID_GET_STRING (low word of the request's input). */
#define SIM_HID_STRING_MANUFACTURER 14
#define SIM_HID_STRING_PRODUCT 15
#define SIM_HID_STRING_SERIAL 16
