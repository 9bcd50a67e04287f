// The handset emulator of the pipe rig: a DLL that serves the emulated
// handset, and interfaces that refuse to open, as Windows named pipes, for
// the unmodified plug-in DLL to find through our setupapi.dll and hid.dll
// doubles. Kept for the one case Wine's own HID stack cannot produce, an
// interface that refuses to open. Plain C functions, shared by the doubles
// and the test programs.
#pragma once
#include <stdint.h>

#ifdef HANDSET_EMULATOR_BUILD
#define HANDSET_EMU_API extern "C" __attribute__((dllexport))
#else
#define HANDSET_EMU_API extern "C" __attribute__((dllimport))
#endif

// HandsetEmuGetPipeStats: the handset rather than a refusing interface.
#define HANDSET_EMU_HANDSET (-1)

struct HandsetEmuIdentity {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t versionNumber;
    wchar_t manufacturer[64];
    wchar_t product[64];
};

// One output report as the emulator read it from the pipe.
struct HandsetEmuRecord {
    int size;         // bytes in the message, normally 5
    uint8_t bytes[8]; // the report ID, then the record
};

struct HandsetEmuPipeStats {
    int connects; // client handles that opened an instance
    int connectedNow;
};

// The doubles' side.
// Writes the present interfaces' paths into paths, each NUL-terminated, in
// enumeration order; returns their number (those that fit).
HANDSET_EMU_API int HandsetEmuListInterfaces(char* paths, unsigned size);
// The handset's identity when fileName (as GetFileInformationByHandleEx gives
// it, "\voip1511-emu-...") is its pipe's; 0 otherwise.
HANDSET_EMU_API int HandsetEmuIdentify(const wchar_t* fileName, HandsetEmuIdentity* identity);

// The tests' side.
// An interface listed before the handset that refuses to open: no pipe
// answers its path, so nobody can ask its IDs, as nobody could ask a real
// handset's that will not open. Returns its number.
HANDSET_EMU_API int HandsetEmuAddRefusing(void);
HANDSET_EMU_API void HandsetEmuPlug(void);

HANDSET_EMU_API int HandsetEmuRecordCount(void);
HANDSET_EMU_API int HandsetEmuGetRecord(int index, HandsetEmuRecord* record);
HANDSET_EMU_API void HandsetEmuGetPipeStats(int which, HandsetEmuPipeStats* stats);
// How often the doubles asked: enumerations (setupapi.dll) and
// identifications (hid.dll). Proves which DLLs the plug-in really uses.
HANDSET_EMU_API void HandsetEmuGetDoubleCalls(int* enumerations, int* identifications);
