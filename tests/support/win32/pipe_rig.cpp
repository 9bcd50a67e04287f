/*
 * Implements the rig on the in-process handset emulator, with the real clock for time. Setup and
 * cleanup have nothing to do, and the DLL check proves its point by calling the loaded DLLs and
 * watching the emulator's counters.
 */
#include "tests/support/win32/pipe_rig.h"

#include "platform/clock.h"

double RigNowMs()
{
    return PlatformClockMs();
}

// The emulator starts afresh with each program.
bool RigSetUp()
{
    return true;
}

bool PlugHandset()
{
    HandsetEmuPlug();
    return true;
}

HandsetEmuPipeStats PipeStats(int which)
{
    HandsetEmuPipeStats s;
    HandsetEmuGetPipeStats(which, &s);
    return s;
}

bool RigDllsInUse()
{
    // Counters before the probe calls; only the difference matters, as the plug-in may have called
    // already.
    int enumerations = 0, identifications = 0;
    HandsetEmuGetDoubleCalls(&enumerations, &identifications);
    typedef HANDLE(WINAPI * ClassDevsFn)(const GUID*, const char*, HWND, DWORD);
    typedef BOOL(WINAPI * DestroyFn)(HANDLE);
    typedef BOOLEAN(WINAPI * AttributesFn)(HANDLE, void*);
    HMODULE setupapi = GetModuleHandleA("setupapi.dll");
    HMODULE hid = GetModuleHandleA("hid.dll");
    using rig_detail::Resolve;
    ClassDevsFn classDevs = setupapi ? Resolve<ClassDevsFn>(setupapi, "SetupDiGetClassDevsA") : nullptr;
    DestroyFn destroy = setupapi ? Resolve<DestroyFn>(setupapi, "SetupDiDestroyDeviceInfoList") : nullptr;
    AttributesFn attributes = hid ? Resolve<AttributesFn>(hid, "HidD_GetAttributes") : nullptr;
    // A DLL that is not loaded leaves its pointers null and ends the check here, before any call
    // through them.
    if (!EXPECT(classDevs && destroy && attributes, "the plug-in's setupapi.dll and hid.dll are loaded"))
        return false;
    const GUID hidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    destroy(classDevs(&hidClass, nullptr, nullptr, 0x12));
    // The record starts with its own size, 12, in little-endian order.
    unsigned char record[12] = {12};
    // The invalid handle will do, because only the call being counted matters; its result is
    // ignored.
    attributes(INVALID_HANDLE_VALUE, record);
    int enumerationsAfter = 0, identificationsAfter = 0;
    HandsetEmuGetDoubleCalls(&enumerationsAfter, &identificationsAfter);
    // With 3 enumerations before, exactly 4 must follow. Other DLLs would leave it at 3, and
    // another thread enumerating in between would push it past 4, so nothing else may call them
    // meanwhile.
    return EXPECT(enumerationsAfter == enumerations + 1 && identificationsAfter == identifications + 1,
                  "they are the test doubles (the emulator saw the calls)");
}

void RigCleanUp() {}
