// The handset emulator of the Win32 test bench: a DLL that serves the
// emulated handset (and decoy interfaces) as Windows named pipes, for the
// unmodified plug-in DLL to open through our setupapi.dll and hid.dll
// doubles. Plain C functions, so that the doubles, the test programs and the
// 32-bit harness (which finds them with GetProcAddress) can all call them.
//
// Times are milliseconds on one clock, HandsetEmuNowMs (QueryPerformanceCounter).
#pragma once
#include <stdint.h>

#ifdef HANDSET_EMULATOR_BUILD
#define HANDSET_EMU_API extern "C" __attribute__((dllexport))
#else
#define HANDSET_EMU_API extern "C" __attribute__((dllimport))
#endif

// The handset's identity; decoys get their own.
#define HANDSET_EMU_VENDOR_ID 0x0471
#define HANDSET_EMU_PRODUCT_ID 0x2013
// HandsetEmuGetPipeStats: the handset rather than a decoy.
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
    double timeMs;
    int size;          // bytes in the message, normally 5
    uint8_t bytes[8];  // the report ID, then the record
};

struct HandsetEmuState {
    int plugged;
    int clockMode;
    char display[256];  // the text, or the clock digits "HH:MM:SS"
    int ringingIndicator;
    int ringerOn;
    int ringType;
    int displayUpdates;
    int unknownRecords;   // records of no known form, or out of order
    int decoyRecords;     // anything written to a decoy interface
    int droppedInputs;    // input reports a full pipe did not take
};

struct HandsetEmuPipeStats {
    int connects;       // client handles that opened an instance
    int clientCloses;   // of those, closed by the client
    int connectedNow;
    int listeningNow;
};

// The doubles' side.
// Writes the present interfaces' paths into paths, each NUL-terminated, in
// enumeration order; returns their number (those that fit).
HANDSET_EMU_API int HandsetEmuListInterfaces(char* paths, unsigned size);
// The identity behind a pipe's file name as GetFileInformationByHandleEx
// gives it ("\voip1511-emu-..."); 0 when no present interface has that name.
HANDSET_EMU_API int HandsetEmuIdentify(const wchar_t* fileName, HandsetEmuIdentity* identity);

// The tests' side.
HANDSET_EMU_API double HandsetEmuNowMs(void);
// An interface listed before the handset: one that refuses to open (no pipe
// answers), or one that opens and reports the given IDs. Returns its number.
HANDSET_EMU_API int HandsetEmuAddDecoy(int opens, unsigned vendorId, unsigned productId);
HANDSET_EMU_API void HandsetEmuPlug(void);
// Breaks every pipe instance of the handset and drops it from the list.
HANDSET_EMU_API void HandsetEmuUnplug(void);
HANDSET_EMU_API int HandsetEmuPlugged(void);
// One input report (report ID and data) to every open handle of the handset.
// Returns the time it was written; *handles gets the number of handles
// (null allowed).
HANDSET_EMU_API double HandsetEmuSendInput(const uint8_t* report, int size, int* handles);
HANDSET_EMU_API void HandsetEmuSendInputLater(const uint8_t* report, int size, unsigned delayMs);
// The key report of the handset for a key pattern, through HandsetModel, now
// (delayMs 0) or later.
HANDSET_EMU_API void HandsetEmuSendKeys(unsigned rawCode, unsigned delayMs);
// While on, the emulator reads no output report, so a write is held back.
HANDSET_EMU_API void HandsetEmuStall(int on);
// A fault as the count-th output report from now arrives (count 0 cancels):
// unplug, or stall (as HandsetEmuStall(1)), so that the next write of the
// same update meets it.
#define HANDSET_EMU_FAULT_UNPLUG 1
#define HANDSET_EMU_FAULT_STALL 2
HANDSET_EMU_API void HandsetEmuFaultAfterRecords(int count, int fault);

HANDSET_EMU_API int HandsetEmuRecordCount(void);
HANDSET_EMU_API int HandsetEmuGetRecord(int index, HandsetEmuRecord* record);
HANDSET_EMU_API void HandsetEmuGetState(HandsetEmuState* state);
HANDSET_EMU_API void HandsetEmuGetPipeStats(int which, HandsetEmuPipeStats* stats);
// How often the doubles asked: enumerations (setupapi.dll) and
// identifications (hid.dll). Proves which DLLs the plug-in really uses.
HANDSET_EMU_API void HandsetEmuGetDoubleCalls(int* enumerations, int* identifications);
